// The matching rules of selection patterns written out the obvious way: the reference that the
// stub's one-pass matcher must agree with, in the unit tests and in the patterns fuzz target.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace wq_test {

// Plain recursion, one try per name position for each star; every (pattern, name) position's
// answer is kept, so that many stars cost no more than the product of the lengths times the
// name's length. Letters a to z match A to Z, and a slash in the pattern matches a backslash;
// no other byte is folded.
class ReferenceMatcher {
 public:
  ReferenceMatcher(std::string_view pattern, std::string_view name)
      : pattern_(pattern),
        name_(name),
        known_((pattern.size() + 1) * (name.size() + 1), kUnknown) {}

  bool matches() { return match(0, 0); }

 private:
  static constexpr signed char kUnknown = -1;

  static char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

  bool match(size_t p, size_t n) {
    signed char& known = known_[p * (name_.size() + 1) + n];
    if (known == kUnknown) known = try_match(p, n) ? 1 : 0;
    return known == 1;
  }

  bool try_match(size_t p, size_t n) {
    for (;;) {
      if (p == pattern_.size() && n == name_.size()) return true;
      if (p < pattern_.size() && pattern_[p] == '*') {
        ++p;
        // A star at the very end matches whatever is left; any other needs the rest of the
        // pattern to begin at a name character.
        if (p == pattern_.size()) return true;
        for (; n < name_.size(); ++n) {
          if (match(p, n)) return true;
        }
        return false;
      }
      if (p == pattern_.size() || n == name_.size()) return false;
      const bool slash_for_backslash = pattern_[p] == '/' && name_[n] == '\\';
      if (pattern_[p] != '?' && fold(pattern_[p]) != fold(name_[n]) && !slash_for_backslash) {
        return false;
      }
      ++p;
      ++n;
    }
  }

  std::string_view pattern_;
  std::string_view name_;
  std::vector<signed char> known_;
};

// Whether the name matches the pattern by the reference rules.
inline bool reference_match(std::string_view pattern, std::string_view name) {
  return ReferenceMatcher(pattern, name).matches();
}

}  // namespace wq_test
