/*
 * Runs an entry's packed data through the decoder with no output callback, leaving the archive at
 * the next record.
 */
#include "extract/entry_check.h"

#include "extract/entry_outcome.h"
#include "extract/packed_feed.h"

void check_entry(const char* path, uint32_t packed_size, const EntryChecks* checks) {
  PackedFeed feed =
      packed_feed(read_run_archive, nullptr, nullptr, nullptr, packed_size, checks != nullptr);
  decode_packed(&feed, main_work_area());
  if (feed.outcome.fault != EntryFault::kNone) report_entry_fault(feed.outcome, path);
  const EntryOutcome passed = pass_unread_packed(feed);
  if (passed.fault != EntryFault::kNone) report_entry_fault(passed, path);
  // The CRC is compared last, so a read failure or a damaged stream is reported as such, not as a
  // mismatch.
  if (checks != nullptr && feed.crc != checks->crc) {
    report_entry_fault(EntryOutcome{EntryFault::kCrc, 0}, path);
  }
}
