#include "packer/stream_check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/wq4zip_fields.h"
#include "codec/explode.h"
#include "extract/packed_feed.h"
#include "packer/ordered_work.h"

namespace packer {

namespace {

constexpr size_t kChunkSize = 1 << 16;

// The stream being checked: the packed data read through a cache of kChunkSize bytes. The feed
// hands it out in deliveries as large as the decoder takes, as the stub does; the decoder then
// tells how much of the last one the stream used.
struct Source {
  const ByteSource* bytes;
  uint64_t offset;  // of the packed data
  uint32_t packed_size;
  std::vector<uint8_t> chunk;
  uint64_t chunk_start;  // position in the packed data of chunk[0]
};

bool read_packed(void* context, uint32_t position, uint8_t* buffer, uint16_t count, int* code) {
  Source& source = *static_cast<Source*>(context);
  *code = 0;
  while (count > 0) {
    if (source.chunk.empty() || position < source.chunk_start ||
        position >= source.chunk_start + source.chunk.size()) {
      const uint64_t left = source.packed_size - position;
      source.chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kChunkSize)));
      source.chunk_start = position;
      if (!source.bytes->read_at(source.offset + position, source.chunk.data(),
                                 source.chunk.size())) {
        source.chunk.clear();
        return false;
      }
    }
    const size_t at = static_cast<size_t>(position - source.chunk_start);
    const size_t here = std::min<size_t>(count, source.chunk.size() - at);
    std::memcpy(buffer, source.chunk.data() + at, here);
    buffer += here;
    position += static_cast<uint32_t>(here);
    count = static_cast<uint16_t>(count - here);
  }
  return true;
}

}  // namespace

StreamCheck check_stream(const ByteSource& source, uint64_t offset, uint32_t packed_size) {
  StreamCheck check = {};
  if (packed_size == 0) {
    // The stub writes an empty file for it; there is no stream to speak of.
    check.status = static_cast<uint16_t>(ExplodeStatus::kShortHeader);
    return check;
  }
  Source packed = {&source, offset, packed_size, {}, 0};
  PackedFeed feed = packed_feed(read_packed, &packed, nullptr, nullptr, packed_size, true);
  // The stub restores packed data of 4 bytes or fewer as an empty file without decoding it; a
  // check decodes it all the same, filled up with zeros (which cannot complete an end code: its
  // last eight bits are ones), to tell an empty stream from bytes that are not one.
  feed.first_at_least = kLargestEmptyFile + 1;
  std::vector<uint8_t> work_area(kWorkAreaSize);
  decode_packed(&feed, work_area.data());
  check.status = static_cast<uint16_t>(feed.status);
  check.ran_past_end = feed.asked_past_end;
  check.unpacked = feed.unpacked;
  check.crc = feed.crc;
  check.used = feed.position;
  check.outcome = feed.outcome;
  if (feed.outcome.fault == EntryFault::kRead) {
    check.status = static_cast<uint16_t>(ExplodeStatus::kBadData);
    return check;
  }
  if (feed.status != ExplodeStatus::kOk) return check;
  check.used = feed.stream_size;
  check.spare = packed_size - check.used;
  check.spare_nonzero = feed.spare_nonzero;
  return check;
}

void check_streams_in_order(const ByteSource& source, const std::vector<RecordInfo>& records,
                            const std::function<void(size_t, StreamCheck&&)>& take) {
  constexpr uint64_t kWindowBytes = 256u << 20;
  OrderedWorkLimits limits;
  limits.threads = online_processors();
  limits.max_items = 4 * static_cast<size_t>(limits.threads);
  limits.max_weight = kWindowBytes;
  (void)run_in_order<StreamCheck>(
      records.size(), limits, [&](size_t i) { return uint64_t{records[i].header.packed_size}; },
      [&](size_t i) {
        return check_stream(source, records[i].packed_offset, records[i].header.packed_size);
      },
      [&](size_t i, StreamCheck&& check) {
        take(i, std::move(check));
        return true;
      });
}

}  // namespace packer
