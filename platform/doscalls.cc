// The DOS-style file, directory, drive and volume calls over POSIX.
//
// Notes on the mapping:
// - A handle is the host file descriptor itself; one above 0xFFFF cannot be handed out.
// - Paths go through resolve_path (drives.h) and nothing else, so every call names files the
//   same way and none can leave its drive's root by name.
// - Host calls go through the `host` table; EINTR is resumed by `resumed` (host.h), and partial
//   transfers are continued in read_fully and write_fully.
// - ENOENT means "file not found" when the directory that should hold the file exists, and
//   "path not found" when it does not (error_at).
// - Output files (replace or create) and new directories are placed through write_root.h, from a
//   directory descriptor, and output files are written unnamed and named at DosClose
//   (output_files.h); what was written when the run ends is named by DosExit.
#include "platform/doscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos_time.h"
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/output_files.h"
#include "platform/transfers.h"
#include "platform/write_root.h"

namespace {

using platform::ResolvedPath;

DosFaultHook fault_hook = nullptr;

// What the test hook says about a call: 0 to go ahead.
APIRET ask_hook(DosCall call, uint16_t* count) {
  return fault_hook == nullptr ? 0 : fault_hook(call, count);
}

// The name of the volume-label file in a drive's root.
constexpr char kVolumeLabelName[] = "/.volume-label";
// How often the label file is made again when its name was taken between clearing and making.
constexpr int kLabelAttempts = 4;
// The host mode of created files and directories, less the umask.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirectoryMode = 0777;
// The bits of a mode that DosSetFilePermissions sets: rwxrwxrwx, nothing above.
constexpr mode_t kPermissionBits = 0777;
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

int open_resumed(const char* path, int flags, mode_t mode) {
  return resumed([&] { return host.open(path, flags, mode); });
}

// Reads until count bytes have come, the end of the file or an error; 0 or errno.
int read_fully(int fd, uint8_t* buffer, size_t count, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t got = resumed([&] { return host.read(fd, buffer + total, count - total); });
    if (got < 0) {
      *done = total;
      return errno;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  *done = total;
  return 0;
}

// Writes until count bytes have gone, the host takes none, or an error; 0 or errno.
int write_fully(int fd, const uint8_t* buffer, size_t count, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t put = resumed([&] { return host.write(fd, buffer + total, count - total); });
    if (put < 0) {
      *done = total;
      return errno;
    }
    if (put == 0) break;
    total += static_cast<size_t>(put);
  }
  *done = total;
  return 0;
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

// Checks a DOS date and time pair (dos_stamp_is_valid) and turns it into a host time; a pair of
// zeros gives UTIME_OMIT. False for a pair that names no real moment.
bool stamp_offset_known = false;
int32_t stamp_offset = 0;  // seconds east of UTC, when known

bool stamp_from_dos(uint16_t date, uint16_t time, struct timespec* out) {
  if (!dos_stamp_is_valid(date, time)) return false;
  if (date == 0 && time == 0) {
    out->tv_sec = 0;
    out->tv_nsec = UTIME_OMIT;
    return true;
  }
  const DosStampFields f = dos_stamp_fields(date, time);
  struct tm local;
  memset(&local, 0, sizeof local);
  local.tm_year = f.year - 1900;
  local.tm_mon = f.month - 1;
  local.tm_mday = f.day;
  local.tm_hour = f.hours;
  local.tm_min = f.minutes;
  local.tm_sec = f.seconds;
  local.tm_isdst = -1;  // whatever daylight saving time says for that day
  if (stamp_offset_known) {
    // The fields are the UTC instant plus the offset: read as UTC, less the offset.
    const time_t shifted = timegm(&local);
    if (shifted == static_cast<time_t>(-1)) return false;
    out->tv_sec = shifted - stamp_offset;
    out->tv_nsec = 0;
    return true;
  }
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  out->tv_sec = when;
  out->tv_nsec = 0;
  return true;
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

}  // namespace

void set_dos_fault_hook(DosFaultHook hook) { fault_hook = hook; }

APIRET platform::ask_dos_hook(DosCall call, uint16_t* count) { return ask_hook(call, count); }

APIRET DosOpen(const char* path, HFILE* handle, uint16_t* action, uint32_t size,
               uint16_t attributes, uint16_t open_flags, uint16_t open_mode, uint32_t reserved) {
  // The initial size, the attributes of a new file and the sharing mode have no POSIX
  // counterpart worth imitating.
  (void)size;
  (void)attributes;
  (void)reserved;
  if (const APIRET hooked = ask_hook(DosCall::kOpen, nullptr)) return hooked;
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
      fd = open_resumed(resolved.host, flags | (if_exists == 2 ? O_TRUNC : 0), 0);
      if (fd >= 0) {
        what = if_exists == 2 ? kActionReplaced : kActionExisted;
        break;
      }
      if (errno != ENOENT || if_new == 0) return error_at(errno, resolved);
    }
    // O_EXCL: the file is created here and now, never found through an existing name.
    fd = open_resumed(resolved.host, flags | O_CREAT | O_EXCL, kFileMode);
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
  uint16_t allowed = count;
  if (const APIRET hooked = ask_hook(DosCall::kRead, &allowed)) {
    if (bytes_read != nullptr) *bytes_read = 0;
    return hooked;
  }
  if (bytes_read == nullptr || (buffer == nullptr && count != 0)) return kErrorInvalidParameter;
  if (allowed < count) count = allowed;
  size_t done = 0;
  int error_number = 0;
  if (platform::has_read_ahead(handle)) {
    error_number = platform::transfer_read(handle, static_cast<uint8_t*>(buffer), count, &done);
  } else {
    error_number = platform::flush_transfer(handle);  // what a read-write handle gathered
    if (error_number == 0) {
      error_number = read_fully(handle, static_cast<uint8_t*>(buffer), count, &done);
    }
  }
  *bytes_read = static_cast<uint16_t>(done);
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosReadAt(HFILE handle, uint32_t offset, void* buffer, uint16_t count,
                 uint16_t* bytes_read) {
  uint16_t allowed = count;
  if (const APIRET hooked = ask_hook(DosCall::kRead, &allowed)) {
    if (bytes_read != nullptr) *bytes_read = 0;
    return hooked;
  }
  if (bytes_read == nullptr || (buffer == nullptr && count != 0)) return kErrorInvalidParameter;
  if (allowed < count) count = allowed;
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
  if (const APIRET hooked = ask_hook(DosCall::kWrite, &allowed)) {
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
                               : write_fully(handle, bytes, count, &done);
  *bytes_written = static_cast<uint16_t>(done);
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosChgFilePtr(HFILE handle, int32_t distance, uint16_t method, uint32_t* new_position) {
  if (const APIRET hooked = ask_hook(DosCall::kChgFilePtr, nullptr)) return hooked;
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
  if (const APIRET hooked = ask_hook(DosCall::kBufReset, nullptr)) return hooked;
  if (const int error_number = platform::release_gather(handle)) return host_error(error_number);
  return 0;
}

APIRET DosClose(HFILE handle) {
  if (const APIRET hooked = ask_hook(DosCall::kClose, nullptr)) return hooked;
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

APIRET DosSetFileInfo(HFILE handle, uint16_t level, const FILESTATUS* info, uint16_t size) {
  if (const APIRET hooked = ask_hook(DosCall::kSetFileInfo, nullptr)) return hooked;
  if (level != kFileInfoLevelStandard || info == nullptr || size < kFileStatusSize) {
    return kErrorInvalidParameter;
  }
  struct timespec creation;  // checked, then dropped: the host keeps no creation time
  struct timespec times[2];  // access, modification: the order futimens takes
  if (!stamp_from_dos(info->creation_date, info->creation_time, &creation) ||
      !stamp_from_dos(info->last_access_date, info->last_access_time, &times[0]) ||
      !stamp_from_dos(info->last_write_date, info->last_write_time, &times[1])) {
    return kErrorInvalidParameter;
  }
  // Gathered bytes go out first: written later, they would move the stamp.
  if (const int error_number = platform::flush_transfer(handle)) return host_error(error_number);
  if (host.futimens(handle, times) != 0) return host_error(errno);
  return 0;
}

APIRET DosSetFilePermissions(HFILE handle, uint16_t permission_bits) {
  if (const APIRET hooked = ask_hook(DosCall::kSetFilePermissions, nullptr)) return hooked;
  const mode_t mode = static_cast<mode_t>(permission_bits & kPermissionBits) & ~creation_mask();
  if (host.fchmod(handle, mode) != 0) return host_error(errno);
  return 0;
}

void DosSetStampOffset(int32_t seconds_east) {
  stamp_offset_known = true;
  stamp_offset = seconds_east;
}

APIRET DosMakeSymbolicLink(const char* path, const char* target) {
  if (const APIRET hooked = ask_hook(DosCall::kMakeSymbolicLink, nullptr)) return hooked;
  if (path == nullptr || target == nullptr) return kErrorInvalidParameter;
  platform::PlacedName placed;
  // The link's text is judged from its path's names, so its directory is reached through real
  // directories only: through a link the text would be read from somewhere else.
  if (const APIRET result =
          platform::place_name(path, &placed, platform::LinksOnTheWay::kRefused)) {
    return result;
  }
  // The link's text was judged against the depth of its name; its directory must be as deep.
  APIRET result = platform::check_depth_on_disk(placed);
  if (result != 0) {
    // Refused: nothing is made.
  } else if (placed.exists && S_ISDIR(placed.st.st_mode)) {
    result = kErrorAccessDenied;
  } else if (!placed.exists) {
    if (host.symlinkat(target, placed.directory, placed.name) != 0) result = host_error(errno);
  } else {
    // Made aside and renamed over what stands there: the rename replaces the entry alone.
    char aside[48];
    snprintf(aside, sizeof aside, ".wq4sfx-link-%ld", static_cast<long>(host.getpid()));
    (void)host.unlinkat(placed.directory, aside, 0);
    if (host.symlinkat(target, placed.directory, aside) != 0) {
      result = host_error(errno);
    } else if (host.renameat(placed.directory, aside, placed.directory, placed.name) != 0) {
      result = host_error(errno);
      (void)host.unlinkat(placed.directory, aside, 0);
    }
  }
  host.close(placed.directory);
  return result;
}

APIRET DosMakeDirectoryWithBits(const char* path, uint16_t permission_bits) {
  if (const APIRET hooked = ask_hook(DosCall::kMakeDirectoryWithBits, nullptr)) return hooked;
  if (path == nullptr) return kErrorInvalidParameter;
  platform::PlacedName placed;
  if (const APIRET result = platform::place_name(path, &placed)) return result;
  const mode_t mode = static_cast<mode_t>(permission_bits & kPermissionBits) & ~creation_mask();
  APIRET result = 0;
  if (placed.exists && !S_ISDIR(placed.st.st_mode)) {
    result = kErrorAccessDenied;
  } else if (!placed.exists) {
    if (host.mkdirat(placed.directory, placed.name, mode) != 0) {
      result = host_error(errno);
    } else {
      platform::note_new_directory(placed);
    }
  }
  if (result == 0) {
    // mkdirat's mode passes through the umask as well; the bits are set on the directory opened
    // without following a link, so a link put there meanwhile is not followed.
    const int fd = host.openat(placed.directory, placed.name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      result = host_error(errno);
    } else {
      if (host.fchmod(fd, mode) != 0) result = host_error(errno);
      host.close(fd);
    }
  }
  host.close(placed.directory);
  return result;
}

APIRET DosMkDir(const char* path, uint32_t reserved) {
  (void)reserved;
  if (const APIRET hooked = ask_hook(DosCall::kMkDir, nullptr)) return hooked;
  if (path == nullptr) return kErrorInvalidParameter;
  // A directory the run knows to be there (the write root and what holds it, the way to the
  // directory placed in last) is answered as any existing one, without asking the host.
  if (platform::is_known_directory(path)) return kErrorAccessDenied;
  platform::PlacedName placed;
  if (const APIRET result = platform::place_name(path, &placed)) return result;
  APIRET result = 0;
  if (placed.exists) {
    result = kErrorAccessDenied;
  } else if (host.mkdirat(placed.directory, placed.name, kDirectoryMode) != 0) {
    result = host_error(errno);
  } else {
    platform::note_new_directory(placed);
  }
  host.close(placed.directory);
  return result;
}

APIRET DosChDir(const char* path, uint32_t reserved) {
  (void)reserved;
  if (const APIRET hooked = ask_hook(DosCall::kChDir, nullptr)) return hooked;
  if (path == nullptr) return kErrorInvalidParameter;
  ResolvedPath resolved;
  if (const APIRET result = platform::resolve_path(path, &resolved)) return result;
  struct stat st;
  if (host.stat(resolved.host, &st) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) return kErrorPathNotFound;
    return host_error(error_number);
  }
  if (!S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  // Only the record moves; the host's working directory stays where it is. The resolved text
  // fits: it came from a buffer of the same size.
  platform::set_drive_current(resolved.drive, platform::relative_part(resolved));
  return 0;
}

APIRET DosQCurDir(uint16_t drive, char* buffer, uint16_t* length) {
  if (const APIRET hooked = ask_hook(DosCall::kQCurDir, nullptr)) return hooked;
  if (length == nullptr || (buffer == nullptr && *length != 0)) return kErrorInvalidParameter;
  const int index = drive == 0 ? platform::current_drive() : drive - 1;
  if (!platform::drive_mapped(index)) return kErrorInvalidDrive;
  if (!platform::drive_current_known(index)) {
    if (*length > 0) buffer[0] = '\0';
    return kErrorPathNotFound;
  }
  const char* current = platform::drive_current(index);
  const size_t needed = strlen(current) + 1;
  if (needed > *length) {
    if (*length > 0) buffer[0] = '\0';
    *length = needed > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(needed);
    return kErrorBufferOverflow;
  }
  for (size_t i = 0; i < needed; ++i) buffer[i] = current[i] == '/' ? '\\' : current[i];
  return 0;
}

APIRET DosQCurDisk(uint16_t* drive, uint32_t* drive_map) {
  if (const APIRET hooked = ask_hook(DosCall::kQCurDisk, nullptr)) return hooked;
  if (drive == nullptr || drive_map == nullptr) return kErrorInvalidParameter;
  *drive = static_cast<uint16_t>(platform::current_drive() + 1);
  *drive_map = platform::drive_bitmap();
  return 0;
}

APIRET DosSetFSInfo(uint16_t drive, uint16_t level, const uint8_t* buffer, uint16_t size) {
  if (const APIRET hooked = ask_hook(DosCall::kSetFSInfo, nullptr)) return hooked;
  if (level != kFsInfoLevelVolumeLabel || buffer == nullptr || size == 0) {
    return kErrorInvalidParameter;
  }
  const int index = drive == 0 ? platform::current_drive() : drive - 1;
  if (!platform::drive_mapped(index)) return kErrorInvalidDrive;

  // The label: at most what the length byte says and what the record holds after it, and no
  // further than a NUL.
  const uint8_t* label = buffer + 1;
  size_t limit = buffer[0];
  if (limit > size - 1u) limit = size - 1u;
  size_t label_length = 0;
  while (label_length < limit && label[label_length] != 0) ++label_length;

  char path[platform::kHostPathSize];
  const char* root = platform::drive_root(index);
  const size_t root_length = strcmp(root, "/") == 0 ? 0 : strlen(root);
  if (root_length + sizeof kVolumeLabelName > sizeof path) return kErrorFilenameExceedRange;
  memcpy(path, root, root_length);
  memcpy(path + root_length, kVolumeLabelName, sizeof kVolumeLabelName);

  if (label_length == 0) {
    if (host.unlink(path) != 0 && errno != ENOENT) return host_error(errno);
    return 0;
  }
  // The label file is made anew, never written into: what stands at its name is removed first
  // and the new file is made with O_EXCL, so a hard link there to a file elsewhere loses only
  // this name, and a FIFO there is not waited on. A symbolic link or a directory there is
  // refused, as before. Another run labelling the drive at the same moment may take the name
  // between the two steps; that is tried again a few times.
  int fd = -1;
  for (int attempt = 0; attempt < kLabelAttempts && fd < 0; ++attempt) {
    struct stat st;
    if (host.lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) return host_error(ELOOP);
      if (S_ISDIR(st.st_mode)) return host_error(EISDIR);
      if (host.unlink(path) != 0 && errno != ENOENT) return host_error(errno);
    } else if (errno != ENOENT) {
      return host_error(errno);
    }
    fd = open_resumed(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0 && (errno != EEXIST || attempt + 1 == kLabelAttempts)) return host_error(errno);
  }
  static constexpr uint8_t kLineEnd[1] = {'\n'};
  size_t done = 0;
  int error_number = write_fully(fd, label, label_length, &done);
  if (error_number == 0 && done == label_length) {
    error_number = write_fully(fd, kLineEnd, sizeof kLineEnd, &done);
    if (error_number == 0 && done != sizeof kLineEnd) error_number = ENOSPC;
  } else if (error_number == 0) {
    error_number = ENOSPC;  // the host took no more
  }
  if (host.close(fd) != 0 && errno != EINTR && error_number == 0) error_number = errno;
  return error_number == 0 ? 0 : host_error(error_number);
}

APIRET DosGetMachineMode(uint8_t* mode) {
  if (mode == nullptr) return kErrorInvalidParameter;
  *mode = 1;
  return 0;
}

APIRET platform_set_write_root(const char* dos_directory) {
  if (dos_directory == nullptr) return kErrorInvalidParameter;
  return platform::set_write_root(dos_directory);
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

void DosExit(uint32_t status) {
  platform::flush_every_transfer();
  // What was written of an entry that the run did not finish is kept, under its name.
  platform::name_every_output();
  platform::clear_write_root();
  fflush(stdout);
  host.exit(static_cast<int>(status));
  // The table's exit must not return; if a replacement does, end here all the same, without
  // running the exit handlers a second time.
  _exit(static_cast<int>(status));
}
