// The table of real POSIX calls, and the one map from errno to host error numbers.
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace {

// Thin wrappers: some of these are variadic (open) or may be macros or inline functions in the
// C library's headers, so the table points at functions of exactly its own types.
int posix_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t posix_read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t posix_write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t posix_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int posix_close(int fd) { return ::close(fd); }
int posix_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int posix_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int posix_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int posix_futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int posix_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int posix_unlink(const char* path) { return ::unlink(path); }
DIR* posix_opendir(const char* path) { return ::opendir(path); }
struct dirent* posix_readdir(DIR* dir) {
  return ::readdir(dir);
}
int posix_closedir(DIR* dir) { return ::closedir(dir); }
void posix_exit(int status) { ::exit(status); }
char* posix_realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }
char* posix_getcwd(char* buffer, size_t size) { return ::getcwd(buffer, size); }
int posix_open_beneath(int dirfd, const char* path, int flags) {
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
#else
  (void)dirfd;
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}
int posix_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int posix_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int posix_mkdirat(int dirfd, const char* path, mode_t mode) { return ::mkdirat(dirfd, path, mode); }
int posix_linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  return ::linkat(from_dirfd, from, to_dirfd, to, flags);
}
int posix_renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return ::renameat(from_dirfd, from, to_dirfd, to);
}
int posix_unlinkat(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int posix_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
DIR* posix_fdopendir(int fd) { return ::fdopendir(fd); }
pid_t posix_getpid() { return ::getpid(); }
mode_t posix_umask(mode_t mask) { return ::umask(mask); }

constexpr HostCalls kPosixCalls = {
    posix_open,      posix_read,    posix_write,        posix_lseek,    posix_close,
    posix_fstat,     posix_lstat,   posix_stat,         posix_futimens, posix_mkdir,
    posix_unlink,    posix_opendir, posix_readdir,      posix_closedir, posix_exit,
    posix_realpath,  posix_getcwd,  posix_open_beneath, posix_openat,   posix_fstatat,
    posix_mkdirat,   posix_linkat,  posix_renameat,     posix_unlinkat, posix_fchmod,
    posix_fdopendir, posix_getpid,  posix_umask,
};

// Until start-up records the real mask, the strictest one that leaves the owner everything.
constexpr mode_t kStrictCreationMask = 077;
mode_t recorded_creation_mask = kStrictCreationMask;

}  // namespace

HostCalls host = kPosixCalls;

void reset_host_calls() { host = kPosixCalls; }

void record_creation_mask() {
  const mode_t mask = host.umask(kStrictCreationMask);
  host.umask(mask);
  recorded_creation_mask = mask;
}

mode_t creation_mask() { return recorded_creation_mask; }

APIRET host_error(int error_number, bool missing_directory) {
  switch (error_number) {
    case ENOENT:
      return missing_directory ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ELOOP:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EROFS:
      return kErrorWriteProtect;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExceedRange;
    default:
      // EIO, and everything without a closer meaning. 0 lands here too: a caller that asks
      // for a number has seen a failure, and must not be told it succeeded.
      return kErrorGenFailure;
  }
}
