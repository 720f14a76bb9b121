// Tests of names placed beneath the write root: the case rule through the directory index, with
// and without memory for one, and the index against changes that another process makes.
#include "platform/write_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "tests/support/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory mapped as D:, with the write root D:\out.
class RootedDrive : public Scratch {
 public:
  RootedDrive() : Scratch("wq-write-root") {
    dir("out");
    const std::string table = "D=" + at("");
    EXPECT_EQ(platform_configure(table.c_str(), nullptr), 0);
    EXPECT_EQ(platform_set_write_root("D:\\out"), 0);
  }
  ~RootedDrive() { platform::clear_write_root(); }

  // Writes text to an output file at the DOS path below D:\out.
  void write(const std::string& below, const std::string& text) const {
    const std::string path = "D:\\out\\" + below;
    HFILE handle = 0;
    uint16_t action = 0;
    ASSERT_EQ(DosOpen(path.c_str(), &handle, &action, 0, 0, kCreateIfNew | kReplaceIfExists,
                      kShareDenyRead | kAccessReadWrite, 0),
              0)
        << path;
    uint16_t written = 0;
    ASSERT_EQ(DosWrite(handle, text.data(), static_cast<uint16_t>(text.size()), &written), 0);
    ASSERT_EQ(DosClose(handle), 0);
  }
  // The names in a directory below out, sorted.
  std::vector<std::string> names(const std::string& below) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(at("out/" + below))) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

void* no_memory(size_t) { return nullptr; }

TEST(WriteRoot, NamesBeneathTheRootFollowTheCaseRule) {
  struct Case {
    const char* label;
    std::vector<const char*> on_disk;  // files below out before the run, each holding "old"
    std::vector<const char*> written;  // DOS paths below out, written in turn with "new"
    std::vector<std::string> after;    // the names in out/d afterwards
    const char* holds_new;             // the file that holds the last "new"
  };
  const Case cases[] = {
      {"exact first", {"d/README", "d/Readme"}, {"d\\Readme"}, {"README", "Readme"}, "d/Readme"},
      {"first folded in byte order",
       {"d/readme", "d/README"},
       {"d\\ReadMe"},
       {"README", "readme"},
       "d/README"},
      {"absent: as written", {"d/other"}, {"d\\New.TXT"}, {"New.TXT", "other"}, "d/New.TXT"},
      {"a name the run made is found again",
       {"d/x"},
       {"d\\Made.txt", "d\\MADE.TXT"},
       {"Made.txt", "x"},
       "d/Made.txt"},
      {"directories on the way", {"d/Sub/f"}, {"D\\SUB\\F", "d\\sub\\g"}, {"Sub"}, "d/Sub/g"},
      {"names without letters", {"d/1-2"}, {"d\\1-2"}, {"1-2"}, "d/1-2"},
  };
  for (bool with_memory : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (with_memory ? "" : ", no memory for an index"));
      RootedDrive drive;
      if (!with_memory) host.map_memory = no_memory;
      for (const char* name : c.on_disk) drive.file(std::string("out/") + name, "old");
      for (const char* path : c.written) drive.write(path, "new");
      EXPECT_EQ(drive.names("d"), c.after);
      EXPECT_EQ(drive.read(std::string("out/") + c.holds_new), "new");
    }
  }
}

TEST(WriteRoot, TheIndexGivesWayToWhatAnotherProcessChanged) {
  RootedDrive drive;
  drive.file("out/d/README", "old");
  drive.write("d\\first", "1");  // reads d into its index
  // Another process renames the file the index knows.
  fs::rename(drive.at("out/d/README"), drive.at("out/d/readme"));
  drive.write("d\\ReadMe", "new");
  EXPECT_EQ(drive.names("d"), (std::vector<std::string>{"first", "readme"}));
  EXPECT_EQ(drive.read("out/d/readme"), "new");
  // Another process replaces the kept directory: the next file goes into the new one.
  fs::rename(drive.at("out/d"), drive.at("out/d-old"));
  drive.dir("out/d");
  drive.write("d\\second", "2");
  EXPECT_EQ(drive.names("d"), (std::vector<std::string>{"second"}));
  // The kept directory removed altogether: the path is missing, nothing is written elsewhere.
  fs::remove_all(drive.at("out/d"));
  HFILE handle = 0;
  uint16_t action = 0;
  EXPECT_EQ(DosOpen("D:\\out\\d\\third", &handle, &action, 0, 0, kCreateIfNew | kReplaceIfExists,
                    kShareDenyRead | kAccessReadWrite, 0),
            kErrorPathNotFound);
  EXPECT_EQ(drive.names(""), (std::vector<std::string>{"d-old"}));
}

TEST(WriteRoot, MkDirAnswersKnownDirectoriesAsExisting) {
  RootedDrive drive;
  EXPECT_EQ(DosMkDir("D:\\out\\a", 0), 0);
  EXPECT_EQ(DosMkDir("D:\\out\\a\\b", 0), 0);
  drive.write("a\\b\\f", "x");
  struct Case {
    const char* path;
    APIRET result;
  };
  const Case cases[] = {
      {"D:\\", kErrorAccessDenied},
      {"D:\\OUT", kErrorAccessDenied},
      {"D:\\out\\a", kErrorAccessDenied},
      {"D:\\out\\a\\b", kErrorAccessDenied},
      {"D:\\out\\a\\b\\c", 0},
      {"D:\\out\\A\\B", kErrorAccessDenied},
      {"D:\\out\\a\\b\\f", kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosMkDir(c.path, 0), c.result);
  }
  EXPECT_TRUE(fs::is_directory(drive.at("out/a/b/c")));
  EXPECT_EQ(drive.names("a"), (std::vector<std::string>{"b"}));
}

}  // namespace
