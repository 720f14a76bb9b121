#include "extract/patterns.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_rules.h"
#include "core/run_state.h"
#include "core/shown_text.h"
#include "platform/letter_case.h"

namespace {

// Whether a pattern character other than '*' and '?' takes the name character: letters a to z
// without regard to case, a forward slash for the archive's backslash, every other byte itself.
bool takes(char pattern, char name) {
  return fold_letter(pattern) == fold_letter(name) || (pattern == '/' && name == '\\');
}

// Whether the pattern is matched against the relative part rather than the own name.
bool names_directories(const char* pattern) {
  return std::strchr(pattern, '\\') != nullptr || std::strchr(pattern, '/') != nullptr;
}

}  // namespace

// Matching keeps one backtracking point, the most recent star: when the text after it fails,
// the star takes one more character and the text is tried again. An earlier star never needs to
// take more, because anything it could take the later star can take as well; that keeps the
// work to one pass per name position. A run of stars acts as one star, except at the end of the
// pattern, where a run of two or more needs a character (see the header).
int match_pattern(const char* pattern, const char* name) {
  const char* p = pattern;
  const char* n = name;
  const char* resume_p = nullptr;  // the pattern just after the last star
  const char* resume_n = nullptr;  // where the text after that star is being tried
  for (;;) {
    if (*p == '*') {
      const char* run = p;
      while (*p == '*') ++p;
      if (*p == '\0') return (p - run == 1 || *n != '\0') ? 0 : 1;
      resume_p = p;
      resume_n = n;
      continue;
    }
    if (*p == '\0' && *n == '\0') return 0;
    if (*n != '\0' && (*p == '?' || (*p != '\0' && takes(*p, *n)))) {
      ++p;
      ++n;
      continue;
    }
    if (resume_p == nullptr || *resume_n == '\0') return 1;
    ++resume_n;
    p = resume_p;
    n = resume_n;
  }
}

bool is_selected(const char* stored_name) {
  if (run_state.selection_list[0] == nullptr) return true;
  const char* relative = stored_name + relative_part_offset(stored_name, std::strlen(stored_name));
  const char* backslash = std::strrchr(relative, '\\');
  const char* own_name = backslash ? backslash + 1 : relative;
  // Every pattern is tried, so that each one that matches is marked.
  bool selected = false;
  for (size_t i = 0; run_state.selection_list[i] != nullptr; ++i) {
    const char* pattern = run_state.selection_list[i];
    const char* subject = names_directories(pattern) ? relative : own_name;
    if (match_pattern(pattern, subject) == 0) {
      run_state.pattern_matched[i] = true;
      selected = true;
    }
  }
  return selected;
}

void report_unmatched_patterns() {
  size_t unmatched = 0;
  for (size_t i = 0; run_state.selection_list[i] != nullptr; ++i) {
    if (!run_state.pattern_matched[i]) ++unmatched;
  }
  if (unmatched == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "No entry matched the %s", unmatched == 1 ? "pattern" : "patterns");
  const char* separator = " ";
  for (size_t i = 0; run_state.selection_list[i] != nullptr; ++i) {
    if (run_state.pattern_matched[i]) continue;
    std::fprintf(stderr, "%s'", separator);
    print_shown(stderr, run_state.selection_list[i]);
    std::fputc('\'', stderr);
    separator = ", ";
  }
  std::fprintf(stderr, ".\n");
}
