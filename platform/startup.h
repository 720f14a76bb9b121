// Program start-up on POSIX: the drive table, the current directories and the program's own path.
#pragma once

#include <cstddef>

#include "platform/doscalls.h"

// Longest DOS path the platform reports (own path, current directories), NUL included.
inline constexpr size_t kDosPathSize = 260;

// Sets up the process and the platform for one run: opens /dev/null on any of descriptors 0, 1
// and 2 that is closed, ignores SIGPIPE and SIGXFSZ, makes standard output line-buffered, reads
// the drive table from WQ4SFX_DRIVES (or maps C: to /), sets the current drive and directories
// from the host's working directory (unknown when it cannot be read), records the umask (which
// DosSetFilePermissions applies), and records own_host_path (a host path; the running executable
// when null) as the program's own file. Returns 0, or 2 after printing a clear message on
// standard error when the drive table is malformed or names a host directory that does not
// exist. May be called again for a new run.
int platform_start(const char* own_host_path);

// The same with the drive table given directly, in WQ4SFX_DRIVES form, in place of the
// variable's: for a caller that maps drives of its own for the run.
int platform_start_with_drives(const char* drive_table, const char* own_host_path);

// The same with the drive table given directly, in WQ4SFX_DRIVES form (null: C: mapped to /), and
// the host working directory taken from the process. For in-process runs in tests and fuzzers.
int platform_configure(const char* drive_table, const char* own_host_path);

// Host paths on the command line. A word that begins with '/' and holds a second '/'
// ("/tmp/out", "/home/u/app/") is no option word of the stub, whose options are '/' and one
// letter, "/?" or "/H...": on POSIX it names a host path. A single-component word such as "/tmp"
// stays an option word.
bool platform_is_host_path_word(const char* word);

// The drive form of a host path word (C:\tmp\out with C: mapped to /) on the mapped drive whose
// root holds it most specifically, into out (size bytes). The part of the path that exists is
// taken with its links resolved, as the drive roots are; the rest follows as written. False, with
// out empty, when no mapped drive holds it or the form does not fit.
bool platform_drive_form_of_host_path(const char* word, char* out, size_t size);

// The program's own file in DOS form on the drive that holds it (C:\home\u\setup), or as its
// host path when no drive holds it; DosOpen accepts either.
const char* platform_own_path();

// How many entries a run decodes at once: WQ4SFX_THREADS when it is a number from 1 up (at most
// kMaxDecodeThreads), else the processors the process may run on (its affinity and any cgroup
// CPU limit), at most kMaxDecodeThreads; either no more than those processors and than the
// descriptors it may still open allow (host_limits.h). Read by platform_start and
// platform_configure. 1 restores one entry after another.
inline constexpr int kMaxDecodeThreads = 16;
int platform_decode_threads();
// Sets it for the next run (in-process runs in tests); clamped to 1..kMaxDecodeThreads.
void platform_set_decode_threads(int threads);
