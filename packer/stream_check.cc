#include "packer/stream_check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "archive/wq4zip_fields.h"
#include "codec/explode.h"

namespace packer {

namespace {

// The decoder reads past the stream header only when its first delivery holds at least this
// many bytes.
constexpr size_t kFirstDelivery = 5;
constexpr size_t kChunkSize = 1 << 16;

// The decoder's callbacks take no context, so the one stream being checked lives here. After a
// first delivery of kFirstDelivery bytes the input is handed out one byte at a time: the decoder
// asks again only when it has used every byte, so the byte delivered last when it stops is the
// one that holds the end code's last bit.
struct Feed {
  const ByteSource* source;
  uint64_t offset;  // of the packed data
  uint32_t packed_size;
  size_t first_real;  // packed bytes in the first delivery; zeros fill it up
  bool probing;       // a trial of the first bytes alone: nothing follows them
  bool first;
  uint64_t delivered;  // packed bytes handed out
  bool asked_past_end;
  bool read_failed;
  uint64_t unpacked;
  uint32_t crc;  // of the bytes given out
  std::vector<uint8_t> chunk;
  uint64_t chunk_start;  // position in the packed data of chunk[0]
};
Feed feed;
uint8_t work_area[kExplodeWorkAreaSize];

// One packed byte, through a cache of kChunkSize bytes; false when the read fails.
bool packed_byte(uint64_t position, uint8_t* byte) {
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
  *byte = feed.chunk[static_cast<size_t>(position - feed.chunk_start)];
  return true;
}

uint16_t feed_input(uint8_t* buffer, uint16_t* count) {
  (void)count;
  if (feed.first) {
    feed.first = false;
    std::memset(buffer, 0, kFirstDelivery);
    for (size_t i = 0; i < feed.first_real; ++i) {
      if (!packed_byte(i, &buffer[i])) {
        feed.read_failed = true;
        return 0;
      }
    }
    feed.delivered = feed.first_real;
    return static_cast<uint16_t>(kFirstDelivery);
  }
  if (feed.probing || feed.delivered >= feed.packed_size) {
    feed.asked_past_end = true;
    return 0;
  }
  if (!packed_byte(feed.delivered, buffer)) {
    feed.read_failed = true;
    return 0;
  }
  ++feed.delivered;
  return 1;
}

uint16_t count_output(uint8_t* buffer, uint16_t* count) {
  feed.unpacked += *count;
  feed.crc = crc32_update(feed.crc, buffer, *count);
  return *count;
}

ExplodeStatus run_decoder(size_t first_real, bool probing) {
  feed.first_real = first_real;
  feed.probing = probing;
  feed.first = true;
  feed.delivered = 0;
  feed.asked_past_end = false;
  feed.read_failed = false;
  feed.unpacked = 0;
  feed.crc = kCrc32Start;
  return explode(feed_input, count_output, work_area);
}

}  // namespace

StreamCheck check_stream(const ByteSource& source, uint64_t offset, uint32_t packed_size) {
  feed.source = &source;
  feed.offset = offset;
  feed.packed_size = packed_size;
  feed.chunk.clear();
  size_t first = std::min<size_t>(kFirstDelivery, packed_size);

  StreamCheck check = {};
  if (packed_size == 0) {
    // The stub writes an empty file for it; there is no stream to speak of.
    check.status = static_cast<uint16_t>(ExplodeStatus::kShortHeader);
    return check;
  }
  ExplodeStatus status = run_decoder(first, false);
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

  if (feed.delivered == first) {
    // The stream ended inside the first delivery. Zeros after a prefix cannot complete the end
    // code, whose last eight bits are ones, so the shortest prefix that still decodes to its end
    // is the stream's true length.
    for (size_t prefix = 1; prefix < first; ++prefix) {
      if (run_decoder(prefix, true) == ExplodeStatus::kOk && !feed.asked_past_end) {
        check.used = prefix;
        break;
      }
    }
  }
  check.spare = packed_size - check.used;
  for (uint64_t position = check.used; position < packed_size; ++position) {
    uint8_t byte = 0;
    if (!packed_byte(position, &byte)) {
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
