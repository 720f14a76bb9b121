// The calls on directories and on the entries that hold no file data: making directories and
// symbolic links (placed through write_root.h, from a directory descriptor), the current
// directory of each drive and the current drive.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/doscalls.h"
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/write_root.h"

APIRET DosMakeSymbolicLink(const char* path, const char* target) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kMakeSymbolicLink, nullptr)) {
    return hooked;
  }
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
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kMakeDirectoryWithBits, nullptr)) {
    return hooked;
  }
  if (path == nullptr) return kErrorInvalidParameter;
  platform::PlacedName placed;
  if (const APIRET result = platform::place_name(path, &placed)) return result;
  const mode_t mode =
      static_cast<mode_t>(permission_bits & platform::kPermissionBits) & ~creation_mask();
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
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kMkDir, nullptr)) return hooked;
  if (path == nullptr) return kErrorInvalidParameter;
  // A directory the run knows to be there (the write root and what holds it, the way to the
  // directory placed in last) is answered as any existing one, without asking the host.
  if (platform::is_known_directory(path)) return kErrorAccessDenied;
  platform::PlacedName placed;
  if (const APIRET result = platform::place_name(path, &placed)) return result;
  APIRET result = 0;
  if (placed.exists) {
    result = kErrorAccessDenied;
  } else if (host.mkdirat(placed.directory, placed.name, platform::kDirectoryMode) != 0) {
    result = host_error(errno);
  } else {
    platform::note_new_directory(placed);
  }
  host.close(placed.directory);
  return result;
}

APIRET DosChDir(const char* path, uint32_t reserved) {
  (void)reserved;
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kChDir, nullptr)) return hooked;
  if (path == nullptr) return kErrorInvalidParameter;
  platform::ResolvedPath resolved;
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
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kQCurDir, nullptr)) return hooked;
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
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kQCurDisk, nullptr)) return hooked;
  if (drive == nullptr || drive_map == nullptr) return kErrorInvalidParameter;
  *drive = static_cast<uint16_t>(platform::current_drive() + 1);
  *drive_map = platform::drive_bitmap();
  return 0;
}
