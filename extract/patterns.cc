#include "extract/patterns.h"

#include <cstring>

#include "core/run_state.h"
#include "platform/letter_case.h"

namespace {}  // namespace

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
    if (*n != '\0' && (*p == '?' || (*p != '\0' && fold_letter(*p) == fold_letter(*n)))) {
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

int is_selected(const char* stored_name) {
  if (run_state.selection_list[0] == nullptr) return 0;
  const char* slash = std::strrchr(stored_name, '/');
  const char* relative = slash ? slash + 1 : stored_name;
  const char* backslash = std::strrchr(relative, '\\');
  const char* own_name = backslash ? backslash + 1 : relative;
  for (size_t i = 0; run_state.selection_list[i] != nullptr; ++i) {
    const char* pattern = run_state.selection_list[i];
    const char* subject = std::strchr(pattern, '\\') ? relative : own_name;
    if (match_pattern(pattern, subject) == 0) return 0;
  }
  return 1;
}
