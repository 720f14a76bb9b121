// The write root and the placing of names beneath it, from directory descriptors.
#include "platform/write_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "platform/drives.h"
#include "platform/host.h"
#include "platform/letter_case.h"

namespace platform {
namespace {

struct WriteRoot {
  bool set;                   // a root was named
  APIRET error;               // why it could not be opened; 0 when it is open
  int fd;                     // O_PATH descriptor of the root directory, -1 when none
  int drive;                  // its drive (0 = A), -1 when it named none
  char below[kHostPathSize];  // the root by name below its drive's root ("" for the drive root)
  size_t below_length;        // strlen(below)
};

WriteRoot root = {false, 0, -1, -1, "", 0};

// Every directory on the way is opened for naming things in it, never for reading it.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// How often a walk that met a rename elsewhere (EAGAIN) is tried again before it counts as a race
// that could lead out.
constexpr int kRaceRetries = 8;

// Set once openat2 has answered ENOSYS: from then on every walk is the O_NOFOLLOW walk.
bool open_beneath_missing = false;

bool has_ascii_letter(const char* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

bool equal_folded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fold_letter(a[i]) != fold_letter(b[i])) return false;
  }
  return true;
}

// The error number of a failed step of a walk.
APIRET walk_error(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EXDEV:   // a link or ".." that leads out of the root
    case ELOOP:   // too many links, or a link where none may be followed
    case EAGAIN:  // a rename that kept racing the walk
      return kErrorAccessDenied;
    default:
      return host_error(error_number);
  }
}

int open_directory_at(int dir, const char* name, int extra_flags) {
  for (;;) {
    const int fd = host.openat(dir, name, kDirectoryFlags | extra_flags, 0);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Spells component[0, n) as directory dir has it, into out->name, and says what stands there.
APIRET spell(int dir, const char* component, size_t n, PlacedName* out) {
  if (n + 1 > kNameSize) return kErrorFilenameExceedRange;
  memcpy(out->name, component, n);
  out->name[n] = '\0';
  out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  if (out->exists) return 0;
  if (errno != ENOENT) return host_error(errno);
  if (!has_ascii_letter(component, n)) return 0;  // folding could match nothing else

  // A directory that cannot be listed leaves the name as written, as in drives.cc.
  const int listing = host.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) return 0;
  DIR* entries = host.fdopendir(listing);
  if (entries == nullptr) {
    host.close(listing);
    return 0;
  }
  bool found = false;
  while (const struct dirent* entry = host.readdir(entries)) {
    const char* candidate = entry->d_name;
    if (strlen(candidate) != n || !equal_folded(candidate, component, n)) continue;
    if (!found || memcmp(candidate, out->name, n) < 0) {
      memcpy(out->name, candidate, n);
      found = true;
    }
  }
  host.closedir(entries);  // closes listing too
  if (found) out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  return 0;
}

// Opens the next directory of a walk: spelled (the path from the root, every component spelled)
// from the root's descriptor, links followed beneath it; or, without openat2, the component
// placed in the current directory, no link followed.
APIRET open_step(int current, const PlacedName& placed, const char* spelled, int* next) {
  if (!open_beneath_missing) {
    for (int attempt = 0;; ++attempt) {
      const int fd = host.open_beneath(root.fd, spelled, kDirectoryFlags);
      if (fd >= 0) {
        *next = fd;
        return 0;
      }
      const int error_number = errno;
      if (error_number == EINTR || (error_number == EAGAIN && attempt < kRaceRetries)) continue;
      if (error_number != ENOSYS) return walk_error(error_number);
      open_beneath_missing = true;
      break;
    }
  }
  const int fd = open_directory_at(current, placed.name, O_NOFOLLOW);
  if (fd >= 0) {
    *next = fd;
    return 0;
  }
  const int error_number = errno;
  if (placed.exists && S_ISLNK(placed.st.st_mode)) return kErrorAccessDenied;
  return walk_error(error_number);
}

// Opens the directory that below[0, length) names beneath the root (the root itself when
// length is 0), spelling each component on the way.
APIRET open_beneath_root(const char* below, size_t length, int* out) {
  char spelled[kHostPathSize];
  size_t spelled_length = 0;
  int current = root.fd;  // owned by the walk once it is not the root's
  size_t at = 0;
  while (at < length) {
    if (below[at] == '/') {
      ++at;
      continue;
    }
    const char* component = below + at;
    while (at < length && below[at] != '/') ++at;
    const size_t n = static_cast<size_t>(below + at - component);
    PlacedName placed;
    APIRET rc = spell(current, component, n, &placed);
    if (rc == 0 && spelled_length + 1 + n + 1 > sizeof spelled) rc = kErrorFilenameExceedRange;
    int next = -1;
    if (rc == 0) {
      if (spelled_length > 0) spelled[spelled_length++] = '/';
      memcpy(spelled + spelled_length, placed.name, n + 1);
      spelled_length += n;
      rc = open_step(current, placed, spelled, &next);
    }
    if (current != root.fd) host.close(current);
    if (rc != 0) return rc;
    current = next;
  }
  if (current == root.fd) {
    current = open_directory_at(root.fd, ".", 0);
    if (current < 0) return walk_error(errno);
  }
  *out = current;
  return 0;
}

// The part of a path (resolved by name) below the root, or null when it does not lie beneath.
const char* beneath_root(const ResolvedPath& by_name) {
  if (!root.set || by_name.drive != root.drive) return nullptr;
  const char* path = relative_part(by_name);
  if (root.below_length == 0) return path[0] == '\0' ? nullptr : path;
  if (!equal_folded(path, root.below, root.below_length)) return nullptr;
  if (path[root.below_length] != '/') return nullptr;
  const char* rest = path + root.below_length + 1;
  return rest[0] == '\0' ? nullptr : rest;
}

}  // namespace

