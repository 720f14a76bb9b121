// Output files: each is written as a new, unnamed file in its directory and only given its name
// when it is complete, so that what stood at the name stays as it was until then.
//
// Notes on naming:
// - A file opens with O_TMPFILE, or, where the file system lacks it, under a temporary name of
//   its own (".wq4sfx-PID-N", created with O_EXCL), in the directory that will hold it.
// - Naming links an unnamed file in at its name when nothing stands there (linkat never
//   replaces); otherwise, and for a file under a temporary name, it renames the file over the
//   name. A rename replaces the entry, not the file behind it, so a hard link at the name is
//   replaced rather than written through, and two runs naming one file leave one whole version.
// - A file that replaces another takes its permission bits (set-user-ID, set-group-ID and
//   sticky left out); a new file has the host's usual mode, 0666 less the umask.
// - Discarding closes a file without naming it: an unnamed file is gone with its descriptor, a
//   temporary name is removed. A run that is killed leaves no unnamed file behind. A temporary
//   name is recorded as it is created, with signals waiting, and SIGINT, SIGTERM and SIGHUP
//   remove every recorded name before they end the run (a handler taken with the first such
//   name; a signal the process was started ignoring stays ignored). Signals also wait while a
//   file stands at a temporary name on its way to its own, so only SIGKILL (or another signal
//   whose default ends the process) can leave that name behind.
#pragma once

#include "platform/error_numbers.h"
#include "platform/write_root.h"

namespace platform {

// Files that may be open and waiting for their names at once.
inline constexpr int kMaxPendingOutputs = 32;

// Opens a new file that is to become placed->name in placed->directory, taking over that
// descriptor; what placed says stands at the name decides the permission bits. Returns 0 with the
// file's descriptor in *fd, or a host error number (the directory then closed).
[[nodiscard]] APIRET open_pending_output(PlacedName* placed, int* fd);
// Takes over fd, an unnamed file opened elsewhere (open_unnamed_in_root) on the file system of
// placed->directory, as the file that is to become placed->name there, as open_pending_output
// would have opened it. Returns 0, or a host error number (fd and the directory then as they
// were: the caller's).
[[nodiscard]] APIRET adopt_pending_output(PlacedName* placed, int fd);
// Whether fd is an output file waiting for its name.
[[nodiscard]] bool is_pending_output(int fd);
// Gives a waiting file its name and closes it. On failure the file is discarded, what stood at
// the name stays, and the host error number is returned.
[[nodiscard]] APIRET name_output(int fd);
// Closes a waiting file without naming it.
void discard_output(int fd);
// Names every waiting file, in the order they were opened (the end of a run), failures ignored.
// The calls may come from several threads, each with its own files.
void name_every_output();

}  // namespace platform
