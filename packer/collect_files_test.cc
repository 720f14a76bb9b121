/*
 * Tests of the tree walk against real files: a test builds a small tree in its own scratch
 * directory, fills a CollectSettings, runs collect_files and compares stored names, counts,
 * warnings or the error text. The test of flat_name_clashes alone touches no disk and passes
 * records made by hand. Messages are compared by their exact wording, in full or by their ending,
 * so rewording one in the collector means changing it here too. The trees hold names that differ
 * only in case, symbolic links and a FIFO, so the temporary directory must lie on a file system
 * that tells case apart and can hold those.
 */
#include "packer/collect_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "packer/stored_name.h"

namespace packer {
namespace {

// A scratch directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp writes the chosen name over the six X's in place, which is why this is a modifiable
    // string; path_ takes its copy before the buffer goes.
    std::string pattern = (std::filesystem::temp_directory_path() / "wq4zip-unit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Runs also when a failed ASSERT leaves the test early. remove_all removes a symbolic link
  // itself and does not go into what it points to.
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Creates missing parent directories, so "tree/a/c" needs no setup. The stream is a temporary
  // that closes at the end of its statement, so the file is complete on disk before the walk looks
  // at it.
  void write(const std::string& relative, std::string_view content) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::string path_;
};

TEST(CollectFiles, SortsByStoredNameAndPassesOverWhatIsNotAFile) {
  ScratchDirectory scratch;
  scratch.write("tree/b", "b");
  scratch.write("tree/a/c", "c");
  scratch.write("tree/a.txt", "a");
  scratch.write("tree/B", "B");
  // The link's text is relative to the directory that holds the link, so this points to tree/b
  // whatever the working directory is.
  std::filesystem::create_symlink("b", scratch.path() + "/tree/link");
  // A plain open of a FIFO for reading waits for a writer, so a walk that opened it instead of
  // judging it by its type would hang here.
  ASSERT_EQ(mkfifo((scratch.path() + "/tree/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(scratch.path() + "/tree/empty");

  CollectSettings settings;
  std::vector<std::string> warnings;
  settings.warn = [&](const std::string& message) { warnings.push_back(message); };
  settings.base = "\\APP";
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_TRUE(collect_files({scratch.path() + "/tree"}, settings, &files, &error)) << error;
  std::vector<std::string> names;
  for (const SourceFile& file : files) names.push_back(file.stored_name);
  // Byte order, not alphabetical order: 'B' (0x42) comes before 'a' (0x61), and "a.txt" before
  // "a\c" because '.' (0x2E) is below the backslash (0x5C).
  EXPECT_EQ(names, (std::vector<std::string>{"\\APP/B", "\\APP/a.txt", "\\APP/a\\c", "\\APP/b"}));
  std::vector<std::string> expected = {
      "'\\APP/B' and '\\APP/b' differ only in letter case; the extractor restores them into one "
      "file",
      "'" + scratch.path() + "/tree/fifo': not a regular file",
      "skipped 1 symbolic link; --follow-links stores what they point to",
      "1 empty directory is not stored: the archive holds files, not directories",
  };
  // Index 1 is the FIFO's message only while the list stands as written, so this must come before
  // the sort.
  expected[1].insert(0, "skipping ");
  // Both lists are sorted so that the test does not depend on the order in which warnings are
  // given.
  std::sort(warnings.begin(), warnings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
}

// The extractor takes names that differ only in the case of a to z as one: a link or an empty
// directory that meets a file, a file's directory or another such name so is named in a warning.
TEST(CollectFiles, LinksAndEmptyDirectoriesThatDifferFromANameOnlyInCaseAreNamed) {
  ScratchDirectory scratch;
  scratch.write("tree/lib/a", "a");
  scratch.write("tree/notes", "n");
  scratch.write("tree/Sub/deep/f", "f");
  std::filesystem::create_symlink("lib", scratch.path() + "/tree/LIB");      // a file's directory
  std::filesystem::create_symlink("lib/a", scratch.path() + "/tree/Notes");  // a file
  std::filesystem::create_symlink("a", scratch.path() + "/tree/lib/A");      // a file, one down
  std::filesystem::create_directories(scratch.path() + "/tree/sub");
  // The link makes sub non-empty, so it is not collected as a directory. Its name sub\x differs
  // from Sub\deep\f by more than case, so no warning is expected, nor for its missing target f.
  std::filesystem::create_symlink("f", scratch.path() + "/tree/sub/x");  // sub meets Sub: merged
  std::filesystem::create_directories(scratch.path() + "/tree/E");
  std::filesystem::create_directories(scratch.path() + "/tree/e");     // another empty directory
  std::filesystem::create_directories(scratch.path() + "/tree/keep");  // nothing to meet

  CollectSettings settings;
  std::vector<std::string> warnings;
  settings.warn = [&](const std::string& message) { warnings.push_back(message); };
  settings.base = "\\APP";
  std::vector<SourceLink> links;
  std::vector<SourceDirectory> directories;
  // With both lists given, links and empty directories are collected, so the warnings about
  // skipped links and unstored directories must not appear below. The settings hold bare pointers:
  // both vectors must outlive the call.
  settings.links = &links;
  settings.directories = &directories;
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_TRUE(collect_files({scratch.path() + "/tree"}, settings, &files, &error)) << error;
  const std::string tail = " differ only in letter case; the extractor takes them as one name";
  // Where a file meets a link, the file's side is named first, even though "LIB" sorts before
  // "lib"; the two empty directories stand in byte order.
  std::vector<std::string> expected = {
      "'\\APP/E' and '\\APP/e'" + tail,
      "'\\APP/lib' and '\\APP/LIB'" + tail,
      "'\\APP/notes' and '\\APP/Notes'" + tail,
      "'\\APP/lib\\a' and '\\APP/lib\\A'" + tail,
  };
  std::sort(warnings.begin(), warnings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
}

TEST(CollectFiles, BaseIsTheSourcesOwnName) {
  ScratchDirectory scratch;
  scratch.write("tree/sub/f", "f");
  scratch.write("single", "s");
  CollectSettings settings;
  std::vector<SourceFile> files;
  std::string error;
  // The slash at the end of the first source must not give an empty name: its base is still
  // "\tree".
  ASSERT_TRUE(collect_files({scratch.path() + "/tree/", scratch.path() + "/single"}, settings,
                            &files, &error))
      << error;
  // A file's base is the name of the directory that holds it.
  const std::string scratch_name = scratch.path().substr(scratch.path().rfind('/') + 1);
  // The order is fixed although the scratch name is random: it begins with 'w', which sorts after
  // the 't' of "\tree".
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].stored_name, "\\tree/sub\\f");
  EXPECT_EQ(files[1].stored_name, "\\" + scratch_name + "/single");
}

// What --exclude, --include, --files-from and --follow-links select, as stored names below \T.
TEST(CollectFiles, SelectsByPatternsListsAndLinks) {
  struct Case {
    const char* what;
    std::vector<std::string> excludes;
    std::vector<std::string> includes;
    std::optional<std::vector<std::string>> listed;  // below the scratch directory
    bool follow_links;
    std::vector<std::string> names;
    // 2 where the whole tree is walked without following, even under the "*.c" include that
    // neither link's name matches; 0 where links are followed or the listed paths hold none.
    uint64_t links_skipped;
  };
  // Excluding "z" drops the directory with its tree, so doc\z\w.c goes too. "./tree/a.c" spells an
  // already listed path differently and must not add a second entry. When links are followed, w.c
  // is stored twice, below doc\z and below link-to-z.
  const Case cases[] = {
      {"everything",
       {},
       {},
       {},
       false,
       {"a.c", "a.o", "doc\\x.txt", "doc\\y.tmp", "doc\\z\\w.c"},
       2},
      {"exclude a component anywhere",
       {"*.o", "z"},
       {},
       {},
       false,
       {"a.c", "doc\\x.txt", "doc\\y.tmp"},
       2},
      {"exclude a path from the source",
       {"doc/*.tmp", "./a.c"},
       {},
       {},
       false,
       {"a.o", "doc\\x.txt", "doc\\z\\w.c"},
       2},
      {"include a name", {}, {"*.c"}, {}, false, {"a.c", "doc\\z\\w.c"}, 2},
      {"include a directory's tree, exclude wins",
       {"*.tmp"},
       {"doc/"},
       {},
       false,
       {"doc\\x.txt", "doc\\z\\w.c"},
       2},
      {"listed files and a directory, one listed twice",
       {},
       {},
       std::vector<std::string>{"tree/a.c", "tree/doc/z", "./tree/a.c"},
       false,
       {"a.c", "doc\\z\\w.c"},
       0},
      {"listed, then excluded",
       {"*.c"},
       {},
       std::vector<std::string>{"tree/a.c", "tree/doc"},
       false,
       {"doc\\x.txt", "doc\\y.tmp"},
       0},
      {"links followed",
       {},
       {},
       {},
       true,
       {"a.c", "a.o", "doc\\x.txt", "doc\\y.tmp", "doc\\z\\w.c", "link-to-a", "link-to-z\\w.c"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    for (const char* file : {"a.c", "a.o", "doc/x.txt", "doc/y.tmp", "doc/z/w.c"}) {
      scratch.write(std::string("tree/") + file, file);
    }
    std::filesystem::create_symlink("a.c", scratch.path() + "/tree/link-to-a");
    std::filesystem::create_symlink("doc/z", scratch.path() + "/tree/link-to-z");
    CollectSettings settings;
    settings.base = "\\T";
    for (const std::string& pattern : c.excludes) settings.filter.exclude(pattern);
    for (const std::string& pattern : c.includes) settings.filter.include(pattern);
    settings.follow_links = c.follow_links;
    if (c.listed) {
      // An absent list means the whole tree, so the optional is filled only for cases that list
      // paths.
      settings.listed.emplace();
      for (const std::string& path : *c.listed) {
        settings.listed->push_back(scratch.path() + "/" + path);
      }
    }
    std::vector<SourceFile> files;
    std::string error;
    CollectCounts counts;
    ASSERT_TRUE(collect_files({scratch.path() + "/tree"}, settings, &files, &error, &counts))
        << error;
    std::vector<std::string> names;
    // Drops the three characters of "\T/", so "\T/doc\x.txt" becomes "doc\x.txt".
    for (const SourceFile& file : files) names.push_back(file.stored_name.substr(3));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(counts.links_skipped, c.links_skipped);
  }
}

TEST(CollectFiles, ListedPathBelowNoSourceIsRefused) {
  ScratchDirectory scratch;
  scratch.write("tree/a", "a");
  scratch.write("other/b", "b");
  CollectSettings settings;
  // The path exists, so the refusal comes from its place outside the source and not from a missing
  // file.
  settings.listed = std::vector<std::string>{scratch.path() + "/other/b"};
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_FALSE(collect_files({scratch.path() + "/tree"}, settings, &files, &error));
  EXPECT_EQ(error, "'" + scratch.path() + "/other/b' from --files-from is below no SOURCE");
}

TEST(CollectFiles, FlatNameClashesAreCountedWithOnePairNamed) {
  auto file = [](const char* name) {
    SourceFile made;
    made.stored_name = name;
    return made;
  };
  // The last component starts after the last backslash or slash: x, y and z here, all different.
  EXPECT_EQ(flat_name_clashes({file("\\T/a\\x"), file("\\T/b\\y"), file("/z")}), "");
  // Three names fold to "copying"; the count is 2 because one of the three overwrites nothing. The
  // pair named is the first two in the order given.
  EXPECT_EQ(flat_name_clashes(
                {file("\\T/a\\copying"), file("\\T/b\\COPYING"), file("/copying"), file("\\T/x")}),
            "without the D option, 2 files would overwrite others of the same name on restore "
            "(such as '\\T/a\\copying' and '\\T/b\\COPYING'); store D (the default when --options "
            "is not given) to keep the tree");
}

TEST(CollectFiles, RefusesNamesItCannotStore) {
  struct Case {
    const char* file;
    std::vector<std::string> sources;  // below the scratch directory
    // Just the ending is compared, as the scratch path that can stand earlier in a message changes
    // from run to run.
    const char* error_end;
  };
  // The third case gives one source twice, so x gets the same stored name both times. In the
  // fourth, tree/f is fine and the second source does not exist.
  const Case cases[] = {
      {"tree/back\\slash",
       {"tree"},
       "a name contains a backslash, which the archive uses as its separator"},
      {"tree/new\nline", {"tree"}, "a name contains a control character"},
      {"tree/x", {"tree", "tree"}, "would both be stored as '\\B/x'"},
      {"tree/f", {"tree/f", "nothing"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDirectory scratch;
    scratch.write(c.file, "");
    std::vector<std::string> sources;
    for (const std::string& source : c.sources) sources.push_back(scratch.path() + "/" + source);
    CollectSettings settings;
    settings.base = "\\B";
    std::vector<SourceFile> files;
    std::string error;
    ASSERT_FALSE(collect_files(sources, settings, &files, &error));
    EXPECT_TRUE(error.ends_with(c.error_end)) << error;
  }
}

TEST(CollectFiles, KeepsThePermissionBitsOfEachFile) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    mode_t mode;        // set with chmod
    uint16_t expected;  // rwxrwxrwx only
  };
  // Set-user-ID and sticky lie above the low nine bits and must be dropped: 04755 becomes 0755 and
  // 01775 becomes 0775.
  const Case cases[] = {
      {"tree/program", 0755, 0755},
      {"tree/secret", 0600, 0600},
      {"tree/set-user-id", 04755, 0755},
      {"tree/sticky", 01775, 0775},
  };
  for (const Case& c : cases) {
    scratch.write(c.name, "x");
    // chmod is not cut by the umask as a creation mode is, and it follows the write because
    // writing to a file can clear its set-user-ID bit.
    ASSERT_EQ(chmod((scratch.path() + "/" + c.name).c_str(), c.mode), 0);
  }
  CollectSettings settings;
  settings.base = "\\APP";
  std::vector<SourceFile> files;
  std::string error;
  ASSERT_TRUE(collect_files({scratch.path() + "/tree"}, settings, &files, &error)) << error;
  ASSERT_EQ(files.size(), std::size(cases));
  for (const Case& c : cases) {
    // Found by host path, so the table need not follow stored order. The comparison is of exact
    // text: the source as given, then the path below it with slashes.
    auto found = std::find_if(files.begin(), files.end(), [&](const SourceFile& file) {
      return file.host_path == scratch.path() + "/" + c.name;
    });
    ASSERT_NE(found, files.end()) << c.name;
    EXPECT_EQ(found->permission_bits, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace packer
