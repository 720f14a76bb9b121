// Tests of the drive table, start-up, the current directories and path resolution.
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "tests/support/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;

// Folds both outcomes into one string, so a table row can expect a directory or a failure such as
// "error 15" with the same comparison. Drives count from 1 (A:) here, and 0 asks for the current
// drive. The length passed in is the room in the buffer, including the terminating NUL.
std::string current_dir_of(uint16_t drive) {
  char buffer[kDosPathSize];
  uint16_t length = sizeof buffer;
  const APIRET result = DosQCurDir(drive, buffer, &length);
  if (result != 0) return "error " + std::to_string(result);
  return buffer;
}

// Returns the DOS number of the current drive, 1 for A:, which is one more than the index the
// platform:: functions take. A failed call is reported without ending the test and leaves 0, which
// is no drive's number.
uint16_t current_disk() {
  uint16_t drive = 0;
  uint32_t map = 0;
  EXPECT_EQ(DosQCurDisk(&drive, &map), 0);
  return drive;
}

uint32_t drive_map() {
  uint16_t drive = 0;
  uint32_t map = 0;
  EXPECT_EQ(DosQCurDisk(&drive, &map), 0);
  return map;
}

// Takes capital letters only; bit('D') is 1 << 3, that is 8, the position DosQCurDisk uses for D:
// in its map.
constexpr uint32_t bit(char letter) { return uint32_t{1} << (letter - 'A'); }

