// Which paths below a source create stores: --exclude and --include patterns, and the list of
// paths that --files-from reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace packer {

// Shell-style patterns (*, ?, [...], as fnmatch reads them) matched against a path below a
// source, written with '/' ("docs/intro.txt"). A pattern without '/' matches any one component
// ("*.o", ".git"); a pattern with '/' matches the path from the source down, '*' staying within
// one component ("docs/*.txt"). A leading "./" and a trailing '/' of a pattern are dropped. A
// pattern matches a path when it matches the path or one of the directories on its way, so
// naming a directory names its whole tree.
class PathFilter {
 public:
  void exclude(std::string_view pattern);
  void include(std::string_view pattern);

  // A directory is entered unless an --exclude pattern matches it.
  [[nodiscard]] bool keeps_directory(std::string_view relative) const;
  // A file is stored unless an --exclude pattern matches it, and, when there are --include
  // patterns, only if one of them matches it.
  [[nodiscard]] bool keeps_file(std::string_view relative) const;

 private:
  std::vector<std::string> excludes_;
  std::vector<std::string> includes_;
};

// The paths of a --files-from text: one a line ('\n'; a '\r' before it is kept as part of the
// name), or NUL-separated when nul_separated (find -print0). Empty entries are skipped.
std::vector<std::string> split_path_list(std::string_view text, bool nul_separated);

}  // namespace packer
