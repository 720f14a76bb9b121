// The setup command's processes: a shell running the archive's command in the target directory,
// and, for a run without a target, a private directory that a supervising process removes when
// the run is over.
//
// Notes on running the command:
// - The command is the archive maker's text, a shell command line: it runs as /bin/sh -c TEXT,
//   the text one argument word, never pasted into another command line. Its environment is the
//   run's, with WQ4SFX_TARGET (the target's host path) set and nothing else changed; its working
//   directory is the target. It inherits standard input, output and error, and no other
//   descriptor of the run; signals the run ignores (SIGPIPE, SIGXFSZ) are the host's defaults
//   again, and no signal is blocked.
// - While it runs, SIGINT, SIGTERM and SIGHUP that another process sends to the run are passed on
//   to it, and the run waits for it to end. (A terminal sends its signals to the whole foreground
//   group, the command included; those are not passed on a second time.)
// - Its status becomes the run's: its exit status, or 128 + N when signal N ended it.
#pragma once

#include <cstddef>

#include "platform/doscalls.h"

// Runs the command as above in the directory that dos_directory names, and returns its status in
// *status. Returns 0, or the host error number when it could not be started (the directory cannot
// be resolved, the environment does not fit kCommandEnvironmentSlots, no process can be made); a
// shell that cannot be run or a directory that cannot be entered give the status 127 or 126, as
// the shell's own convention has it.
[[nodiscard]] APIRET platform_run_command(const char* command, const char* dos_directory,
                                          int* status);

// Environment variables handed to the command, WQ4SFX_TARGET and the end mark included.
inline constexpr size_t kCommandEnvironmentSlots = 4096;

// Makes a new private directory (mode 0700, a name no other process has) under $TMPDIR, or /tmp
// when that is unset or empty, and writes its host path into out (size bytes). False when it
// cannot be made or its path does not fit.
[[nodiscard]] bool platform_make_private_directory(char* out, size_t size);

// Splits the run in two. The call returns 0 in a new process, which goes on with the run; the
// process that called it waits for that one to end, passing on SIGINT, SIGTERM and SIGHUP sent
// to it, then removes host_directory with everything in it (links are removed, never followed),
// or with keep prints where it stays, and exits with the other's status (128 + N for signal N).
// When no process can be made, the directory is removed and the host error number returned.
[[nodiscard]] APIRET platform_supervise_private_directory(const char* host_directory, bool keep);

// Removes host_directory and everything below it, never following a symbolic link; false when
// something stays (reported on standard error by the caller).
[[nodiscard]] bool platform_remove_tree(const char* host_directory);
