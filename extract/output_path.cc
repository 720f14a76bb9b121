/*
 * Builds an output path by copying the target into a fixed buffer and appending the part of the
 * stored name that the directory options select. The target must already end in its separator,
 * since none is inserted.
 */
#include "extract/output_path.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_rules.h"
#include "core/run_state.h"
#include "core/shown_text.h"

namespace {

// Replaces the name's last forward slash by a backslash.
void slash_to_backslash(char* name) {
  // Only the last one changes: \base\dirs/rel\path becomes \base\dirs\rel\path.
  char* slash = std::strrchr(name, '/');
  if (slash != nullptr) *slash = '\\';
}

}  // namespace

bool form_output_path(const char* target, char* name, char (&out)[kOutputPathSize]) {
  size_t target_length = strnlen(target, kOutputPathSize);
  // A result of 256 means no NUL was found in that range; 255 is the longest target whose NUL
  // still fits.
  if (target_length >= kOutputPathSize) return false;
  std::memcpy(out, target, target_length + 1);
  const char* tail;
  if ((run_state.options & OPT_DIRS) && (run_state.options & OPT_ABSOLUTE)) {
    // Keeps the drive root alone: "C:\out\" becomes "C:\", while a target of three characters or
    // fewer stays whole.
    if (target_length > 3) out[3] = '\0';
    slash_to_backslash(name);
    // The root already ends in a backslash, so a leading one in the name is dropped to avoid
    // doubling it.
    tail = name[0] == '\\' ? name + 1 : name;
  } else if (run_state.options & OPT_DIRS) {
    tail = name + relative_part_offset(name, std::strlen(name));
  } else {
    slash_to_backslash(name);
    // The slash was rewritten first, so "dirs/file" yields "file" here too.
    const char* backslash = std::strrchr(name, '\\');
    tail = backslash ? backslash + 1 : name;
  }
  size_t used = std::strlen(out);
  size_t more = std::strlen(tail);
  // Leaves room for the NUL: after a 7-character target a tail of 248 fits, one of 249 is refused.
  // The name may have been rewritten by then.
  if (used + more >= kOutputPathSize) return false;
  std::memcpy(out + used, tail, more + 1);
  return true;
}

void print_exploding_line(const char* output_path) {
  if (run_state.options & OPT_QUIET) return;
  std::printf("Exploding: ");
  print_shown(output_path);
  std::printf("\n");
}

void print_testing_line(const char* output_path) {
  if (run_state.options & OPT_QUIET) return;
  std::printf("Testing:   ");
  print_shown(output_path);
  std::printf("\n");
}

void print_kept_line(const char* output_path) {
  std::printf("Kept:      ");
  print_shown(output_path);
  std::printf(" (it exists)\n");
}
