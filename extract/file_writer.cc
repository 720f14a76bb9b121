/*
 * Restores one file in a fixed order: open the output, decode into it, pass over unread packed
 * data, flush, commit. Both public writers share this path and differ only in where packed bytes
 * come from and whether the run archive's position must be moved on. Each failure before the
 * commit discards the output and returns its outcome; only extract_entry turns one into the end of
 * the run.
 */
#include "extract/file_writer.h"

#include "extract/file_commit.h"
#include "extract/packed_feed.h"

namespace {

// A short write fails even when the host reports success: 1000 of 2048 bytes written gives false
// with code 0.
bool write_output(void* output, const uint8_t* buffer, uint16_t count, int* code) {
  uint16_t written = 0;
  const APIRET rc = DosWrite(*static_cast<HFILE*>(output), buffer, count, &written);
  *code = rc;
  return rc == 0 && written == count;
}

EntryOutcome discarded(HFILE output, const EntryOutcome& outcome) {
  platform_discard_output(output);
  return outcome;
}

// Writes the file from `read`; from_run_archive: the run's archive read where it stands, whose
// rest is then passed over.
EntryOutcome write_file(PackedRead read, void* source, bool from_run_archive,
                        const char* output_path, uint32_t packed_size, const FILESTATUS& dates,
                        const EntryChecks* checks) {
  HFILE output = 0;
  uint16_t action = 0;
  APIRET rc = DosOpen(output_path, &output, &action, 0, 0, kCreateIfNew | kReplaceIfExists,
                      kFailOnError | kShareDenyRead | kAccessReadWrite | kLocalitySequential, 0);
  // Nothing was opened, so there is nothing to discard.
  if (rc != 0) return EntryOutcome{EntryFault::kOpenOutput, rc};

  // The feed keeps a pointer to the local handle, so it must not be used after this function
  // returns.
  PackedFeed feed =
      packed_feed(read, source, write_output, &output, packed_size, checks != nullptr);
  decode_packed(&feed, main_work_area());
  // Checked before the rest is passed over, so a decoding failure is not hidden by a later seek
  // failure.
  if (feed.outcome.fault != EntryFault::kNone) return discarded(output, feed.outcome);
  if (from_run_archive) {
    const EntryOutcome passed = pass_unread_packed(feed);
    if (passed.fault != EntryFault::kNone) return discarded(output, passed);
  }
  // The platform gathers the writes into large blocks; the last goes out here, so that its
  // failure is a write error of this entry.
  rc = DosBufReset(output);
  if (rc != 0) return discarded(output, EntryOutcome{EntryFault::kWrite, rc});
  // From here commit_output owns the handle and closes or discards it; discarding it here as well
  // would release it twice.
  return commit_output(output, feed.crc, checks, dates);
}

}  // namespace

EntryOutcome write_entry_file(const char* output_path, uint32_t packed_size,
                              const FILESTATUS& dates, const EntryChecks* checks) {
  return write_file(read_run_archive, nullptr, true, output_path, packed_size, dates, checks);
}

EntryOutcome write_entry_file_from(PackedRead read, void* source, const char* output_path,
                                   uint32_t packed_size, const FILESTATUS& dates,
                                   const EntryChecks* checks) {
  return write_file(read, source, false, output_path, packed_size, dates, checks);
}

int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates,
                  const EntryChecks* checks) {
  const EntryOutcome outcome = write_entry_file(output_path, packed_size, *dates, checks);
  if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, output_path);
  return 0;
}
