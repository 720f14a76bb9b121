/*
 * Takes a finished output through check, permissions, stamps and close, in that order. The handle
 * is used up on every path: closed on success, discarded on failure.
 */
#include "extract/file_commit.h"

namespace {

EntryOutcome discarded(HFILE output, EntryFault fault, int code) {
  platform_discard_output(output);
  return EntryOutcome{fault, code};
}

}  // namespace

EntryOutcome commit_output(HFILE output, uint32_t crc, const EntryChecks* checks,
                           const FILESTATUS& dates) {
  APIRET rc = 0;
  if (checks != nullptr) {
    // Without checks the crc argument is ignored and the permissions stay as the open left them.
    if (crc != checks->crc) return discarded(output, EntryFault::kCrc, 0);
    rc = DosSetFilePermissions(output, checks->permission_bits);
    if (rc != 0) return discarded(output, EntryFault::kPermissions, rc);
  }
  rc = DosSetFileInfo(output, kFileInfoLevelStandard, &dates, kFileStatusSize);
  if (rc != 0) return discarded(output, EntryFault::kDates, rc);
  // A close that cannot name the file discards it.
  rc = DosClose(output);
  // The failed close has already disposed of the handle, so discarded() must not be called here.
  if (rc != 0) return EntryOutcome{EntryFault::kOpenOutput, rc};
  return kEntryRestored;
}
