// The drive table, the current directories, the own path and DOS path resolution.
#include "platform/drives.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/folded_names.h"
#include "platform/host.h"
#include "platform/letter_case.h"

namespace platform {
namespace {

struct Drive {
  bool mapped;                  // the drive has a root
  size_t root_length;           // strlen(root)
  char root[kHostPathSize];     // canonical host directory
  char current[kHostPathSize];  // current directory, host form relative to root
  bool current_unknown;         // the host's working directory could not be read at start-up
};

struct PlatformState {
  Drive drives[kDriveCount];     // A to Z
  int current;                   // the current drive, 0 = A
  char own_host[kHostPathSize];  // the program's own file as a host path; empty when unknown
  char own_text[kHostPathSize];  // the text that names it: DOS form, or own_host
};

PlatformState state;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies text into a buffer of size bytes; false (and the buffer untouched) when it does not fit.
bool copy_text(char* out, size_t size, const char* text) {
  const size_t length = strlen(text);
  if (length + 1 > size) return false;
  memcpy(out, text, length + 1);
  return true;
}

// The drive preferred at each rank when several qualify equally: C:, then A:, B:, D:, ... Z:.
int drive_at_rank(int rank) {
  if (rank == 0) return kDriveC;
  return rank <= kDriveC ? rank - 1 : rank;
}

// Whether a mapped drive's root holds a canonical host path; *below is then the part below the
// root, without a leading '/'.
bool root_holds(const Drive& drive, const char* path, const char** below) {
  if (drive.root_length == 1) {  // "/"
    if (path[0] != '/') return false;
    *below = path + 1;
    return true;
  }
  if (strncmp(path, drive.root, drive.root_length) != 0) return false;
  const char next = path[drive.root_length];
  if (next != '\0' && next != '/') return false;
  *below = path + drive.root_length + (next == '/' ? 1 : 0);
  return true;
}

// The drive whose root holds a canonical host path most specifically, or -1.
int drive_holding(const char* path, const char** below) {
  int best = -1;
  size_t best_length = 0;
  for (int rank = 0; rank < kDriveCount; ++rank) {
    const int drive = drive_at_rank(rank);
    const Drive& candidate = state.drives[drive];
    const char* part = nullptr;
    if (!candidate.mapped || !root_holds(candidate, path, &part)) continue;
    if (candidate.root_length > best_length) {
      best = drive;
      best_length = candidate.root_length;
      *below = part;
    }
  }
  return best;
}

// One `LETTER=HOSTDIR` entry (length bytes at entry, not NUL-terminated).
DriveTableResult apply_entry(const char* entry, size_t length, DriveTableProblem* problem) {
  problem->entry = entry;
  problem->entry_length = length;
  problem->error_number = 0;
  if (length < 2 || drive_number_of(entry[0]) == 0 || entry[1] != '=') {
    return DriveTableResult::kMalformedEntry;
  }
  const int drive = drive_number_of(entry[0]) - 1;
  const size_t dir_length = length - 2;
  if (dir_length == 0) {
    unmap_drive(drive);
    return DriveTableResult::kOk;
  }
  char written[kHostPathSize];
  if (dir_length + 1 > sizeof written) return DriveTableResult::kNameTooLong;
  memcpy(written, entry + 2, dir_length);
  written[dir_length] = '\0';

  char canonical[kHostPathSize];
  if (host.realpath(written, canonical) == nullptr) {
    const int error_number = errno;
    switch (error_number) {
      case ENOENT:
      case ENOTDIR:
        return DriveTableResult::kNoSuchDirectory;
      case ENAMETOOLONG:
        return DriveTableResult::kNameTooLong;
      default:
        problem->error_number = error_number;
        return DriveTableResult::kUnusable;
    }
  }
  struct stat st;
  if (host.stat(canonical, &st) != 0) {
    problem->error_number = errno;
    return DriveTableResult::kUnusable;
  }
  if (!S_ISDIR(st.st_mode)) return DriveTableResult::kNotADirectory;
  if (!map_drive(drive, canonical)) return DriveTableResult::kNameTooLong;
  return DriveTableResult::kOk;
}

// path[0, dir_length) is a directory ("" for "/") and path + dir_length + 1 a name of n bytes
// with no entry of that exact spelling. Replaces the name by the first entry in byte order
// that equals it with a to z folded, if there is one.
void match_folded(char* path, size_t dir_length, size_t n) {
  char* name = path + dir_length + 1;
  if (!has_ascii_letter(name, n)) return;  // folding could match nothing else
  path[dir_length] = '\0';
  const int listing = resumed([&] {
    return host.open(dir_length == 0 ? "/" : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  });
  path[dir_length] = '/';
  if (listing < 0) return;
  (void)scan_for_folded(listing, name, n, name);
}

// Appends '/' and one component (n bytes) to path[0, *length), spelled as on disk when look_up
// is set, else as written.
APIRET append_component(char* path, size_t* length, const char* component, size_t n, bool look_up) {
  if (*length + 1 + n + 1 > kHostPathSize) return kErrorFilenameExceedRange;
  path[*length] = '/';
  memcpy(path + *length + 1, component, n);
  path[*length + 1 + n] = '\0';
  struct stat st;
  if (look_up && host.lstat(path, &st) != 0) match_folded(path, *length, n);
  *length += 1 + n;
  return 0;
}

// The position of the last '/' in path[base, length), or length when there is none.
size_t last_separator(const char* path, size_t base, size_t length) {
  for (size_t i = length; i > base; --i) {
    if (path[i - 1] == '/') return i - 1;
  }
  return length;
}

}  // namespace

void reset_drives() {
  for (Drive& drive : state.drives) {
    drive.mapped = false;
    drive.root_length = 0;
    drive.root[0] = '\0';
    drive.current[0] = '\0';
    drive.current_unknown = false;
  }
  state.current = kDriveC;
  state.own_host[0] = '\0';
  state.own_text[0] = '\0';
}

bool map_drive(int drive, const char* host_root) {
  Drive& slot = state.drives[drive];
  if (!copy_text(slot.root, sizeof slot.root, host_root)) return false;
  slot.mapped = true;
  slot.root_length = strlen(slot.root);
  slot.current[0] = '\0';
  slot.current_unknown = false;
  return true;
}

void unmap_drive(int drive) {
  Drive& slot = state.drives[drive];
  slot.mapped = false;
  slot.root_length = 0;
  slot.root[0] = '\0';
  slot.current[0] = '\0';
  slot.current_unknown = false;
}

DriveTableResult apply_drive_table(const char* table, DriveTableProblem* problem) {
  *problem = DriveTableProblem{nullptr, 0, 0};
  const char* entry = table;
  while (*entry != '\0') {
    const char* end = strchr(entry, ';');
    if (end == nullptr) end = entry + strlen(entry);
    const size_t length = static_cast<size_t>(end - entry);
    if (length > 0) {
      const DriveTableResult result = apply_entry(entry, length, problem);
      if (result != DriveTableResult::kOk) return result;
    }
    entry = *end == ';' ? end + 1 : end;
  }
  return DriveTableResult::kOk;
}

void set_start_directories(const char* host_cwd) {
  int chosen = -1;
  if (host_cwd != nullptr && host_cwd[0] == '/') {
    for (Drive& drive : state.drives) {
      const char* below = nullptr;
      if (drive.mapped && root_holds(drive, host_cwd, &below)) {
        // below is shorter than host_cwd, which fitted a host path buffer.
        copy_text(drive.current, sizeof drive.current, below);
      }
    }
    const char* below = nullptr;
    chosen = drive_holding(host_cwd, &below);
  } else {
    // Which drive holds an unreadable working directory, and where, nobody can say: every
    // drive's current directory is unknown until a change of directory names one.
    for (Drive& drive : state.drives) drive.current_unknown = drive.mapped;
  }
  for (int rank = 0; chosen < 0 && rank < kDriveCount; ++rank) {
    if (state.drives[drive_at_rank(rank)].mapped) chosen = drive_at_rank(rank);
  }
  state.current = chosen < 0 ? kDriveC : chosen;
}

bool drive_mapped(int drive) {
  return drive >= 0 && drive < kDriveCount && state.drives[drive].mapped;
}

const char* drive_root(int drive) { return state.drives[drive].root; }

const char* drive_current(int drive) { return state.drives[drive].current; }

bool drive_current_known(int drive) { return !state.drives[drive].current_unknown; }

int current_drive() { return state.current; }

uint32_t drive_bitmap() {
  uint32_t bits = 0;
  for (int drive = 0; drive < kDriveCount; ++drive) {
    if (state.drives[drive].mapped) bits |= uint32_t{1} << drive;
  }
  return bits;
}

bool set_drive_current(int drive, const char* relative) {
  Drive& slot = state.drives[drive];
  if (!copy_text(slot.current, sizeof slot.current, relative)) return false;
  slot.current_unknown = false;
  return true;
}

bool dos_form_of_host_path(const char* host_path, char* out, size_t size) {
  const char* below = nullptr;
  const int drive = drive_holding(host_path, &below);
  if (drive < 0) return false;
  const size_t length = strlen(below);
  if (3 + length + 1 > size) return false;
  out[0] = drive_letter_of(static_cast<uint16_t>(drive + 1));
  out[1] = ':';
  out[2] = '\\';
  for (size_t i = 0; i <= length; ++i) out[3 + i] = below[i] == '/' ? '\\' : below[i];
  return true;
}

bool set_own_path(const char* host_path, const char* text) {
  if (!copy_text(state.own_host, sizeof state.own_host, host_path) ||
      !copy_text(state.own_text, sizeof state.own_text, text)) {
    state.own_host[0] = '\0';
    state.own_text[0] = '\0';
    return false;
  }
  return true;
}

const char* own_host_path() { return state.own_host; }

const char* own_path_text() { return state.own_text; }

// Names are resolved within the drive, but a symbolic link on the way is the host's: it may lead
// out of the root. The deepest part of the path that exists must therefore lie, links followed,
// inside the root; what does not exist yet will be made inside whatever holds it.
bool stays_inside_root(const char* path, size_t length, const Drive& slot) {
  char probe[kHostPathSize];
  char real[kHostPathSize];
  memcpy(probe, path, length);
  probe[length] = '\0';
  size_t base = slot.root_length;
  for (;;) {
    if (host.realpath(probe, real) != nullptr) {
      return strncmp(real, slot.root, base) == 0 && (real[base] == '\0' || real[base] == '/');
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (length <= base) return true;
    length = last_separator(probe, base, length);
    probe[length] = '\0';
  }
}

namespace {

APIRET resolve(const char* dos_path, ResolvedPath* out, bool look_up) {
  const char* rest = dos_path;
  int drive = state.current;
  if (rest[0] != '\0' && rest[1] == ':') {
    if (drive_number_of(rest[0]) == 0) return kErrorInvalidDrive;
    drive = drive_number_of(rest[0]) - 1;
    rest += 2;
  }
  if (!drive_mapped(drive)) return kErrorInvalidDrive;
  const Drive& slot = state.drives[drive];

  // The root "/" contributes no text of its own: the components bring their '/'.
  char* path = out->host;
  const size_t base = slot.root_length == 1 ? 0 : slot.root_length;
  memcpy(path, slot.root, base);
  path[base] = '\0';
  size_t length = base;
  out->drive = drive;
  out->root_length = base;

  if (!is_separator(rest[0]) && slot.current_unknown) return kErrorPathNotFound;
  if (!is_separator(rest[0]) && slot.current[0] != '\0') {
    // The current directory was spelled as on disk when it was recorded.
    const size_t current_length = strlen(slot.current);
    if (length + 1 + current_length + 1 > kHostPathSize) return kErrorFilenameExceedRange;
    path[length] = '/';
    memcpy(path + length + 1, slot.current, current_length + 1);
    length += 1 + current_length;
  }

  while (*rest != '\0') {
    if (is_separator(*rest)) {
      ++rest;
      continue;
    }
    const char* component = rest;
    while (*rest != '\0' && !is_separator(*rest)) ++rest;
    const size_t n = static_cast<size_t>(rest - component);
    if (n == 1 && component[0] == '.') continue;
    if (n == 2 && component[0] == '.' && component[1] == '.') {
      // By name: the previous component goes, whatever the host would make of "..". At the
      // root there is nothing to remove.
      if (length > base) length = last_separator(path, base, length);
      path[length] = '\0';
      continue;
    }
    const APIRET result = append_component(path, &length, component, n, look_up);
    if (result != 0) return result;
  }

  out->parent_length = length > base ? last_separator(path, base, length) : length;
  if (look_up && base != 0 && !stays_inside_root(path, length, slot)) return kErrorAccessDenied;
  if (length == 0) {  // the root "/" itself
    path[0] = '/';
    path[1] = '\0';
  }
  return 0;
}

}  // namespace

APIRET resolve_path(const char* dos_path, ResolvedPath* out) {
  return resolve(dos_path, out, true);
}

APIRET resolve_path_by_name(const char* dos_path, ResolvedPath* out) {
  return resolve(dos_path, out, false);
}

const char* relative_part(const ResolvedPath& path) {
  const char* below = path.host + path.root_length;
  return *below == '/' ? below + 1 : below;
}

}  // namespace platform
