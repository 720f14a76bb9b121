// Writing one file: an entry's packed data from the archive's current position through the
// decoder (packed_feed.h) into a created or replaced file, then its commit (file_commit.h).
//
// Format notes:
// - The packed data is read in the decoder's requests of 2,048 bytes; the bytes after the end
//   code are read to check them, the rest passed over by one seek, so the archive always stands
//   just behind the entry's packed data afterwards.
// - The file being written has no name until it is committed: an entry that fails in any step
//   leaves what stood at its path exactly as it was, and a new path absent.
#pragma once

#include <cstdint>

#include "archive/wq4zip_fields.h"
#include "extract/entry_outcome.h"
#include "extract/packed_feed.h"
#include "platform/doscalls.h"

// Creates or replaces the file at output_path, decodes packed_size bytes from the archive's
// current position into it and commits it with `dates` and, for a file made by wq4zip, `checks`
// (null otherwise). kEntryRestored, or the entry's first failure: kOpenOutput (the open, or the
// naming), kRead, kWrite, kExplode (the stream is damaged or ends before its packed data with
// bytes other than zeros), kSeek (passing the rest), kCrc, kPermissions, kDates; the file is then
// discarded.
[[nodiscard]] EntryOutcome write_entry_file(const char* output_path, uint32_t packed_size,
                                            const FILESTATUS& dates, const EntryChecks* checks);

// The same with the packed data read through `read` at their own offsets (packed_feed.h), the
// archive's position left alone: nothing is passed over afterwards.
[[nodiscard]] EntryOutcome write_entry_file_from(PackedRead read, void* source,
                                                 const char* output_path, uint32_t packed_size,
                                                 const FILESTATUS& dates,
                                                 const EntryChecks* checks);

// The same, with a failure reported: returns 0, or ends the run with the entry's message
// (3, 1, 2, 10, 4, 14, 15 or 8).
int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates,
                  const EntryChecks* checks);
