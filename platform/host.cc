// The table of real POSIX calls, and the one map from errno to host error numbers.
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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
// Directory streams of fixed buffers over getdents64, so that listing a directory takes no heap
// (the C library's take theirs from malloc). A DIR* of the table points at one of these; only
// the table's own readdir and closedir look behind it.
constexpr size_t kDirectoryStreams = 8;
constexpr size_t kDirectoryBufferSize = 4096;

struct DirectoryStream {
  std::atomic<bool> used{false};
  int fd;
  size_t at;  // the next record in bytes[0, end)
  size_t end;
  struct dirent entry;  // the record handed out last
  alignas(8) unsigned char bytes[kDirectoryBufferSize];
};
DirectoryStream directory_streams[kDirectoryStreams];

// The record that getdents64 fills in: the inode number (8 bytes), the next offset (8), the
// record's length (2), the type (1), then the NUL-terminated name.
constexpr size_t kRecordLengthOffset = 16;
constexpr size_t kRecordTypeOffset = 18;
constexpr size_t kRecordNameOffset = 19;

DIR* posix_fdopendir(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  for (DirectoryStream& stream : directory_streams) {
    bool free_slot = false;
    if (!stream.used.compare_exchange_strong(free_slot, true)) continue;
    stream.fd = fd;
    stream.at = stream.end = 0;
    return reinterpret_cast<DIR*>(&stream);
  }
  errno = EMFILE;
  return nullptr;
}
struct dirent* posix_readdir(DIR* dir) {
  DirectoryStream& stream = *reinterpret_cast<DirectoryStream*>(dir);
  if (stream.at >= stream.end) {
    const long got = syscall(SYS_getdents64, stream.fd, stream.bytes, sizeof stream.bytes);
    if (got <= 0) return nullptr;  // the end (errno unchanged), or an error (errno set)
    stream.at = 0;
    stream.end = static_cast<size_t>(got);
  }
  const unsigned char* record = stream.bytes + stream.at;
  uint64_t inode = 0;
  unsigned short record_length = 0;
  std::memcpy(&inode, record, sizeof inode);
  std::memcpy(&record_length, record + kRecordLengthOffset, sizeof record_length);
  stream.at += record_length;
  stream.entry.d_ino = static_cast<ino_t>(inode);
  stream.entry.d_type = record[kRecordTypeOffset];
  const size_t room = sizeof stream.entry.d_name - 1;
  const char* name = reinterpret_cast<const char*>(record + kRecordNameOffset);
  const size_t length = strnlen(name, room);
  std::memcpy(stream.entry.d_name, name, length);
  stream.entry.d_name[length] = '\0';
  return &stream.entry;
}
int posix_closedir(DIR* dir) {
  DirectoryStream& stream = *reinterpret_cast<DirectoryStream*>(dir);
  const int result = ::close(stream.fd);
  stream.used.store(false);
  return result;
}
void posix_exit(int status) { ::exit(status); }
// POSIX leaves the meaning of a leading "//" to the system, and some C libraries' realpath keep
// it; Linux reads it as "/". Drive roots and the working directory are compared as text, so the
// canonical form always begins with a single '/'.
char* posix_realpath(const char* path, char* resolved) {
  char* real = ::realpath(path, resolved);
  if (real != nullptr) {
    size_t extra = 0;
    while (real[extra] == '/' && real[extra + 1] == '/') ++extra;
    if (extra > 0) memmove(real, real + extra, strlen(real + extra) + 1);
  }
  return real;
}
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
int posix_unlinkat(int dirfd, const char* path, int flags) {
  return ::unlinkat(dirfd, path, flags);
}
int posix_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
pid_t posix_getpid() { return ::getpid(); }
mode_t posix_umask(mode_t mask) { return ::umask(mask); }
void* posix_map_memory(size_t length) {
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}
int posix_unmap_memory(void* address, size_t length) { return ::munmap(address, length); }
ssize_t posix_pread(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
int posix_affinity_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return -1;
  return CPU_COUNT(&mask);
}
int posix_getrlimit(int resource, struct rlimit* limit) { return ::getrlimit(resource, limit); }

int posix_symlinkat(const char* target, int dirfd, const char* path) {
  return ::symlinkat(target, dirfd, path);
}

constexpr HostCalls kPosixCalls = {
    posix_open,       posix_read,         posix_write,
    posix_lseek,      posix_close,        posix_fstat,
    posix_lstat,      posix_stat,         posix_futimens,
    posix_mkdir,      posix_unlink,       posix_readdir,
    posix_closedir,   posix_exit,         posix_realpath,
    posix_getcwd,     posix_open_beneath, posix_openat,
    posix_fstatat,    posix_mkdirat,      posix_linkat,
    posix_renameat,   posix_unlinkat,     posix_fchmod,
    posix_fdopendir,  posix_getpid,       posix_umask,
    posix_map_memory, posix_unmap_memory, posix_affinity_processors,
    posix_getrlimit,  posix_symlinkat,    posix_pread,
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
