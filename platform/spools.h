// Spools: unnamed files that an entry is decoded into by a thread of its own, named at the
// entry's output path only when the run reaches that entry in archive order.
//
// A spool is an O_TMPFILE file in the write root's directory (write_root.h): until it is named
// it has no name anywhere, so a run that ends before it (or is killed) leaves nothing of it
// behind. Naming makes it the output file of its path, with the same checks DosOpen makes of an
// output path, after which it is stamped and closed (which gives it its name) as any output file.
// These are calls of this platform, not of the host system; like the Dos* calls they ask the
// fault hook first (as DosCall::kOpen).
#pragma once

#include "platform/doscalls.h"

// Opens a new spool in the write root's directory, its writes gathered as for
// kLocalitySequential. 0; kErrorNotSupported where the file system cannot hold unnamed files;
// or the host's error.
[[nodiscard]] APIRET platform_open_spool(HFILE* handle);

// Makes spool the output file of output_path, as DosOpen of an output file would open one: a
// symbolic link or a directory at the path gives kErrorAccessDenied, a missing directory on the
// way kErrorPathNotFound. 0 with *action kActionCreated or kActionReplaced; DosClose then names
// it (and the run's exit, should it come first). kErrorNotSameDevice when the path's directory
// is on another file system than the spool, which then stays as it was; or the host's error.
[[nodiscard]] APIRET platform_name_spool(HFILE spool, const char* output_path, uint16_t* action);
