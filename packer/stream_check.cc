#include "packer/stream_check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/wq4zip_fields.h"
#include "codec/explode.h"

namespace packer {

namespace {

// The decoder reads past the stream header only when its first delivery holds at least this
// many bytes.
constexpr size_t kFirstDelivery = 5;
constexpr size_t kDelivery = 2048;  // the decoder's input buffer
constexpr size_t kChunkSize = 1 << 16;
static_assert(kChunkSize % kDelivery == 0, "a delivery never spans two chunks");

// The stream being checked, the decoder's callbacks' context. The packed data is handed out in deliveries as large as the decoder takes, as the stub does; the
// decoder then tells how much of the last one the stream used. A stream shorter than a first
// delivery must be is filled up with zeros, which cannot complete an end code (its last eight
// bits are ones).
struct Feed {
  const ByteSource* source;
  uint64_t offset;  // of the packed data
  uint32_t packed_size;
  bool first;
  uint64_t delivered;    // packed bytes handed out
  size_t last_delivery;  // packed bytes in the last delivery that held any
  bool asked_past_end;
  bool read_failed;
  uint64_t unpacked;
  uint32_t crc;  // of the bytes given out
  std::vector<uint8_t> chunk;
  uint64_t chunk_start;  // position in the packed data of chunk[0]
  uint8_t work_area[kExplodeWorkAreaSize];
};

// Packed bytes, through a cache of kChunkSize bytes; false when the read fails.
bool packed_bytes(Feed& feed, uint64_t position, uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (feed.chunk.empty() || position < feed.chunk_start ||
        position >= feed.chunk_start + feed.chunk.size()) {
      uint64_t left = feed.packed_size - position;
      feed.chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kChunkSize)));
      feed.chunk_start = position;
      if (!feed.source->read_at(feed.offset + position, feed.chunk.data(), feed.chunk.size())) {
        feed.chunk.clear();
        return false;
      }
    }
    const size_t at = static_cast<size_t>(position - feed.chunk_start);
    const size_t here = std::min(count, feed.chunk.size() - at);
    std::memcpy(bytes, feed.chunk.data() + at, here);
    bytes += here;
    position += here;
    count -= here;
  }
  return true;
}

uint16_t feed_input(void* context, uint8_t* buffer, uint16_t* count) {
  (void)count;
  Feed& feed = *static_cast<Feed*>(context);
  if (feed.delivered >= feed.packed_size) {
    feed.asked_past_end = true;
    return 0;
  }
  const size_t real =
      static_cast<size_t>(std::min<uint64_t>(kDelivery, feed.packed_size - feed.delivered));
  if (!packed_bytes(feed, feed.delivered, buffer, real)) {
    feed.read_failed = true;
    return 0;
  }
  feed.delivered += real;
  feed.last_delivery = real;
  if (feed.first) {
    feed.first = false;
    if (real < kFirstDelivery) {
      std::memset(buffer + real, 0, kFirstDelivery - real);
      return static_cast<uint16_t>(kFirstDelivery);
    }
  }
  return static_cast<uint16_t>(real);
}

uint16_t count_output(void* context, uint8_t* buffer, uint16_t* count) {
  Feed& feed = *static_cast<Feed*>(context);
  feed.unpacked += *count;
  feed.crc = crc32_update(feed.crc, buffer, *count);
  return *count;
}

}  // namespace

StreamCheck check_stream(const ByteSource& source, uint64_t offset, uint32_t packed_size) {
  std::unique_ptr<Feed> owned = std::make_unique<Feed>();
  Feed& feed = *owned;
  feed.source = &source;
  feed.offset = offset;
  feed.packed_size = packed_size;
  feed.chunk.clear();

  StreamCheck check = {};
  if (packed_size == 0) {
    // The stub writes an empty file for it; there is no stream to speak of.
    check.status = static_cast<uint16_t>(ExplodeStatus::kShortHeader);
    return check;
  }
  feed.first = true;
  feed.delivered = 0;
  feed.last_delivery = 0;
  feed.asked_past_end = false;
  feed.read_failed = false;
  feed.unpacked = 0;
  feed.crc = kCrc32Start;
  uint16_t last_used = 0;
  ExplodeStatus status = explode(feed_input, count_output, &feed, feed.work_area, &last_used);
  check.status = static_cast<uint16_t>(status);
  check.ran_past_end = feed.asked_past_end;
  check.unpacked = feed.unpacked;
  check.crc = feed.crc;
  check.used = feed.delivered;
  if (feed.read_failed) {
    check.status = static_cast<uint16_t>(ExplodeStatus::kBadData);
    return check;
  }
  if (status != ExplodeStatus::kOk) return check;

  check.used = feed.delivered - feed.last_delivery + last_used;
  check.spare = packed_size - check.used;
  for (uint64_t position = check.used; position < packed_size; ++position) {
    uint8_t byte = 0;
    if (!packed_bytes(feed, position, &byte, 1)) {
      check.status = static_cast<uint16_t>(ExplodeStatus::kBadData);
      return check;
    }
    if (byte != 0) {
      check.spare_nonzero = true;
      break;
    }
  }
  return check;
}

}  // namespace packer
