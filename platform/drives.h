// The platform's run state: the drive table, each drive's current directory, the program's own
// file, and the resolution of DOS paths to host paths.
//
// Drives are numbered 0 (A) to 25 (Z) here; the Dos* calls add 1. A mapped drive's root is a
// canonical host directory (no symbolic links, no "." or "..", no trailing slash except for "/"),
// so that "is this host path on that drive" is a comparison of text. A current directory is
// kept in host form relative to its root ("srv/out", empty at the root); the calls that report
// it turn '/' into '\'.
#pragma once

#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "platform/error_numbers.h"

namespace platform {

inline constexpr int kDriveCount = 26;  // A to Z
inline constexpr int kDriveC = 2;
// Every host path the platform forms or keeps; PATH_MAX is also what realpath writes.
inline constexpr size_t kHostPathSize = PATH_MAX;

// ---- The drive table ----------------------------------------------------------------------

// Unmaps every drive, makes C: current and forgets the own path.
void reset_drives();
// Maps drive (0 = A) to host_root, which must already be canonical; false when it does not fit.
bool map_drive(int drive, const char* host_root);
void unmap_drive(int drive);

// Why a WQ4SFX_DRIVES text was refused. Entries are `LETTER=HOSTDIR`, separated by ';'.
enum class DriveTableResult : uint8_t {
  kOk,
  kMalformedEntry,   // not one ASCII letter, '=', then the rest of the entry
  kNoSuchDirectory,  // HOSTDIR (or a directory on the way to it) does not exist
  kNotADirectory,    // HOSTDIR names something other than a directory
  kNameTooLong,      // HOSTDIR, or its canonical form, does not fit a host path buffer
  kUnusable,         // the host refused to resolve HOSTDIR for another reason (error_number)
};
struct DriveTableProblem {
  const char* entry;    // the refused entry, inside the table text
  size_t entry_length;  // its length: the entry is not NUL-terminated
  int error_number;     // errno for kUnusable, else 0
};
// Applies a drive table to the current mapping, entry by entry, left to right: `X=DIR` maps X:
// (a later entry for the same letter wins), `X=` unmaps it. Empty entries (";;", a leading or
// trailing ';') are skipped. Nothing is printed; on failure *problem says which entry and why.
[[nodiscard]] DriveTableResult apply_drive_table(const char* table, DriveTableProblem* problem);

// Sets the current drive and the current directories from the host's working directory
// (canonical, or null when unknown). The current drive is the mapped drive whose root holds it
// most specifically (the longest root); every drive whose root holds it starts there, every other
// drive at its root. When no drive holds it, the current drive is C:, or the lowest mapped letter
// when C: is unmapped. Ties between equal roots go the same way: C: first, then A:, B:, D:, ...
// With null every mapped drive's current directory is unknown: relative paths on it resolve to
// kErrorPathNotFound until a change of directory sets it.
void set_start_directories(const char* host_cwd);

// ---- Questions about the table ------------------------------------------------------------

bool drive_mapped(int drive);
// The root of a mapped drive.
const char* drive_root(int drive);
// A mapped drive's current directory, in host form relative to its root.
const char* drive_current(int drive);
// False while a mapped drive's current directory is unknown (see set_start_directories).
bool drive_current_known(int drive);
// The current drive (0 = A). When no drive is mapped it stays C:, which then is unmapped.
int current_drive();
// Bit n set for each mapped drive n.
uint32_t drive_bitmap();
// Sets a mapped drive's current directory (host form, relative to its root); false when it
// does not fit.
bool set_drive_current(int drive, const char* relative);

// The DOS form (`C:\home\u\setup`, `D:\` at a root) of a canonical host path on the drive whose
// root holds it most specifically; false when no drive holds it or the form does not fit size.
bool dos_form_of_host_path(const char* host_path, char* out, size_t size);

// ---- The program's own file ---------------------------------------------------------------

// Records the own file: its host path and the text that stands for it (its DOS form, or the host
// path when no drive holds it). False when either does not fit.
bool set_own_path(const char* host_path, const char* text);
const char* own_host_path();  // empty when unknown
const char* own_path_text();  // empty when unknown

// ---- Path resolution ----------------------------------------------------------------------

// A DOS path resolved to a host path. host[0, root_length) is the drive's root, except that for
// the root "/" root_length is 0; what follows is '/' and the components, in their on-disk
// spelling where an entry exists. host[0, parent_length) names the directory that holds the
// last component ("" standing for "/"), or the drive's root when there are no components.
struct ResolvedPath {
  int drive;                 // 0 = A
  char host[kHostPathSize];  // NUL-terminated host path
  size_t root_length;        // see above
  size_t parent_length;      // see above
};

// Resolves a DOS path: an optional `X:` prefix (else the current drive); components separated
// by '\' or '/'; rooted when it starts with a separator, else relative to the drive's current
// directory; "." dropped, ".." removing the previous component by name (and nothing at the
// root), empty components skipped; a relative path on a drive whose current directory is unknown
// gives kErrorPathNotFound. Each component is looked up in its directory: an entry of
// that exact name, else the first entry in byte order whose name equals it with a to z folded,
// else the component as written. Returns 0, kErrorInvalidDrive, or kErrorFilenameExceedRange
// when the host path would not fit.
[[nodiscard]] APIRET resolve_path(const char* dos_path, ResolvedPath* out);
// The same by name alone: every component as written, nothing looked up on the host and no check
// of where links lead. For deciding where a path lies, not for opening it.
[[nodiscard]] APIRET resolve_path_by_name(const char* dos_path, ResolvedPath* out);

// The part of a resolved host path below the drive's root, without a leading '/' ("" at the root).
const char* relative_part(const ResolvedPath& path);

}  // namespace platform
