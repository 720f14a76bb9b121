// The file calls: opening, reading, writing, moving the position and closing.
//
// Notes on the mapping:
// - A handle is the host file descriptor itself; one above 0xFFFF cannot be handed out.
// - Paths go through resolve_path (drives.h) and nothing else, so every call names files the
//   same way and none can leave its drive's root by name.
// - Host calls go through the `host` table; EINTR is resumed by `resumed` (host.h), and partial
//   transfers are continued in read_fully and write_fully (host_io.h).
// - ENOENT means "file not found" when the directory that should hold the file exists, and
//   "path not found" when it does not (error_at).
// - Output files (replace or create) are placed through write_root.h, from a directory
//   descriptor, and written unnamed and named at DosClose (output_files.h); what was written
//   when the run ends is named by DosExit.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/doscalls.h"
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/output_files.h"
#include "platform/transfers.h"
#include "platform/write_root.h"

namespace {

using platform::ResolvedPath;

// The largest file position the 32-bit calls can report.
constexpr off_t kMaxPosition = 0xFFFFFFFF;
constexpr int kMaxHandle = 0xFFFF;

// The error number for a failed call on a resolved path.
APIRET error_at(int error_number, const ResolvedPath& path) {
  if (error_number != ENOENT) return host_error(error_number);
  char parent[platform::kHostPathSize];
  if (path.parent_length == 0) {
    parent[0] = '/';
    parent[1] = '\0';
  } else {
    memcpy(parent, path.host, path.parent_length);
    parent[path.parent_length] = '\0';
  }
  struct stat st;
  const bool parent_is_directory = host.stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
  return host_error(ENOENT, !parent_is_directory);
}

// The program's own file is opened by its recorded host path when it is named by exactly the
// text that start-up reported, whatever form that text has: the host path form names no drive.
APIRET resolve_for_open(const char* path, ResolvedPath* out) {
  const char* own_text = platform::own_path_text();
  if (own_text[0] == '\0' || strcmp(path, own_text) != 0) return platform::resolve_path(path, out);
  const char* own_host = platform::own_host_path();
  const size_t length = strlen(own_host);  // fits: it was recorded in a buffer of this size
  memcpy(out->host, own_host, length + 1);
  out->drive = -1;
  out->root_length = 0;
  const char* slash = strrchr(own_host, '/');
  out->parent_length = slash == nullptr ? 0 : static_cast<size_t>(slash - own_host);
  return 0;
}

// An output file: created or replaced, so written unnamed and named when it is closed. What
// stands at the path is judged now: a link or a directory is refused, a file will be replaced.
APIRET open_output(const char* path, unsigned if_new, uint16_t open_mode, HFILE* handle,
                   uint16_t* action) {
  platform::PlacedName placed;
  if (const APIRET result = platform::place_name(path, &placed)) return result;
  const bool replacing = placed.exists;
  APIRET refused = 0;
  if (replacing && (S_ISLNK(placed.st.st_mode) || S_ISDIR(placed.st.st_mode))) {
    refused = kErrorAccessDenied;
  } else if (!replacing && if_new == 0) {
    refused = kErrorFileNotFound;
  }
  if (refused != 0) {
    host.close(placed.directory);
    return refused;
  }
  int fd = -1;
  if (const APIRET result = platform::open_pending_output(&placed, &fd)) return result;
  if (fd > kMaxHandle) {
    platform::discard_output(fd);
    return kErrorTooManyOpenFiles;
  }
  // Without a free block the handle works as any other: slower, never different.
  if (open_mode & kLocalitySequential) (void)platform::attach_transfer(fd, true);
  *handle = static_cast<HFILE>(fd);
  *action = replacing ? kActionReplaced : kActionCreated;
  return 0;
}

// What both reads check first: the fault-injection hook (which may fail the read or shorten it)
// and the parameters. 0 when the read may go on, with *count the bytes to read.
APIRET begin_read(const void* buffer, uint16_t* count, uint16_t* bytes_read) {
  uint16_t allowed = *count;
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kRead, &allowed)) {
    if (bytes_read != nullptr) *bytes_read = 0;
    return hooked;
  }
  if (bytes_read == nullptr || (buffer == nullptr && *count != 0)) return kErrorInvalidParameter;
  if (allowed < *count) *count = allowed;
  return 0;
}

}  // namespace

