/*
 * Checks PathFilter with excludes alone and with includes added, then split_path_list with both
 * separators.
 */
#include "packer/path_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace packer {
namespace {

TEST(PathFilter, PatternsMatchComponentsOrPathsAndCoverWhatIsBelow) {
  PathFilter filter;
  filter.exclude("*.o");
  filter.exclude("./doc/*.tmp");
  filter.exclude("cache/");
  struct Case {
    const char* path;
    bool directory;
    bool kept;
  };
  // "doc/sub/x.tmp" is kept because '*' does not cross the '/' after "sub", while "src/cache/f"
  // goes because its prefix "src/cache" ends in the excluded component.
  const Case cases[] = {
      {"a.o", false, false},          {"src/deep/b.o", false, false},
      {"a.c", false, true},           {"doc/x.tmp", false, false},
      {"doc/sub/x.tmp", false, true}, {"cache", true, false},
      {"src/cache/f", false, false},  {"src", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.directory ? filter.keeps_directory(c.path) : filter.keeps_file(c.path), c.kept);
  }
  PathFilter includes;
  includes.include("*.txt");
  includes.include("lib");
  includes.exclude("secret*");
  EXPECT_TRUE(includes.keeps_file("notes.txt"));
  EXPECT_TRUE(includes.keeps_file("lib/any/thing"));
  EXPECT_FALSE(includes.keeps_file("src/main.c"));
  // The name matches "*.txt" as well as "secret*": the exclude wins.
  EXPECT_FALSE(includes.keeps_file("secret.txt"));
  EXPECT_TRUE(includes.keeps_directory("src"));  // includes choose files, not directories
}

TEST(PathFilter, PathListsSplitAtLineFeedsOrNuls) {
  EXPECT_EQ(split_path_list("a\nb c\n\nd\r\n", false),
            (std::vector<std::string>{"a", "b c", "d\r"}));
  // The explicit length 7 carries the NULs into the string; the empty entry between the last two
  // is dropped, and the line feed stays part of a name.
  EXPECT_EQ(split_path_list(std::string("a\nb\0c\0\0", 7), true),
            (std::vector<std::string>{"a\nb", "c"}));
  EXPECT_TRUE(split_path_list("", false).empty());
}

}  // namespace
}  // namespace packer
