// The commit of a finished output file: the step that gives a file whose bytes are all written
// its checks, its mode, its stamps and then its name. The sequential writer and the decoding
// threads' restore both end each file here.
//
// Format notes:
// - In a file made by wq4zip (archive/wq4zip_fields.h) the entry also holds the CRC-32 of the
//   unpacked bytes and their permission bits. The CRC is that of the bytes as written; it is
//   compared before the permission bits are set. The stored bits replace whatever the open gave
//   the file, also the bits that a replaced file passes on. Without the marker neither is looked
//   at.
// - The file gets its name only at the close, whole and stamped: until then what stood at its
//   path stays as it was, and a file that fails any step is discarded, never named.
#pragma once

#include <cstdint>

#include "archive/wq4zip_fields.h"
#include "extract/entry_outcome.h"
#include "platform/doscalls.h"

// Commits `output`, an output file opened (or a spool named) for its path whose bytes are all
// written out, with crc the CRC-32 of those bytes: checks it and sets its permission bits when
// `checks` is given (a file made by wq4zip; null otherwise), stamps it with `dates` and closes it,
// which names it. kEntryRestored then; otherwise the first failure (kCrc, kPermissions, kDates,
// or kOpenOutput for the naming), the file discarded and what stood at its path left as it was.
[[nodiscard]] EntryOutcome commit_output(HFILE output, uint32_t crc, const EntryChecks* checks,
                                         const FILESTATUS& dates);
