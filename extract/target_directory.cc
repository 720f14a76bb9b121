#include "extract/target_directory.h"

#include <cstdint>
#include <cstring>

#include "core/fatal.h"
#include "core/run_state.h"
#include "platform/doscalls.h"
#include "platform/letter_case.h"

namespace {

// The remembered current directory of the forward-slash case: a drive-letter form.
constexpr size_t kRememberedDirectorySize = 256;
// make_directories' buffers: a copy of the path and the growing prefix.
constexpr size_t kDirectoryWorkSize = 1024;

// Appends text to the NUL-terminated buffer (size bytes); false when it does not fit.
bool append(char* buffer, size_t size, const char* text) {
  size_t used = std::strlen(buffer);
  size_t more = std::strlen(text);
  if (used + more >= size) return false;
  std::memcpy(buffer + used, text, more + 1);
  return true;
}

// The drive-letter form of a drive's current directory (C:\WORK, or C:\ at the root), within
// size bytes. False when the drive's directory does not fit or is unknown; a drive that answers
// nothing else gives its letter, colon and backslash alone.
bool current_directory_form(uint16_t drive, char* out, size_t size) {
  if (drive == 0) return false;
  out[0] = drive_letter_of(drive);
  out[1] = ':';
  out[2] = '\\';
  out[3] = '\0';
  uint16_t room = static_cast<uint16_t>(size - 3);
  APIRET rc = DosQCurDir(drive, out + 3, &room);
  if (rc == kErrorBufferOverflow || rc == kErrorPathNotFound) return false;
  if (rc != 0) out[3] = '\0';
  return true;
}

// The current directory of a drive, as DosQCurDir answers it; a character that names no drive
// answers as a drive that does not exist.
APIRET query_current_directory(uint16_t drive, char* buffer, uint16_t* room) {
  if (drive == 0) return kErrorInvalidDrive;
  return DosQCurDir(drive, buffer, room);
}

}  // namespace

bool make_absolute(const char* argument, char* out) {
  char work[kAbsolutePathSize];
  const char* remainder;
  if (argument[0] != '\0' && argument[1] == ':') {
    work[0] = argument[0];
    work[1] = ':';
    remainder = argument + 2;
  } else {
    uint16_t drive = 0;
    uint32_t map = 0;
    DosQCurDisk(&drive, &map);
    work[0] = drive_letter_of(drive);
    work[1] = ':';
    remainder = argument;
  }
  work[2] = '\0';
  out[0] = '\0';
  if (remainder[0] == '\\' || remainder[0] == '/') {
    if (!append(work, sizeof work, remainder)) return false;
  } else {
    append(work, sizeof work, "\\");
    uint16_t drive = drive_number_of(work[0]);
    uint16_t room = static_cast<uint16_t>(sizeof work - std::strlen(work));
    // A drive that answers nothing (not mapped) inserts nothing: Q:dest gives Q:\\dest. A current
    // directory too long for the room left, or unknown because the working directory could not
    // be read, cannot give a true absolute form.
    APIRET rc = query_current_directory(drive, work + 3, &room);
    if (rc == kErrorBufferOverflow || rc == kErrorPathNotFound) return false;
    if (rc != 0) work[3] = '\0';
    if (!append(work, sizeof work, "\\") || !append(work, sizeof work, remainder)) return false;
  }
  std::memcpy(out, work, std::strlen(work) + 1);
  return true;
}

void set_target_directory(const char* argument, char* target) {
  if (!make_absolute(argument, target)) fatal_message(kMsgInvalidTarget, argument);
  if (std::strchr(target, '\\') == nullptr) {
    // Only a drive and forward slashes (D:/inst): enter the directory, creating it when needed,
    // and take its name as the platform keeps it. The drive is the target's own, so the form
    // read back names the target even when it is not on the current drive; that drive's
    // current directory is put back afterwards.
    uint16_t drive = drive_number_of(target[0]);
    char remembered[kRememberedDirectorySize];
    bool have_remembered = current_directory_form(drive, remembered, sizeof remembered);
    if (DosChDir(target, 0) != 0) {
      make_directories(target);
      if (DosChDir(target, 0) != 0) fatal_message(kMsgInvalidTarget, target);
    }
    char entered[kAbsolutePathSize];
    if (!current_directory_form(drive, entered, sizeof entered)) {
      fatal_message(kMsgInvalidTarget, target);
    }
    std::memcpy(target, entered, std::strlen(entered) + 1);
    if (have_remembered) (void)DosChDir(remembered, 0);
  }
  size_t length = std::strlen(target);
  if (length == 0 || target[length - 1] != '\\') {
    target[length] = '\\';
    target[length + 1] = '\0';
  }
  make_directories(target);
}

void make_directories(const char* path) {
  char copy[kDirectoryWorkSize];
  char prefix[kDirectoryWorkSize];
  size_t length = strnlen(path, sizeof copy - 1);
  std::memcpy(copy, path, length);
  copy[length] = '\0';
  prefix[0] = '\0';
  char* last = std::strrchr(copy, '\\');
  if (last != nullptr) *last = '\0';
  // Prefix and copy have the same size, and the prefix never grows past the copy's length plus
  // one separator, so the appends below always fit.
  char* component = copy;
  // A leading "X:" before a backslash (or the file's own name) stands for the drive's root, which
  // is there and is not made: as a path of its own ("X:") it would name the drive's current
  // directory instead.
  if (component[0] != '\0' && component[1] == ':' &&
      (component[2] == '\\' || component[2] == '\0')) {
    prefix[0] = component[0];
    prefix[1] = ':';
    prefix[2] = '\\';
    prefix[3] = '\0';
    component += 2;
  }
  for (;;) {
    while (*component == '\\') ++component;
    if (*component == '\0') break;
    char* end = std::strchr(component, '\\');
    if (end != nullptr) *end = '\0';
    if (append(prefix, sizeof prefix, component)) {
      (void)DosMkDir(prefix, 0);
      append(prefix, sizeof prefix, "\\");
    }
    if (end == nullptr) break;
    component = end + 1;
  }
}