APIRET DosOpen(const char* path, HFILE* handle, uint16_t* action, uint32_t size,
               uint16_t attributes, uint16_t open_flags, uint16_t open_mode, uint32_t reserved) {
  // The initial size, the attributes of a new file and the sharing mode have no POSIX
  // counterpart worth imitating.
  (void)size;
  (void)attributes;
  (void)reserved;
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kOpen, nullptr)) return hooked;
  if (path == nullptr || handle == nullptr || action == nullptr) return kErrorInvalidParameter;

  const unsigned if_exists = open_flags & 0x0Fu;  // 0 fail, 1 open, 2 replace
  const unsigned if_new = open_flags >> 4;        // 0 fail, 1 create
  if (if_exists > 2 || if_new > 1 || (if_exists == 0 && if_new == 0)) {
    return kErrorInvalidParameter;
  }
  int flags = O_CLOEXEC;
  switch (open_mode & 0x7u) {
    case 0:
      flags |= O_RDONLY;
      break;
    case 1:
      flags |= O_WRONLY;
      break;
    case 2:
      flags |= O_RDWR;
      break;
    default:
      return kErrorInvalidParameter;
  }
  // A call that may create, truncate or write never goes through a symbolic link at the path
  // itself; links on the way are followed as long as they stay inside the drive's root
  // (resolve_path). Reading follows links as usual.
  if (if_exists == 2 || if_new == 1 || (flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;

  if (if_exists == 2 && (flags & O_ACCMODE) != O_RDONLY) {
    return open_output(path, if_new, open_mode, handle, action);
  }

  ResolvedPath resolved;
  if (const APIRET result = resolve_for_open(path, &resolved)) return result;

  int fd = -1;
  uint16_t what = 0;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (if_exists != 0) {
      fd = platform::open_resumed(resolved.host, flags | (if_exists == 2 ? O_TRUNC : 0), 0);
      if (fd >= 0) {
        what = if_exists == 2 ? kActionReplaced : kActionExisted;
        break;
      }
      if (errno != ENOENT || if_new == 0) return error_at(errno, resolved);
    }
    // O_EXCL: the file is created here and now, never found through an existing name.
    fd = platform::open_resumed(resolved.host, flags | O_CREAT | O_EXCL, platform::kFileMode);
    if (fd >= 0) {
      what = kActionCreated;
      break;
    }
    // EEXIST after ENOENT: it appeared in between; open it as existing, once.
    if (errno != EEXIST || if_exists == 0 || attempt > 0) return error_at(errno, resolved);
  }

  if (fd > kMaxHandle) {
    host.close(fd);
    return kErrorTooManyOpenFiles;
  }
  struct stat st;
  if (host.fstat(fd, &st) != 0) {
    const int error_number = errno;
    host.close(fd);
    return host_error(error_number);
  }
  if (S_ISDIR(st.st_mode)) {  // read-only opens of a directory succeed on the host
    host.close(fd);
    return kErrorAccessDenied;
  }
  // Without a free block the handle works as any other: slower, never different.
  if (open_mode & kLocalitySequential) {
    (void)platform::attach_transfer(fd, (flags & O_ACCMODE) != O_RDONLY);
  }
  *handle = static_cast<HFILE>(fd);
  *action = what;
  return 0;
}

