// The write root and the placing of names beneath it, from directory descriptors.
#include "platform/write_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>

#include <cstring>

#include "platform/drives.h"
#include "platform/folded_names.h"
#include "platform/host.h"

namespace platform {
namespace {

struct WriteRoot {
  bool set;             // a root was named
  APIRET error;         // why it could not be opened; 0 when it is open
  int fd;               // O_PATH descriptor of the root directory, -1 when none
  dev_t device;         // its file system (when fd is open)
  ino_t inode;          // its inode there (when fd is open)
  int drive;            // its drive (0 = A), -1 when it named none
  size_t below_length;  // strlen(root_below)
};

WriteRoot root = {false, 0, -1, 0, 0, -1, 0};
// The root by name below its drive's root ("" for the drive root). Kept out of root, whose
// initial values are stored in the program, so that this buffer is not: it starts as zeros.
char root_below[kHostPathSize];

// The directory beneath the root that a name was placed in last: its path below the root as the
// caller wrote it and as spelled on the disk. Spelling changes only the case of letters, so the
// two have the same length and their components the same places.
struct LastDirectory {
  size_t length;                // 0: none
  char by_name[kHostPathSize];  // NUL-terminated
  char spelled[kHostPathSize];  // NUL-terminated
  dev_t device;                 // its file system
};

LastDirectory last = {0, "", "", 0};
// The name that the last place_name beneath the root placed: its directory's spelled path and
// its name there, for note_new_directory.
char last_placed[kHostPathSize] = "";

// Names are placed by one thread at a time (the index and the kept directory are shared).
pthread_mutex_t placing_lock = PTHREAD_MUTEX_INITIALIZER;

struct Placing {
  Placing() { pthread_mutex_lock(&placing_lock); }
  ~Placing() { pthread_mutex_unlock(&placing_lock); }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;
};

// Every directory on the way is opened for naming things in it, never for reading it.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// A directory opened to read its names.
constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How often a walk that met a rename elsewhere (EAGAIN) is tried again before it counts as a race
// that could lead out.
constexpr int kRaceRetries = 8;

// Set once openat2 has answered ENOSYS: from then on every walk is the O_NOFOLLOW walk.
bool open_beneath_missing = false;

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
  return resumed([&] { return host.openat(dir, name, kDirectoryFlags | extra_flags, 0); });
}

// Spells out->name, written as component[0, n), as directory dir has it, by asking the disk:
// the exact name, else (when folding can match another) one pass over the directory.
APIRET spell_on_disk(int dir, const char* component, size_t n, PlacedName* out) {
  out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  if (out->exists) return 0;
  if (errno != ENOENT) return host_error(errno);
  if (!has_ascii_letter(component, n)) return 0;
  // A directory that cannot be listed leaves the name as written, as in drives.cc.
  const int listing = resumed([&] { return host.openat(dir, ".", kListingFlags, 0); });
  if (listing < 0) return 0;
  char spelled[kNameSize];
  if (scan_for_folded(listing, component, n, spelled)) {
    memcpy(out->name, spelled, n);
    out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return 0;
}

// Spells component[0, n) as directory dir has it, into out->name, and says what stands there.
// key is the directory's spelled path beneath the root ("" for the root itself), whose index
// answers (built on the first question); null for a directory elsewhere, which the disk answers.
APIRET spell(int dir, const char* key, const char* component, size_t n, PlacedName* out) {
  if (n + 1 > kNameSize) return kErrorFilenameExceedRange;
  memcpy(out->name, component, n);
  out->name[n] = '\0';
  out->exists = false;
  if (key == nullptr) return spell_on_disk(dir, component, n, out);
  char spelled[kNameSize];
  IndexAnswer answer = index_lookup(key, component, n, spelled);
  if (answer == IndexAnswer::kNotIndexed) {
    const int listing = resumed([&] { return host.openat(dir, ".", kListingFlags, 0); });
    if (listing >= 0 && index_build(key, listing)) {
      answer = index_lookup(key, component, n, spelled);
    }
  }
  switch (answer) {
    case IndexAnswer::kNotIndexed:
      return spell_on_disk(dir, component, n, out);
    case IndexAnswer::kAbsent:
      return 0;
    case IndexAnswer::kExact:
      break;
    case IndexAnswer::kVariants:
      out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
      if (out->exists) return 0;
      if (errno != ENOENT) return host_error(errno);
      memcpy(out->name, spelled, n);
      break;
    case IndexAnswer::kFolded:
      memcpy(out->name, spelled, n);
      break;
  }
  // What the index says is there, the disk confirms.
  out->exists = host.fstatat(dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) == 0;
  if (out->exists) return 0;
  if (errno != ENOENT) return host_error(errno);
  // Another process took the name away since the index was read: ask the disk itself.
  index_forget(key);
  memcpy(out->name, component, n);
  return spell_on_disk(dir, component, n, out);
}

// Opens spelled (a path from the root, every component spelled) from the root's descriptor, links
// followed beneath it. -1 with errno ENOSYS where the kernel lacks openat2.
int open_spelled(const char* spelled) {
  if (open_beneath_missing) {
    errno = ENOSYS;
    return -1;
  }
  for (int attempt = 0;; ++attempt) {
    const int fd = resumed([&] { return host.open_beneath(root.fd, spelled, kDirectoryFlags); });
    if (fd >= 0 || errno != EAGAIN || attempt == kRaceRetries) {
      if (fd < 0 && errno == ENOSYS) open_beneath_missing = true;
      return fd;
    }
  }
}

// Opens the next directory of a walk: spelled from the root's descriptor (open_spelled); or,
// without openat2, the component placed in the current directory, no link followed.
APIRET open_step(int current, const PlacedName& placed, const char* spelled, int* next) {
  int fd = open_spelled(spelled);
  if (fd < 0 && errno != ENOSYS) return walk_error(errno);
  if (fd < 0) fd = open_directory_at(current, placed.name, O_NOFOLLOW);
  if (fd >= 0) {
    *next = fd;
    return 0;
  }
  const int error_number = errno;
  if (placed.exists && S_ISLNK(placed.st.st_mode)) return kErrorAccessDenied;
  return walk_error(error_number);
}

// The next directory of a walk that follows no link: the component placed in the current
// directory, opened with O_NOFOLLOW. A link there, seen by the spelling or by the open, gives
// kErrorLinkOnTheWay.
APIRET open_real_step(int current, const PlacedName& placed, int* next) {
  if (placed.exists && S_ISLNK(placed.st.st_mode)) return kErrorLinkOnTheWay;
  const int fd = open_directory_at(current, placed.name, O_NOFOLLOW);
  if (fd >= 0) {
    *next = fd;
    return 0;
  }
  const int error_number = errno;
  struct stat st;
  if (host.fstatat(current, placed.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return kErrorLinkOnTheWay;  // put there since it was spelled
  }
  return walk_error(error_number);
}

// Whether dir, reached through real directories from the root, is the directory that spelled
// names from the root's descriptor beneath it: a directory moved out of the root while the walk
// went on is not. Without openat2 the walk's own steps stand alone.
APIRET confirm_beneath(int dir, const char* spelled) {
  const int fd = open_spelled(spelled);
  if (fd < 0) return errno == ENOSYS ? 0 : walk_error(errno);
  struct stat walked;
  struct stat named;
  const bool same = host.fstat(dir, &walked) == 0 && host.fstat(fd, &named) == 0 &&
                    walked.st_dev == named.st_dev && walked.st_ino == named.st_ino;
  host.close(fd);
  return same ? 0 : kErrorAccessDenied;
}

// How much of below[0, length) the last directory's path holds, as written: a length that ends
// at a component of both (0 when nothing is shared).
size_t shared_with_last(const char* below, size_t length) {
  const size_t most = length < last.length ? length : last.length;
  size_t shared = 0;
  for (size_t i = 0; i <= most; ++i) {
    const bool end_here = i == length || below[i] == '/';
    const bool end_there = i == last.length || last.by_name[i] == '/';
    if (end_here && end_there) shared = i;
    if (i == most || below[i] != last.by_name[i]) break;
  }
  return shared;
}

// Opens the directory that below[0, length) names beneath the root (the root itself when
// length is 0), spelling each component on the way; its spelled path goes to spelled (room for
// kHostPathSize bytes) and its file system to *device. With LinksOnTheWay::kRefused each
// directory is opened from the one before it with no link followed, from the root on.
APIRET open_beneath_root(const char* below, size_t length, LinksOnTheWay links, int* out,
                         char* spelled, dev_t* device) {
  if (length + 1 > kHostPathSize) return kErrorFilenameExceedRange;
  const bool follows = links == LinksOnTheWay::kFollowBeneath;
  int current = root.fd;  // owned by the walk once it is not the root's
  size_t at = 0;
  spelled[0] = '\0';
  if (const size_t shared = follows ? shared_with_last(below, length) : 0) {
    memcpy(spelled, last.spelled, shared);
    spelled[shared] = '\0';
    const int fd = open_spelled(spelled);
    if (fd >= 0) {
      current = fd;
      at = shared;
    } else if (errno == ENOENT || errno == ENOTDIR || errno == ENOSYS) {
      // Gone or renamed since (or no openat2): walk from the root.
      last.length = 0;
      spelled[0] = '\0';
    } else {
      return walk_error(errno);
    }
  }
  while (at < length) {
    if (below[at] == '/') {
      ++at;
      continue;
    }
    const char* component = below + at;
    while (at < length && below[at] != '/') ++at;
    const size_t n = static_cast<size_t>(below + at - component);
    PlacedName placed;
    APIRET rc = spell(current, spelled, component, n, &placed);
    int next = -1;
    if (rc == 0) {
      const size_t spelled_length = strlen(spelled);
      if (spelled_length > 0) spelled[spelled_length] = '/';
      const size_t start = spelled_length > 0 ? spelled_length + 1 : 0;
      memcpy(spelled + start, placed.name, n + 1);
      rc = follows ? open_step(current, placed, spelled, &next)
                   : open_real_step(current, placed, &next);
    }
    if (current != root.fd) host.close(current);
    if (rc != 0) return rc;
    current = next;
  }
  if (!follows && current != root.fd) {
    if (const APIRET rc = confirm_beneath(current, spelled)) {
      host.close(current);
      return rc;
    }
  }
  const bool same_as_last = length > 0 && length == last.length &&
                            memcmp(below, last.by_name, length) == 0 &&
                            strcmp(spelled, last.spelled) == 0;
  if (current == root.fd) {
    current = open_directory_at(root.fd, ".", 0);
    if (current < 0) return walk_error(errno);
    *device = root.device;
  } else if (same_as_last) {
    *device = last.device;
  } else {
    struct stat st;
    if (host.fstat(current, &st) != 0) {
      const int error_number = errno;
      host.close(current);
      return host_error(error_number);
    }
    *device = st.st_dev;
    if (length > 0) {
      // Kept as the last directory: same length, spelled and written, as noted above.
      memcpy(last.by_name, below, length);
      last.by_name[length] = '\0';
      memcpy(last.spelled, spelled, length + 1);
      last.length = length;
      last.device = st.st_dev;
    }
  }
  *out = current;
  return 0;
}

// The part of a path (resolved by name) below the root, or null when it does not lie beneath.
const char* beneath_root(const ResolvedPath& by_name) {
  if (!root.set || by_name.drive != root.drive) return nullptr;
  const char* path = relative_part(by_name);
  if (root.below_length == 0) return path[0] == '\0' ? nullptr : path;
  if (!equal_folded(path, root_below, root.below_length)) return nullptr;
  if (path[root.below_length] != '/') return nullptr;
  const char* rest = path + root.below_length + 1;
  return rest[0] == '\0' ? nullptr : rest;
}

void forget_placements() {
  index_forget_all();
  last.length = 0;
  last_placed[0] = '\0';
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
  memcpy(root_below, below, root.below_length + 1);

  ResolvedPath resolved;
  rc = resolve_path(dos_directory, &resolved);
  if (rc == 0) {
    root.fd = open_directory_at(AT_FDCWD, resolved.host, 0);
    struct stat st;
    if (root.fd < 0) {
      const int error_number = errno;
      rc = error_number == ENOENT || error_number == ENOTDIR ? kErrorPathNotFound
                                                             : host_error(error_number);
    } else if (host.fstat(root.fd, &st) != 0) {
      rc = host_error(errno);
      host.close(root.fd);
      root.fd = -1;
    } else {
      root.device = st.st_dev;
      root.inode = st.st_ino;
    }
  }
  root.error = rc;
  return rc;
}

APIRET open_unnamed_in_root(int* fd) {
  if (!root.set) return kErrorPathNotFound;
  if (root.fd < 0) return root.error;
  const int file =
      resumed([&] { return host.openat(root.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
  if (file < 0) {
    // An older kernel reads O_TMPFILE as O_DIRECTORY (EISDIR); file systems without it say so.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kErrorNotSupported;
    return host_error(errno);
  }
  *fd = file;
  return 0;
}

void clear_write_root() {
  Placing placing;
  forget_placements();
  if (root.fd >= 0) host.close(root.fd);
  root = WriteRoot{false, 0, -1, 0, 0, -1, 0};
  root_below[0] = '\0';
}

bool write_root_device(dev_t* device) {
  if (root.fd < 0) return false;
  *device = root.device;
  return true;
}

APIRET place_name(const char* dos_path, PlacedName* out, LinksOnTheWay links) {
  out->directory = -1;
  out->exists = false;
  out->depth = 0;
  {
    Placing placing;
    last_placed[0] = '\0';  // until a name beneath the root is placed below
  }
  if (root.set) {
    ResolvedPath by_name;
    if (const APIRET rc = resolve_path_by_name(dos_path, &by_name)) return rc;
    if (const char* below = beneath_root(by_name)) {
      if (root.error != 0) return root.error;
      Placing placing;
      const char* slash = strrchr(below, '/');
      const size_t parent_length = slash == nullptr ? 0 : static_cast<size_t>(slash - below);
      const char* name = slash == nullptr ? below : slash + 1;
      const size_t n = strlen(name);
      int dir = -1;
      char spelled[kHostPathSize];
      if (const APIRET rc =
              open_beneath_root(below, parent_length, links, &dir, spelled, &out->device)) {
        return rc;
      }
      if (const APIRET rc = spell(dir, spelled, name, n, out)) {
        host.close(dir);
        return rc;
      }
      // What the run creates here goes into the index now; should the making fail, the name
      // the index then holds in vain is checked on the disk before it is used.
      if (!out->exists) index_add(spelled, out->name, n);
      const size_t spelled_length = strlen(spelled);
      if (spelled_length + 1 + n + 1 <= sizeof last_placed) {
        memcpy(last_placed, spelled, spelled_length);
        const size_t start = spelled_length > 0 ? spelled_length + 1 : 0;
        if (spelled_length > 0) last_placed[spelled_length] = '/';
        memcpy(last_placed + start, out->name, n + 1);
      } else {
        last_placed[0] = '\0';
      }
      out->directory = dir;
      out->depth = 0;
      for (size_t i = 0; i < parent_length; ++i) {
        if (i == 0 || below[i] == '/') ++out->depth;
      }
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
  struct stat st;
  if (host.fstat(dir, &st) != 0) {
    const int error_number = errno;
    host.close(dir);
    return host_error(error_number);
  }
  out->device = st.st_dev;
  const char* last_component = resolved.host + resolved.parent_length + 1;
  if (const APIRET rc = spell(dir, nullptr, last_component, strlen(last_component), out)) {
    host.close(dir);
    return rc;
  }
  out->directory = dir;
  return 0;
}

APIRET check_depth_on_disk(const PlacedName& placed) {
  int current = placed.directory;
  APIRET result = 0;
  for (uint32_t step = 0; step < placed.depth && result == 0; ++step) {
    struct stat st;
    if (host.fstat(current, &st) != 0) {
      result = host_error(errno);
    } else if (st.st_dev == root.device && st.st_ino == root.inode) {
      result = kErrorAccessDenied;  // the root, fewer steps up than the name has directories
    } else {
      const int up = open_directory_at(current, "..", 0);
      if (up < 0) result = host_error(errno);
      if (current != placed.directory) host.close(current);
      current = up;
    }
  }
  if (current >= 0 && current != placed.directory) host.close(current);
  return result;
}

void note_new_directory(const PlacedName& placed) {
  Placing placing;
  const char* slash = strrchr(last_placed, '/');
  const char* name = slash == nullptr ? last_placed : slash + 1;
  if (last_placed[0] != '\0' && strcmp(name, placed.name) == 0) index_start_empty(last_placed);
}

bool is_known_directory(const char* dos_path) {
  if (!root.set || root.fd < 0) return false;
  ResolvedPath by_name;
  if (resolve_path_by_name(dos_path, &by_name) != 0 || by_name.drive != root.drive) return false;
  const char* path = relative_part(by_name);
  const size_t length = strlen(path);
  // The root, or a directory that holds it by name.
  if (length <= root.below_length && equal_folded(path, root_below, length) &&
      (length == root.below_length || root_below[length] == '/' || length == 0)) {
    return true;
  }
  // A directory on the way to the last one, spelled as the last one was written.
  const char* below = beneath_root(by_name);
  if (below == nullptr) return false;
  Placing placing;
  const size_t n = strlen(below);
  return n <= last.length && memcmp(below, last.by_name, n) == 0 &&
         (n == last.length || last.by_name[n] == '/');
}

}  // namespace platform
