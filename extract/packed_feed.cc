#include "extract/packed_feed.h"

#include <cstring>

#include "archive/wq4zip_fields.h"
#include "core/run_state.h"

namespace {

// The packed bytes read at a time when the bytes after a stream are checked.
constexpr uint16_t kSpareReadSize = 2048;

uint8_t main_thread_work_area[kWorkAreaSize];

bool stopped(const PackedFeed& feed) {
  return feed.outcome.fault != EntryFault::kNone ||
         (feed.stop != nullptr && feed.stop->load(std::memory_order_relaxed));
}

// Reads count packed bytes at the feed's position; false (the failure noted) when the read fails.
bool read_more(PackedFeed& feed, uint8_t* buffer, uint16_t count) {
  int code = 0;
  if (!feed.read(feed.source, feed.position, buffer, count, &code)) {
    note_fault(&feed.outcome, EntryFault::kRead, code);
    return false;
  }
  feed.position += count;
  return true;
}

uint16_t feed_input(void* context, uint8_t* buffer, uint16_t* count) {
  PackedFeed& feed = *static_cast<PackedFeed*>(context);
  if (stopped(feed)) return 0;
  if (feed.position >= feed.packed_size) {
    feed.asked_past_end = true;
    return 0;
  }
  const bool first = feed.position == 0;
  uint16_t amount = *count;
  if (amount > feed.packed_size - feed.position) {
    amount = static_cast<uint16_t>(feed.packed_size - feed.position);
  }
  if (!read_more(feed, buffer, amount)) return 0;
  feed.last_delivery = buffer;
  feed.last_real = amount;
  if (first && amount < feed.first_at_least) {
    std::memset(buffer + amount, 0, feed.first_at_least - amount);
    return feed.first_at_least;
  }
  return amount;
}

uint16_t feed_output(void* context, uint8_t* buffer, uint16_t* count) {
  PackedFeed& feed = *static_cast<PackedFeed*>(context);
  if (stopped(feed)) return 0;
  int code = 0;
  if (feed.write != nullptr && !feed.write(feed.sink, buffer, *count, &code)) {
    note_fault(&feed.outcome, EntryFault::kWrite, code);
    return 0;
  }
  feed.unpacked += *count;
  if (feed.crc_wanted) feed.crc = crc32_update(feed.crc, buffer, *count);
  return *count;
}

// Whether every packed byte after the stream's end is zero: the rest of the last delivery, then
// the bytes never handed to the decoder, read to the first that is not. A failed read answers
// true, its failure noted.
bool spare_bytes_are_zero(PackedFeed& feed, uint16_t last_used) {
  for (uint16_t i = last_used; i < feed.last_real; ++i) {
    if (feed.last_delivery[i] != 0) return false;
  }
  uint8_t spare[kSpareReadSize];
  while (feed.position < feed.packed_size) {
    uint16_t amount = kSpareReadSize;
    if (amount > feed.packed_size - feed.position) {
      amount = static_cast<uint16_t>(feed.packed_size - feed.position);
    }
    if (!read_more(feed, spare, amount)) return true;
    for (uint16_t i = 0; i < amount; ++i) {
      if (spare[i] != 0) return false;
    }
  }
  return true;
}

}  // namespace

uint8_t* main_work_area() { return main_thread_work_area; }

bool read_run_archive(void*, uint32_t, uint8_t* buffer, uint16_t count, int* code) {
  uint16_t got = 0;
  const APIRET rc = DosRead(run_state.archive, buffer, count, &got);
  *code = rc;
  return rc == 0 && got == count;
}

EntryOutcome pass_unread_packed(const PackedFeed& feed) {
  if (feed.position >= feed.packed_size) return kEntryRestored;
  uint32_t at = 0;
  const APIRET rc =
      DosChgFilePtr(run_state.archive, static_cast<int32_t>(feed.packed_size - feed.position),
                    kSeekFromCurrent, &at);
  if (rc != 0) return EntryOutcome{EntryFault::kSeek, rc};
  return kEntryRestored;
}

PackedFeed packed_feed(PackedRead read, void* source, UnpackedWrite write, void* sink,
                       uint32_t packed_size, bool crc_wanted) {
  PackedFeed feed = {};
  feed.read = read;
  feed.source = source;
  feed.write = write;
  feed.sink = sink;
  feed.packed_size = packed_size;
  feed.crc_wanted = crc_wanted;
  feed.crc = kCrc32Start;
  feed.outcome = kEntryRestored;
  return feed;
}

void decode_packed(PackedFeed* feed, uint8_t* work_area) {
  uint16_t last_used = 0;
  feed->status = explode(feed_input, feed_output, feed, work_area, &last_used);
  if (feed->status == ExplodeStatus::kShortHeader) return;  // an empty file
  if (feed->status != ExplodeStatus::kOk) {
    note_fault(&feed->outcome, EntryFault::kExplode, static_cast<int>(feed->status));
    return;
  }
  feed->stream_size = feed->position - feed->last_real + last_used;
  if (feed->outcome.fault != EntryFault::kNone) return;
  // An end code before the packed data is used up, with anything but zeros after it, means the
  // stream was cut short or damaged: the file would be short.
  if (!spare_bytes_are_zero(*feed, last_used)) {
    feed->spare_nonzero = true;
    note_fault(&feed->outcome, EntryFault::kExplode, static_cast<int>(ExplodeStatus::kBadData));
  }
}
