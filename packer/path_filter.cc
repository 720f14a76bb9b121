/*
 * Decides which paths are stored and splits lists of paths. Patterns are normalised as they are
 * added, and keeps_directory and keeps_file then put them to matches_any, which tries a path's
 * leading parts one by one through matches_one. split_path_list stands apart and shares no state
 * with the filter.
 */
#include "packer/path_filter.h"

#include <fnmatch.h>

namespace packer {

namespace {

// Repeated prefixes and slashes go too: "././doc//" becomes "doc". The size test leaves a lone "/"
// as it is, not empty.
std::string normal_pattern(std::string_view pattern) {
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
  return std::string(pattern);
}

bool matches_one(const std::string& pattern, const std::string& path) {
  if (pattern.find('/') != std::string::npos) {
    // FNM_PATHNAME keeps '*' and '?' from matching a '/'.
    return fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
  }
  size_t slash = path.rfind('/');
  const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  return fnmatch(pattern.c_str(), name, 0) == 0;
}

// Whether a pattern matches the path or a directory on its way: each prefix that ends at a
// component boundary is tried.
bool matches_any(const std::vector<std::string>& patterns, std::string_view relative) {
  if (patterns.empty()) return false;
  std::string prefix;
  size_t start = 0;
  // The prefix grows from the path's start: "a/b" is tried as "a", then as "a/b", after which
  // start is 4, past the size 3, and the loop ends.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    prefix.assign(relative.substr(0, end));
    for (const std::string& pattern : patterns) {
      if (matches_one(pattern, prefix)) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

void PathFilter::exclude(std::string_view pattern) { excludes_.push_back(normal_pattern(pattern)); }

void PathFilter::include(std::string_view pattern) { includes_.push_back(normal_pattern(pattern)); }

bool PathFilter::keeps_directory(std::string_view relative) const {
  return !matches_any(excludes_, relative);
}

bool PathFilter::keeps_file(std::string_view relative) const {
  // Excludes come first, so an include cannot bring back an excluded file.
  if (matches_any(excludes_, relative)) return false;
  return includes_.empty() || matches_any(includes_, relative);
}

std::vector<std::string> split_path_list(std::string_view text, bool nul_separated) {
  const char separator = nul_separated ? '\0' : '\n';
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace packer
