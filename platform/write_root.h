// Where a created directory or file goes: its directory, open, and its name as spelled there;
// beneath the write root, found from the root's descriptor alone.
//
// Notes on containment:
// - The write root is named once by a DOS path (the target directory, or a drive's root) and
//   resolved as any path is: it and the path up to it are the user's. Its directory is held open
//   from then on, so renaming or replacing it, or anything above it, changes nothing.
// - A path that lies beneath the root by name (its components after the root's, compared with a
//   to z folded) is never opened by its host path text. Each directory on its way is opened from
//   the root's descriptor with openat2 and RESOLVE_BENEATH: a symbolic link that stays beneath the
//   root is followed; one that leads out, an absolute link, or a rename that races the walk
//   (EXDEV, EAGAIN) gives kErrorAccessDenied. Where the kernel lacks openat2, each directory is
//   opened from the previous one with O_NOFOLLOW, and a link on the way gives kErrorAccessDenied.
// - Each component is spelled as the directory that holds it has it, as in drives.h: the exact
//   name, else the first entry in byte order equal with a to z folded, else as written. Beneath
//   the root the answer comes from the directory's index (folded_names.h), read once.
// - The spelled path of the directory placed in last is kept: a later path that shares its first
//   directories is opened from the root in one openat2 of their spelled path (RESOLVE_BENEATH, so
//   every open still proves it lies beneath the root), and only the rest is walked. Archives
//   hold the files of one directory together, so most files cost one open of their directory.
// - The last component is never followed: what stands there is reported, not opened.
// - Any other path (no root set, or a path outside it) has its directory opened by the host path
//   that resolve_path gives, as every other call does.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/error_numbers.h"

namespace platform {

// One name in a directory, its NUL included.
inline constexpr size_t kNameSize = NAME_MAX + 1;

// Sets the write root to the directory that dos_directory names, opening it. Returns 0, or the
// reason it cannot be opened (kErrorPathNotFound when it is missing or not a directory), which
// every later call beneath it then answers. A root set before is cleared first.
APIRET set_write_root(const char* dos_directory);
// Closes the write root: paths resolve as without one.
void clear_write_root();
// Opens a new unnamed file (O_TMPFILE, read and write) in the write root's directory, for a file
// that is named somewhere beneath it later (output_files.h, adopt_pending_output). Returns 0 with
// the descriptor in *fd; the root's error, or kErrorPathNotFound when no root is set;
// kErrorNotSupported where the file system has no unnamed files; or the host's error number.
[[nodiscard]] APIRET open_unnamed_in_root(int* fd);

struct PlacedName {
  int directory;         // an O_PATH descriptor of the directory, the caller's to close
  dev_t device;          // the file system that holds the directory
  char name[kNameSize];  // the last component, spelled as that directory has it
  bool exists;           // something stands at name
  struct stat st;        // what stands there, a link not followed (when exists)
  uint32_t depth;        // directories between the write root and `directory` by name (0 when
                         // the name lies in the root itself or is not beneath it)
};

// How a walk beneath the root treats a symbolic link on the way to the last component.
enum class LinksOnTheWay : unsigned char {
  kFollowBeneath,  // followed while it stays beneath the root (see the notes above)
  kRefused,        // never followed: the directory is reached through real directories alone
};

// Opens the directory that holds the last component of dos_path and spells that component there.
// Returns 0, kErrorAccessDenied for a path with no last component (a drive's root) or a walk that
// would leave the root, kErrorPathNotFound for a directory on the way that is missing or no
// directory, kErrorLinkOnTheWay (with kRefused, beneath the root) for a symbolic link on the way,
// or another host error number.
[[nodiscard]] APIRET place_name(const char* dos_path, PlacedName* out,
                                LinksOnTheWay links = LinksOnTheWay::kFollowBeneath);
// Checks that the directory of a name placed beneath the write root lies at least as many
// directories below the root on the disk as by name: a link on the way to a directory nearer the
// root (a sibling's "sub/up -> .." and then "sub/up/name") fails with kErrorAccessDenied, as does
// any walk that would leave the root. A new link's ".." steps, which the name's depth bounds,
// then cannot climb out of the root. 0 when it holds (always for a depth of 0), or the host's
// error number when a step cannot be taken.
[[nodiscard]] APIRET check_depth_on_disk(const PlacedName& placed);
// Tells the platform that the run has just made the directory that the last place_name placed:
// its index (folded_names.h) starts empty, without reading it.
void note_new_directory(const PlacedName& placed);
// Whether dos_path names a directory that the run knows to be there without asking the host: the
// write root, a directory that holds it by name, or one on the way to the directory placed in
// last (the same spelling). DosMkDir answers such a path as for any existing directory.
[[nodiscard]] bool is_known_directory(const char* dos_path);
// The file system of the write root, where open_unnamed_in_root makes its files; false when no
// root is open.
[[nodiscard]] bool write_root_device(dev_t* device);

}  // namespace platform