// Each row is a complete configuration: C: is back after a row that unmapped it, so no row may
// rely on the mapping of an earlier one. Refused tables must print one exact message and return 2.
TEST(Drives, DriveTableIsParsedOrRefusedWithAMessage) {
  Scratch scratch;
  scratch.dir("a");
  scratch.dir("c");
  scratch.dir("d");
  scratch.dir("dir with space");
  scratch.file("plain");
  fs::create_directory_symlink(scratch.at("d"), scratch.at("link-to-d"));
  // The relative entry "D=d" is resolved against the host's working directory, so that has to be
  // the scratch directory for the row to give %T/d.
  scratch.cd("");
  struct Case {
    const char* table;  // %T: the scratch directory; null: no table
    int status;
    const char* message;    // on standard error
    uint32_t map;           // when status is 0
    const char* root_of_d;  // when D: is mapped
  };
  // In "A=%T/a;D" the first entry is good, yet the expected map is 0: a bad entry discards the
  // whole table, not just itself. A path that leads through a plain file counts as missing, while
  // a path that ends at one is "not a directory".
  const Case cases[] = {
      {nullptr, 0, "", bit('C'), nullptr},
      {"", 0, "", bit('C'), nullptr},
      {"D=%T/d", 0, "", bit('C') | bit('D'), "%T/d"},
      {"a=%T/a;D=%T/d", 0, "", bit('A') | bit('C') | bit('D'), "%T/d"},
      {"d=%T/d", 0, "", bit('C') | bit('D'), "%T/d"},
      {";;D=%T/d;", 0, "", bit('C') | bit('D'), "%T/d"},
      {"D=%T/a;D=%T/d", 0, "", bit('C') | bit('D'), "%T/d"},
      {"D=%T/link-to-d", 0, "", bit('C') | bit('D'), "%T/d"},
      {"D=%T/d/../a/.", 0, "", bit('C') | bit('D'), "%T/a"},
      {"D=%T/dir with space", 0, "", bit('C') | bit('D'), "%T/dir with space"},
      {"D=d", 0, "", bit('C') | bit('D'), "%T/d"},
      {"C=%T/c", 0, "", bit('C'), nullptr},
      {"C=", 0, "", 0, nullptr},
      {"C=;D=%T/d", 0, "", bit('D'), "%T/d"},
      {"D=%T/d;D=", 0, "", bit('C'), nullptr},
      {"D=%T/missing", 2, "wq4sfx: WQ4SFX_DRIVES: \"D=%T/missing\": no such host directory\n", 0,
       nullptr},
      {"D=%T/plain/x", 2, "wq4sfx: WQ4SFX_DRIVES: \"D=%T/plain/x\": no such host directory\n", 0,
       nullptr},
      {"D=%T/plain", 2, "wq4sfx: WQ4SFX_DRIVES: \"D=%T/plain\": not a directory\n", 0, nullptr},
      {"A=%T/a;D", 2, "wq4sfx: WQ4SFX_DRIVES: malformed entry \"D\" (expected LETTER=HOSTDIR)\n", 0,
       nullptr},
      {"1=%T/a", 2, "wq4sfx: WQ4SFX_DRIVES: malformed entry \"1=%T/a\" (expected LETTER=HOSTDIR)\n",
       0, nullptr},
      {"DD=%T/a", 2,
       "wq4sfx: WQ4SFX_DRIVES: malformed entry \"DD=%T/a\" (expected LETTER=HOSTDIR)\n", 0,
       nullptr},
      {"=%T/a", 2, "wq4sfx: WQ4SFX_DRIVES: malformed entry \"=%T/a\" (expected LETTER=HOSTDIR)\n",
       0, nullptr},
      {" D=%T/a", 2,
       "wq4sfx: WQ4SFX_DRIVES: malformed entry \" D=%T/a\" (expected LETTER=HOSTDIR)\n", 0,
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string table = c.table == nullptr ? "" : scratch.expand(c.table);
    SCOPED_TRACE(c.table == nullptr ? "(null)" : table);
    // The capture has to start before the call that prints and is ended by reading it, so each row
    // sees only its own messages.
    testing::internal::CaptureStderr();
    const int status = platform_configure(c.table == nullptr ? nullptr : table.c_str(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), scratch.expand(c.message));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(drive_map(), c.map);  // nothing is mapped after a refused table
    if (c.root_of_d != nullptr) {
      EXPECT_EQ(platform::drive_root('D' - 'A'), scratch.expand(c.root_of_d));
    }
  }
  // The rows can only name the root of D:, so the remapping of C: away from "/" is checked here by
  // itself.
  ASSERT_EQ(platform_configure(scratch.expand("C=%T/c").c_str(), nullptr), 0);
  EXPECT_EQ(platform::drive_root(platform::kDriveC), scratch.at("c"));
}

// The three starts run in one process: a good table, a refused one, then none. The last must give
// C: alone, which shows that a start depends only on the environment it finds.
TEST(Drives, StartReadsTheTableFromTheEnvironment) {
  Scratch scratch;
  scratch.dir("d");
  ASSERT_EQ(setenv("WQ4SFX_DRIVES", scratch.expand("D=%T/d").c_str(), 1), 0);
  EXPECT_EQ(platform_start(nullptr), 0);
  EXPECT_EQ(drive_map(), bit('C') | bit('D'));
  ASSERT_EQ(setenv("WQ4SFX_DRIVES", "D", 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform_start(nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wq4sfx: WQ4SFX_DRIVES: malformed entry \"D\" (expected LETTER=HOSTDIR)\n");
  ASSERT_EQ(unsetenv("WQ4SFX_DRIVES"), 0);
  EXPECT_EQ(platform_start(nullptr), 0);
  EXPECT_EQ(drive_map(), bit('C'));
}

// With D: at %T and E: at %T/d, working in d/sub makes E: current because its root is longer; D:
// then stands at d\sub and E: at sub. The first two rows swap the entries to show that their order
// does not matter.
TEST(Drives, CurrentDriveIsTheLongestRootHoldingTheWorkingDirectory) {
  Scratch scratch;
  scratch.dir("d/sub");
  scratch.dir("b");
  scratch.dir("x");
  struct Case {
    const char* table;
    const char* cwd;      // below the scratch directory
    uint16_t drive;       // the current drive, 1 = A
    const char* dirs[5];  // the current directories of A: to E: ("-" unmapped, "$" C: below /)
  };
  // In the x rows no root holds the working directory: C: is chosen if mapped, else the lowest
  // letter, here B:. The last two rows have equal roots, where C: beats D: and A: beats D:. In the
  // last one C: is still mapped at "/", but that root is shorter.
  const Case cases[] = {
      {"D=%T;E=%T/d", "d/sub", 5, {"-", "-", "$", "d\\sub", "sub"}},
      {"E=%T/d;D=%T", "d/sub", 5, {"-", "-", "$", "d\\sub", "sub"}},
      {"D=%T/d/sub", "d/sub", 4, {"-", "-", "$", "", "-"}},
      {"C=%T/b;D=%T/d", "x", 3, {"-", "-", "", "", "-"}},
      {"C=;B=%T/b;D=%T/d", "x", 2, {"-", "", "-", "", "-"}},
      {"C=%T;D=%T", "d/sub", 3, {"-", "-", "d\\sub", "d\\sub", "-"}},
      {"A=%T;D=%T", "d", 1, {"d", "-", "$", "d", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " in " + c.cwd);
    scratch.cd(c.cwd);
    ASSERT_EQ(platform_configure(scratch.expand(c.table).c_str(), nullptr), 0);
    EXPECT_EQ(current_disk(), c.drive);
    for (uint16_t drive = 1; drive <= 5; ++drive) {
      SCOPED_TRACE(drive);
      const std::string expected = c.dirs[drive - 1];
      if (expected == "-") {
        EXPECT_EQ(current_dir_of(drive), "error 15");
      } else if (expected == "$") {
        // C: is at "/" in these rows, so its current directory is the whole host path without the
        // leading slash.
        const std::string cwd = fs::current_path().string().substr(1);
        std::string dos = cwd;
        for (char& ch : dos) ch = ch == '/' ? '\\' : ch;
        EXPECT_EQ(current_dir_of(drive), dos);
      } else {
        EXPECT_EQ(current_dir_of(drive), expected);
      }
    }
    // Drive 0 must give the same answer as the current drive's own number.
    EXPECT_EQ(current_dir_of(0), current_dir_of(c.drive));
  }
}

TEST(Drives, NoDriveMappedLeavesDriveCWithNothingBehindIt) {
  Scratch scratch;
  ASSERT_EQ(platform_configure("C=", nullptr), 0);
  uint16_t drive = 0;
  // Starts at 1 so that the 0 expected below proves the call stored a map.
  uint32_t map = 1;
  EXPECT_EQ(DosQCurDisk(&drive, &map), 0);
  EXPECT_EQ(drive, 3);
  EXPECT_EQ(map, 0u);
  EXPECT_EQ(current_dir_of(0), "error 15");
  // With no drive behind the path, each call must report the drive as invalid, not the path as
  // missing, although neither path names a drive.
  EXPECT_EQ(DosChDir("\\", 0), kErrorInvalidDrive);
  EXPECT_EQ(DosMkDir("x", 0), kErrorInvalidDrive);
  HFILE handle = 0;
  uint16_t action = 0;
  EXPECT_EQ(DosOpen("x", &handle, &action, 0, 0, kOpenIfExists, kAccessReadOnly, 0),
            kErrorInvalidDrive);
}

// The scratch files include names that differ only in case, so the test needs a host file system
// that tells them apart.
TEST(Drives, DosPathsResolveToHostPathsWithinTheirDrive) {
  Scratch scratch;
  scratch.file("Dir/File.txt");
  scratch.dir("Dir/Sub");
  scratch.file("many/abc");
  scratch.file("many/Abc");
  scratch.file("many/ABC");
  scratch.file("many/x.TXT");
  scratch.file("many/X.txt");
  scratch.dir("deep/Er/Yo");
  scratch.cd("Dir");
  ASSERT_EQ(platform_configure(scratch.expand("D=%T;e=%T/deep").c_str(), nullptr), 0);
  // The unprefixed rows depend on this: they start from D:'s current directory, Dir. The next call
  // moves E: to Er, where "E:" and "e:yo" start, without making E: current.
  ASSERT_EQ(current_disk(), 4);
  ASSERT_EQ(DosChDir("E:ER", 0), 0);
  struct Case {
    const char* dos;
    APIRET result;
    const char* host;  // %T: the scratch directory
  };
  // With no exact match the first name in byte order wins, and capitals sort before small letters:
  // aBc finds ABC among ABC, Abc and abc, and x.txt finds X.txt before x.TXT. "many\abc" stays as
  // written because Dir has no such entry. From Er, "e:yo\..\..\.." goes to Er/Yo, Er, the root,
  // and then stays at the root.
  const Case cases[] = {
      {"File.txt", 0, "%T/Dir/File.txt"},
      {"file.TXT", 0, "%T/Dir/File.txt"},
      {"\\dir\\FILE.TXT", 0, "%T/Dir/File.txt"},
      {"D:file.txt", 0, "%T/Dir/File.txt"},
      {"d:/DIR/sub/../file.txt", 0, "%T/Dir/File.txt"},
      {"/dir/file.txt/", 0, "%T/Dir/File.txt"},
      {".\\.\\sub\\", 0, "%T/Dir/Sub"},
      {"..\\..\\..\\many", 0, "%T/many"},
      {"\\..\\..\\etc\\passwd", 0, "%T/etc/passwd"},
      {"D:..", 0, "%T"},
      {"many\\abc", 0, "%T/Dir/many/abc"},
      {"\\MANY\\aBc", 0, "%T/many/ABC"},
      {"\\many\\abc", 0, "%T/many/abc"},
      {"\\many\\Abc", 0, "%T/many/Abc"},
      {"\\many\\x.txt", 0, "%T/many/X.txt"},
      {"\\\\many\\\\\\ABC", 0, "%T/many/ABC"},
      {"\\new\\Name", 0, "%T/new/Name"},
      {"\\NEW\\..\\MANY", 0, "%T/many"},
      {"", 0, "%T/Dir"},
      {"D:", 0, "%T/Dir"},
      {"\\", 0, "%T"},
      {"E:", 0, "%T/deep/Er"},
      {"e:yo\\..\\..\\..", 0, "%T/deep"},
      {"E:\\er\\YO", 0, "%T/deep/Er/Yo"},
      {"C:\\", 0, "/"},
      {"c:/..", 0, "/"},
      {"Q:\\x", kErrorInvalidDrive, nullptr},
      {"q:", kErrorInvalidDrive, nullptr},
      {"1:x", kErrorInvalidDrive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    platform::ResolvedPath resolved;
    // A wrong result ends the test here, so the host path is not compared after an unexpected
    // failure.
    ASSERT_EQ(platform::resolve_path(c.dos, &resolved), c.result);
    if (c.host != nullptr) {
      EXPECT_EQ(resolved.host, scratch.expand(c.host));
    }
  }
}

TEST(Drives, PathTooLongForTheHostIsRefused) {
  Scratch scratch;
  ASSERT_EQ(platform_configure(scratch.expand("D=%T").c_str(), nullptr), 0);
  // Components of 8 characters keep every single name short, so only the total can be refused.
  // With a PATH_MAX of 4096, 455 additions of 9 characters make 4,097. Dropping "D:" leaves 4,095,
  // which together with the scratch root and the NUL no longer fits.
  std::string name = "D:";
  while (name.size() < platform::kHostPathSize) name += "\\abcdefgh";
  platform::ResolvedPath resolved;
  EXPECT_EQ(platform::resolve_path(name.c_str(), &resolved), kErrorFilenameExceedRange);
  HFILE handle = 0;
  uint16_t action = 0;
  // Replacing with write access takes DosOpen through open_output and place_name, so this checks a
  // different route from the direct resolve_path call above.
  EXPECT_EQ(DosOpen(name.c_str(), &handle, &action, 0, 0, kCreateIfNew | kReplaceIfExists,
                    kAccessReadWrite, 0),
            kErrorFilenameExceedRange);
  EXPECT_EQ(DosMkDir(name.c_str(), 0), kErrorFilenameExceedRange);
  EXPECT_EQ(DosChDir(name.c_str(), 0), kErrorFilenameExceedRange);
}

TEST(Drives, QCurDirAnswersWithoutDriveOrLeadingBackslash) {
  Scratch scratch;
  scratch.dir("one/two");
  ASSERT_EQ(platform_configure(scratch.expand("D=%T").c_str(), nullptr), 0);
  ASSERT_EQ(DosChDir("D:\\", 0), 0);
  EXPECT_EQ(current_dir_of(4), "");
  ASSERT_EQ(DosChDir("D:\\one\\two", 0), 0);
  EXPECT_EQ(current_dir_of(4), "one\\two");

  struct Case {
    uint16_t room;
    APIRET result;
    const char* text;
    uint16_t length_after;
  };
  // "one\two" is 7 characters and needs 8 bytes with its NUL. When it fits, the length keeps the
  // caller's value; when it does not, it becomes the 8 bytes needed and the buffer holds an empty
  // string.
  const Case cases[] = {
      {8, 0, "one\\two", 8},
      {100, 0, "one\\two", 100},
      {7, kErrorBufferOverflow, "", 8},
      {1, kErrorBufferOverflow, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    char buffer[100];
    // The fill makes the empty string in the overflow rows proof that a NUL was written.
    memset(buffer, 'x', sizeof buffer);
    uint16_t length = c.room;
    EXPECT_EQ(DosQCurDir(4, buffer, &length), c.result);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, c.length_after);
  }
  // No room and no buffer is the way to ask without storing anything; it must overflow, not touch
  // the null pointer.
  uint16_t length = 0;
  EXPECT_EQ(DosQCurDir(4, nullptr, &length), kErrorBufferOverflow);
  // 26 is Z:, a valid letter that is not mapped, and 27 is past the last letter; both give the
  // invalid drive error.
  EXPECT_EQ(current_dir_of(26), "error 15");
  EXPECT_EQ(current_dir_of(27), "error 15");
}

TEST(Drives, AnUnknownWorkingDirectoryLeavesEveryCurrentDirectoryUnknown) {
  Scratch scratch;
  scratch.dir("one");
  ASSERT_EQ(platform_configure(scratch.expand("D=%T").c_str(), nullptr), 0);
  // Has to follow platform_configure, which sets the start directories itself.
  platform::set_start_directories(nullptr);
  EXPECT_EQ(current_dir_of(3), "error 3");
  EXPECT_EQ(current_dir_of(4), "error 3");
  platform::ResolvedPath resolved;
  // %T/one exists, so the refusal comes from the unknown current directory alone; the rooted form
  // of the same path needs none and succeeds.
  EXPECT_EQ(platform::resolve_path("D:one", &resolved), kErrorPathNotFound);
  EXPECT_EQ(platform::resolve_path("D:\\one", &resolved), 0);
  EXPECT_EQ(DosChDir("D:one", 0), kErrorPathNotFound);
  ASSERT_EQ(DosChDir("D:\\one", 0), 0);  // an absolute change names it again
  EXPECT_EQ(current_dir_of(4), "one");
  // Naming D:'s directory must not make C:'s known.
  EXPECT_EQ(current_dir_of(3), "error 3");
}

TEST(Drives, ChDirRecordsTheOnDiskSpelling) {
  Scratch scratch;
  scratch.dir("Inst/New Dir");
  scratch.file("Inst/file");
  scratch.dir("other");
  scratch.cd("other");
  ASSERT_EQ(platform_configure(scratch.expand("D=%T;E=%T/Inst").c_str(), nullptr), 0);
  struct Case {
    const char* path;
    APIRET result;
    uint16_t drive;     // whose current directory is checked
    const char* after;  // that drive's current directory afterwards
  };
  // The rows run in order and build on each other: ".." works from the Inst\New Dir left by the
  // row before it, and each refused change must leave that row's predecessor in place. The E: rows
  // change only E:'s directory, which the row for Q: confirms by finding D: as it was.
  const Case cases[] = {
      {"\\INST\\new dir", 0, 4, "Inst\\New Dir"},
      {"..", 0, 4, "Inst"},
      {"d:/inst/NEW DIR/", 0, 4, "Inst\\New Dir"},
      {"\\inst\\file", kErrorPathNotFound, 4, "Inst\\New Dir"},
      {"\\missing", kErrorPathNotFound, 4, "Inst\\New Dir"},
      {"\\missing\\deeper", kErrorPathNotFound, 4, "Inst\\New Dir"},
      {"\\inst\\file\\below", kErrorPathNotFound, 4, "Inst\\New Dir"},
      {"E:new dir", 0, 5, "New Dir"},
      {"E:\\", 0, 5, ""},
      {"Q:\\", kErrorInvalidDrive, 4, "Inst\\New Dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosChDir(c.path, 0), c.result);
    EXPECT_EQ(current_dir_of(c.drive), c.after);
  }
  // Changing E:'s directory did not make E: the current drive.
  EXPECT_EQ(current_disk(), 4);
  EXPECT_EQ(fs::current_path(), scratch.at("other"));  // the host did not move
}

TEST(Drives, OwnPathIsReportedOnTheDriveThatHoldsIt) {
  Scratch scratch;
  scratch.file("Dir/Setup.exe", "self");
  scratch.dir("elsewhere");
  fs::create_symlink(scratch.at("Dir/Setup.exe"), scratch.at("setup-link"));
  struct Case {
    const char* table;
    const char* own;    // host path; null: the running executable
    const char* shown;  // %T: the scratch directory; null: anything on C:
  };
  // The longest root names the file, so E: at %T/Dir gives E:\Setup.exe, and a link is reported by
  // the file it leads to. The fourth row unmaps C: because its root "/" would otherwise hold every
  // path; with no drive left to hold the file, the host path itself is the text.
  const Case cases[] = {
      {"D=%T", "%T/Dir/Setup.exe", "D:\\Dir\\Setup.exe"},
      {"D=%T;E=%T/Dir", "%T/Dir/Setup.exe", "E:\\Setup.exe"},
      {"D=%T", "%T/setup-link", "D:\\Dir\\Setup.exe"},
      {"C=;D=%T/elsewhere", "%T/Dir/Setup.exe", "%T/Dir/Setup.exe"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table == nullptr ? "(null)" : c.table);
    const std::string own = c.own == nullptr ? "" : scratch.expand(c.own);
    ASSERT_EQ(platform_configure(c.table == nullptr ? nullptr : scratch.expand(c.table).c_str(),
                                 c.own == nullptr ? nullptr : own.c_str()),
              0);
    const std::string shown = platform_own_path();
    if (c.shown != nullptr) {
      EXPECT_EQ(shown, scratch.expand(c.shown));
    } else {
      // Only the prefix can be checked, as the running executable's place is not known here; a
      // search limited to position 0 finds it only at the start.
      EXPECT_EQ(shown.rfind("C:\\", 0), 0u) << shown;
    }
    HFILE handle = 0;
    uint16_t action = 0;
    // The reported text must open the file whatever its form. In the fourth row it starts with
    // '/', which would normally mean the root of D:; it works because DosOpen compares it with the
    // recorded own text first.
    ASSERT_EQ(DosOpen(shown.c_str(), &handle, &action, 0, 0, kOpenIfExists,
                      kFailOnError | kShareDenyNone | kAccessReadOnly, 0),
              0);
    EXPECT_EQ(action, kActionExisted);
    if (c.own != nullptr) {
      char text[8] = {};
      uint16_t got = 0;
      EXPECT_EQ(DosRead(handle, text, sizeof text, &got), 0);
      // The file holds 4 bytes and the read asks for 8, so the count returned decides how much of
      // the buffer is compared.
      EXPECT_EQ(std::string(text, got), "self");
    }
    EXPECT_EQ(DosClose(handle), 0);
  }
}

}  // namespace
