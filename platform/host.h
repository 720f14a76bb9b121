// The POSIX calls that the platform layer makes, routed through one table.
//
// Every host call of the platform goes through `host`, so a test can replace any single one
// (to make it fail, come up short or not return). host_error is the one place where a POSIX
// error becomes a host error number; resumed is the one place where EINTR is retried, and
// partial transfers are continued by the callers of the table (host_io.cc, transfers.cc).
#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/error_numbers.h"

struct HostCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*mkdir)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // Ends the process. In-process runs (tests, fuzzers) replace it with one that unwinds to them.
  void (*exit)(int status);
  // Start-up only: the canonical form of a drive root or of the program's own file (resolved
  // must have room for PATH_MAX bytes), and the host's working directory.
  char* (*realpath)(const char* path, char* resolved);
  char* (*getcwd)(char* buffer, size_t size);
  // The calls of writes beneath a root (write_root.cc, output_files.cc): each names its file
  // from a directory descriptor.
  // openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS: path may follow links only as long as
  // they stay beneath dirfd; ENOSYS where the kernel lacks the call.
  int (*open_beneath)(int dirfd, const char* path, int flags);
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*mkdirat)(int dirfd, const char* path, mode_t mode);
  int (*linkat)(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags);
  int (*renameat)(int from_dirfd, const char* from, int to_dirfd, const char* to);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*fchmod)(int fd, mode_t mode);
  DIR* (*fdopendir)(int fd);
  pid_t (*getpid)();
  // Start-up only: sets the file mode creation mask and answers the one before.
  mode_t (*umask)(mode_t mask);
  // Anonymous memory, zero-filled, that takes room only as it is written (the indexes of
  // folded_names.h); null when the host gives none.
  void* (*map_memory)(size_t length);
  int (*unmap_memory)(void* address, size_t length);
  // The CPUs in the process's affinity mask, or -1 when it cannot be read; and the limits of
  // getrlimit (host_limits.h).
  int (*affinity_processors)();
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*symlinkat)(const char* target, int dirfd, const char* path);
  // Reads at a position without moving the file's own (the decoding threads' archive reads).
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
};

extern HostCalls host;

// Restores the real POSIX calls.
void reset_host_calls();

// The process's file mode creation mask, as start-up found it (record_creation_mask, called by
// platform_configure). The host can tell it only by setting it, so it is read once, before any
// file is made, rather than whenever a file's permissions are set.
void record_creation_mask();
mode_t creation_mask();

// Makes call() again for as long as it fails with EINTR, and answers its first other result: the
// one place where interrupted host calls are resumed (close is not one of them: see DosClose).
template <typename Call>
auto resumed(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The host error number for a POSIX errno value. ENOENT is ambiguous (the file or a directory on
// the way); missing_directory says which it was.
APIRET host_error(int error_number, bool missing_directory = false);