APIRET set_write_root(const char* dos_directory) {
  clear_write_root();
  root.set = true;
  ResolvedPath by_name;
  APIRET rc = resolve_path_by_name(dos_directory, &by_name);
  if (rc != 0) {
    root.error = rc;
    return rc;
  }
  root.drive = by_name.drive;
  const char* below = relative_part(by_name);
  root.below_length = strlen(below);  // fits: it came from a buffer of the same size
  memcpy(root.below, below, root.below_length + 1);

  ResolvedPath resolved;
  rc = resolve_path(dos_directory, &resolved);
  if (rc == 0) {
    root.fd = open_directory_at(AT_FDCWD, resolved.host, 0);
    if (root.fd < 0) {
      const int error_number = errno;
      rc = error_number == ENOENT || error_number == ENOTDIR ? kErrorPathNotFound
                                                             : host_error(error_number);
    }
  }
  root.error = rc;
  return rc;
}

APIRET open_unnamed_in_root(int* fd) {
  if (!root.set) return kErrorPathNotFound;
  if (root.fd < 0) return root.error;
  int file = -1;
  do {
    file = host.openat(root.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    // An older kernel reads O_TMPFILE as O_DIRECTORY (EISDIR); file systems without it say so.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kErrorNotSupported;
    return host_error(errno);
  }
  *fd = file;
  return 0;
}

void clear_write_root() {
  if (root.fd >= 0) host.close(root.fd);
  root = WriteRoot{false, 0, -1, -1, "", 0};
}

APIRET place_name(const char* dos_path, PlacedName* out) {
  out->directory = -1;
  out->exists = false;
  if (root.set) {
    ResolvedPath by_name;
    if (const APIRET rc = resolve_path_by_name(dos_path, &by_name)) return rc;
    if (const char* below = beneath_root(by_name)) {
      if (root.error != 0) return root.error;
      const char* slash = strrchr(below, '/');
      const size_t parent_length = slash == nullptr ? 0 : static_cast<size_t>(slash - below);
      const char* last = slash == nullptr ? below : slash + 1;
      int dir = -1;
      if (const APIRET rc = open_beneath_root(below, parent_length, &dir)) return rc;
      if (const APIRET rc = spell(dir, last, strlen(last), out)) {
        host.close(dir);
        return rc;
      }
      out->directory = dir;
      return 0;
    }
  }

  // Not beneath the root: the directory by its host path, as every other call resolves it.
  ResolvedPath resolved;
  if (const APIRET rc = resolve_path(dos_path, &resolved)) return rc;
  if (relative_part(resolved)[0] == '\0') return kErrorAccessDenied;  // a drive's root
  char parent[kHostPathSize];
  if (resolved.parent_length == 0) {
    parent[0] = '/';
    parent[1] = '\0';
  } else {
    memcpy(parent, resolved.host, resolved.parent_length);
    parent[resolved.parent_length] = '\0';
  }
  const int dir = open_directory_at(AT_FDCWD, parent, 0);
  if (dir < 0) {
    const int error_number = errno;
    return error_number == ENOENT || error_number == ENOTDIR ? kErrorPathNotFound
                                                             : host_error(error_number);
  }
  const char* last = resolved.host + resolved.parent_length + 1;
  if (const APIRET rc = spell(dir, last, strlen(last), out)) {
    host.close(dir);
    return rc;
  }
  out->directory = dir;
  return 0;
}

}  // namespace platform
