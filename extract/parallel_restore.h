// The parallel restore: entries decoded by threads of their own, committed in archive order.
//
// The main thread walks the records as a sequential run does and hands each entry to be
// restored to the engine. A decoding thread takes it, opens a spool (an unnamed file in the write
// root, platform/spools.h), decodes the entry's packed data from its own handle on the archive into
// it, and records the first failure instead of ending the run. The main thread commits the
// entries strictly in archive order, each after its thread is done with it: it prints the
// entry's line, creates its directories, makes the spool the output file of its path, then ends
// the run with the entry's recorded failure (the file named as far as it was written, as a
// sequential run leaves it) or checks its CRC, sets its permission bits, stamps and closes it. So a run's lines, files, stamps, messages and status
// are those of the sequential run, whatever the number of threads:
// - A failure of the main thread itself (a damaged record, a refused name, a failed seek)
//   commits every entry handed over before it first (the fatal hook), then gives its message.
// - On every end by a message, the threads are stopped and joined, and the spools of later
//   entries are closed unnamed: no file of a later entry appears anywhere.
// - At most kWindowPerThread entries per thread are in flight; the main thread commits the
//   oldest before it hands over one more, so memory stays flat at any archive size.
// - An entry whose spool cannot be opened (no unnamed files on the target's file system) or
//   cannot be named at its path (another file system) is restored by the main thread as in a
//   sequential run, at its commit.
//
// The one difference a full disk can make: a later entry, decoded early, may take the space an
// earlier one needed; the earlier entry then fails with message 2, which is honestly short.
#pragma once

#include <cstdint>

#include "archive/wq4zip_fields.h"
#include "platform/doscalls.h"

inline constexpr int kWindowPerThread = 2;

// Starts threads decoding threads (at most kMaxDecodeThreads), whose spools go into the write
// root's directory. False, with nothing started, when fewer than two threads can be started: the
// caller then restores one entry after another.
[[nodiscard]] bool start_parallel_restore(int threads);

// Hands over one entry to be restored: its output path, its stamps, its CRC and permission bits
// (null for an archive without the wq4zip marker), and where its packed data lie in the
// archive. May first commit earlier entries, which may end the run.
void restore_in_parallel(const char* output_path, const FILESTATUS& dates,
                         const EntryChecks* checks, uint32_t data_offset, uint32_t packed_size);

// Commits every entry handed over, in order, and stops the threads.
void finish_parallel_restore();