APIRET DosRead(HFILE handle, void* buffer, uint16_t count, uint16_t* bytes_read) {
  if (const APIRET refused = begin_read(buffer, &count, bytes_read)) return refused;
  size_t done = 0;
  int error_number = 0;
  if (platform::has_read_ahead(handle)) {
    error_number = platform::transfer_read(handle, static_cast<uint8_t*>(buffer), count, &done);
  } else {
    error_number = platform::flush_transfer(handle);  // what a read-write handle gathered
    if (error_number == 0) {
      error_number = platform::read_fully(handle, static_cast<uint8_t*>(buffer), count, &done);
    }
  }
  *bytes_read = static_cast<uint16_t>(done);
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosReadAt(HFILE handle, uint32_t offset, void* buffer, uint16_t count,
                 uint16_t* bytes_read) {
  if (const APIRET refused = begin_read(buffer, &count, bytes_read)) return refused;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  int error_number = 0;
  while (total < count) {
    const ssize_t got = resumed([&] {
      return host.pread(handle, bytes + total, count - total, static_cast<off_t>(offset + total));
    });
    if (got < 0) {
      error_number = errno;
      break;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  *bytes_read = static_cast<uint16_t>(total);
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosWrite(HFILE handle, const void* buffer, uint16_t count, uint16_t* bytes_written) {
  uint16_t allowed = count;
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kWrite, &allowed)) {
    if (bytes_written != nullptr) *bytes_written = 0;
    return hooked;
  }
  if (bytes_written == nullptr || (buffer == nullptr && count != 0)) {
    return kErrorInvalidParameter;
  }
  if (allowed < count) count = allowed;
  size_t done = 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  const int error_number = platform::has_gather(handle)
                               ? platform::transfer_write(handle, bytes, count, &done)
                               : platform::write_fully(handle, bytes, count, &done);
  *bytes_written = static_cast<uint16_t>(done);
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosChgFilePtr(HFILE handle, int32_t distance, uint16_t method, uint32_t* new_position) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kChgFilePtr, nullptr)) return hooked;
  if (new_position == nullptr) return kErrorInvalidParameter;
  int whence = SEEK_SET;
  switch (method) {
    case kSeekFromStart:
      whence = SEEK_SET;
      break;
    case kSeekFromCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekFromEnd:
      whence = SEEK_END;
      break;
    default:
      return kErrorInvalidParameter;
  }
  // A read-ahead handle moves from the position its caller sees, within its block when it can.
  if (whence != SEEK_END && platform::has_read_ahead(handle)) {
    const off_t seen = platform::transfer_position(handle);
    const off_t target = whence == SEEK_SET ? distance : seen + distance;
    if (target < 0 || target > kMaxPosition) return kErrorInvalidParameter;
    const off_t after = platform::transfer_seek_to(handle, target);
    if (after < 0) return host_error(errno);
    *new_position = static_cast<uint32_t>(after);
    return 0;
  }
  if (const int error_number = platform::flush_transfer(handle)) return host_error(error_number);
  // A target before the start is refused by the host (EINVAL). One past what 32 bits can say
  // is refused here, and the position put back as it was.
  const off_t before = host.lseek(handle, 0, SEEK_CUR);
  if (before < 0) return host_error(errno);
  const off_t after = host.lseek(handle, distance, whence);
  if (after < 0) return host_error(errno);
  if (after > kMaxPosition) {
    host.lseek(handle, before, SEEK_SET);
    return kErrorInvalidParameter;
  }
  *new_position = static_cast<uint32_t>(after);
  return 0;
}

APIRET DosBufReset(HFILE handle) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kBufReset, nullptr)) return hooked;
  if (const int error_number = platform::release_gather(handle)) return host_error(error_number);
  return 0;
}

APIRET DosClose(HFILE handle) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kClose, nullptr)) return hooked;
  const int flushed = platform::detach_transfer(handle);
  if (platform::is_pending_output(handle)) {
    // A file whose last bytes did not go out keeps waiting: the run's exit names what it holds.
    if (flushed != 0) return host_error(flushed);
    return platform::name_output(handle);
  }
  // On Linux the descriptor is gone even when close reports EINTR: retrying could close a
  // descriptor opened meanwhile, and the interruption is no failure of the file.
  if (host.close(handle) != 0 && errno != EINTR) return host_error(errno);
  return flushed == 0 ? 0 : host_error(flushed);
}

bool platform_output_path_taken(const char* dos_path) {
  platform::PlacedName placed;
  if (platform::place_name(dos_path, &placed) != 0) return false;
  host.close(placed.directory);
  return placed.exists;
}

void platform_discard_output(HFILE handle) {
  (void)platform::detach_transfer(handle);
  platform::discard_output(handle);
}
