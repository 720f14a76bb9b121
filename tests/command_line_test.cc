// The command line through the real stub: the banner and the usage text, option and undo words,
// patterns, and every form of target directory that mapped drives can show.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

std::string usage(const std::string& program) { return usage_text(program); }

// The usage status 1003, of which the host keeps the low eight bits.
constexpr int kUsageStatus = 1003 & 0xFF;

std::string exploding(const std::string& path) { return "Exploding: " + path + "\n"; }

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }

// The archive of most cases: one entry, \B/F.TXT.
ArchivePlan one_file() { return archive({entry("\\B/F.TXT", aiai())}); }

// The setting of most cases: a sandbox with E: mapped beside C: (unless told otherwise) and the
// carrier of the plan installed.
class StubSandbox : public Sandbox {
 public:
  explicit StubSandbox(const ArchivePlan& plan = one_file(), bool map_e = true) {
    if (map_e) map_drive('E');
    install(build_carrier(plan).bytes);
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

TEST(CommandLine, NoArgumentsShowsTheBannerAndTheUsage) {
  StubSandbox sandbox(one_file(), /*map_e=*/false);
  RunResult r = sandbox.run({});
  EXPECT_EQ(r.out, kBanner + usage("SETUP.EXE"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, kUsageStatus);
}

TEST(CommandLine, UsageWordsAndMissingTargetShowTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"-?"}, {"/?"}, {"/help"}, {"/H"},       {"-hx"},      {"E:\\OUT", "/help"},
      {"/Q"}, {"-D"}, {"/X"},    {"-Q", "-V"}, {"/D", "/P"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(joined(args));
    StubSandbox sandbox;
    RunResult r = sandbox.run(args);
    EXPECT_EQ(r.out, kBanner + usage("SETUP.EXE"));
    EXPECT_EQ(r.status, kUsageStatus);
    // The option words are read before any plain word: nothing was created.
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
  }
}

TEST(CommandLine, UsageNamesTheProgramsFileAfterItsLastBackslash) {
  Sandbox sandbox;
  Bytes carrier = build_carrier(archive({})).bytes;
  sandbox.install(carrier);
  // Named by its DOS form on C:, whatever the first word says.
  RunOptions options = sandbox.options({});
  options.argv0 = "X:\\ELSE\\OTHER.EXE";
  RunResult r = run_program(sandbox.host(kCarrier), options);
  EXPECT_EQ(r.out, kBanner + usage("SETUP.EXE"));
  EXPECT_EQ(r.status, kUsageStatus);
  // On no drive: named by its host path, which holds no backslash.
  sandbox.make_dirs("bin");
  const std::string outside = sandbox.host("bin/setup");
  write_executable(outside, carrier);
  r = run_program(outside, options);
  EXPECT_EQ(r.out, kBanner + usage(outside));
  EXPECT_EQ(r.status, kUsageStatus);
}

// The drive table is the platform's, read before the run begins: a bad one ends the program with
// status 2 and a note on standard error, before the banner.
TEST(CommandLine, BadDriveTableStopsBeforeTheBanner) {
  StubSandbox sandbox(one_file(), /*map_e=*/false);
  for (const std::string& table : {sandbox.drives() + ";E=" + sandbox.host("missing"),
                                   std::string("CC=/"), std::string("=")}) {
    SCOPED_TRACE(table);
    RunOptions options = sandbox.options({"C:\\OUT"});
    options.drives = table;
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(sandbox.tree("c"), (std::set<std::string>{"SFX/", "SFX/SETUP.EXE"}));
}

TEST(CommandLine, UnknownOptionWordsAreIgnored) {
  StubSandbox sandbox;
  RunResult r = sandbox.run({"/X", "E:\\OUT", "-Z", "/QQ", "-", "/", "-DD", "/Help-not"});
  // "/Help-not" begins with H after its first character: that one shows the usage.
  EXPECT_EQ(r.out, kBanner + usage("SETUP.EXE"));
  r = sandbox.run({"/X", "E:\\OUT", "-Z", "/QQ", "-", "/", "-DD", "/IX"});
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\F.TXT"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(sandbox.host("e/OUT/F.TXT")), aiai().raw);
}

TEST(CommandLine, InformationModeMakesEveryPlainWordAPattern) {
  struct Case {
    std::vector<std::string> args;
    std::string listing;
  };
  const Case cases[] = {
      {{"E:\\OUT", "*.TXT", "/I"}, "File:      1 \\B/a.txt\n"},
      {{"-I"}, "File:      1 \\B/a.txt\nFile:      2 \\B/b.dat\n"},
      {{"/i", "b*"}, "File:      1 \\B/b.dat\n"},
      {{"/I", "E:\\OUT"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    StubSandbox sandbox(archive({entry("\\B/a.txt", aiai()), entry("\\B/b.dat", aiai())}));
    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.out, kBanner + c.listing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{}));
  }
}

TEST(CommandLine, PlainWordsAfterTheTargetArePatterns) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> files;  // under E:\OUT
  };
  const Case cases[] = {
      {{"E:\\OUT", "*.DLL"}, {"A.DLL", "C.dll"}},
      {{"E:\\OUT", "*.ZIP"}, {}},
      {{"E:\\OUT", "B.*", "SUB\\*"}, {"B.EXE", "C.dll"}},
      {{"E:\\OUT"}, {"A.DLL", "B.EXE", "C.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    StubSandbox sandbox(archive(
        {entry("\\B/A.DLL", aiai()), entry("\\B/B.EXE", aiai()), entry("\\B/SUB\\C.dll", aiai())}));
    RunResult r = sandbox.run(c.args);
    std::string expected = kBanner;
    std::set<std::string> tree = {"OUT/"};
    for (const char* name : {"A.DLL", "B.EXE", "C.dll"}) {
      if (!c.files.count(name)) continue;
      expected += exploding("E:\\OUT\\" + std::string(name));
      tree.insert("OUT/" + std::string(name));
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sandbox.tree("e"), tree);
  }
}

TEST(CommandLine, MoreThan1023PatternsAreRefused) {
  StubSandbox sandbox;
  std::vector<std::string> args = {"E:\\OUT"};
  for (int i = 0; i < 1022; ++i) args.push_back(std::to_string(i) + ".P");
  args.push_back("*.TXT");
  RunResult r = sandbox.run(args);
  EXPECT_EQ(r.out, kBanner + exploding("E:\\OUT\\F.TXT"));
  EXPECT_EQ(r.status, 0);
  args.push_back("ONE-TOO-MANY");
  r = sandbox.run(args);
  EXPECT_EQ(r.out, kBanner + "WQ40013:  Too many file patterns; at most 1023.\n");
  EXPECT_EQ(r.status, 13);
}

TEST(CommandLine, TargetIsCreatedEvenWhenTheArchiveProvesUnreadable) {
  struct Case {
    const char* what;
    ArchivePlan plan;
    std::string message;
    int status;
  };
  ArchivePlan wrong_magic = one_file();
  wrong_magic.magic = std::string("-ZIPO", 6);
  ArchivePlan beyond_end = one_file();
  beyond_end.archive_offset = 0x7FFF0000;
  const Case cases[] = {
      {"wrong magic", wrong_magic, "ERROR: not a ZAZO file \nWQ40006:  Version error rc=13.\n", 6},
      {"header beyond the end", beyond_end, "WQ40001:  DosRead error rc=0.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StubSandbox sandbox(c.plan);
    RunResult r = sandbox.run({"E:\\NEW\\DEEP"});
    EXPECT_EQ(r.out, kBanner + c.message);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"NEW/", "NEW/DEEP/"}));
  }
}

// One entry \B/F.TXT restored (without directories) into the target that the word names, with
// C:, D: and E: mapped and the working directory C:\WORK\SUB unless a case says otherwise. The
// current drive is the one whose root holds the working directory most closely; each drive that
// holds it starts there, every other drive at its root.
// The absolute form holds at most 255 characters. One that fits is made, though no output path
// inside it fits any more; one that does not fit ends the run naming the word as given.
TEST(CommandLine, TargetIsRefusedAbove255Characters) {
  const std::string deep(200, 'D');
  struct Case {
    std::string word;
    std::string cwd;
    std::string made;  // the directory the run makes, empty when none
    std::string printed;
    int status;
  };
  const std::string longest = "E:\\" + std::string(252, 'X');
  const std::string relative(52, 'R');
  const Case cases[] = {
      {longest, "c", "e/" + std::string(252, 'X') + "/", "WQ40011:  Invalid file name \\B/F.TXT.\n",
       11},
      {longest + "Y", "c", "", "WQ40007:  Invalid target directory " + longest + "Y.\n", 7},
      // C:\ + 200 + \ + 51 = 255 characters with the current directory; one more does not fit.
      {relative.substr(1), "c/" + deep, "c/" + deep + "/" + relative.substr(1) + "/",
       "WQ40011:  Invalid file name \\B/F.TXT.\n", 11},
      {relative, "c/" + deep, "", "WQ40007:  Invalid target directory " + relative + ".\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word.size()) + " characters in " + c.cwd.substr(0, 3));
    StubSandbox sandbox;
    sandbox.make_dirs(c.cwd);
    std::set<std::string> expected = sandbox.tree();
    if (!c.made.empty()) expected.insert(c.made);
    RunResult r = sandbox.run({c.word}, c.cwd);
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree(), expected);
  }
}

TEST(CommandLine, TargetWordsBecomeAbsoluteDirectories) {
  struct Case {
    std::string word;
    std::string cwd;                   // under the sandbox
    std::vector<std::string> present;  // made before the run: directories end in '/'
    std::string shown;                 // the output path printed, empty when none
    std::string file;                  // where the file lands under the sandbox, empty when nowhere
    std::string message;               // after the Exploding line (or alone), with its status
    int status;
    std::string d_root = "d";  // where D: is mapped
  };
  const std::string long_word(300, 'X');
  const std::string cwd = "c/WORK/SUB";
  // clang-format off
  const Case cases[] = {
      {"dest", cwd, {}, "C:\\WORK\\SUB\\dest\\F.TXT", "c/WORK/SUB/dest/F.TXT", "", 0},
      {"new\\deep", cwd, {}, "C:\\WORK\\SUB\\new\\deep\\F.TXT", "c/WORK/SUB/new/deep/F.TXT", "", 0},
      {"\\inst", cwd, {}, "C:\\inst\\F.TXT", "c/inst/F.TXT", "", 0},
      {"D:\\inst", cwd, {}, "D:\\inst\\F.TXT", "d/inst/F.TXT", "", 0},
      {"d:dest", cwd, {}, "d:\\\\dest\\F.TXT", "d/dest/F.TXT", "", 0},
      {"E:OUT", cwd, {}, "E:\\\\OUT\\F.TXT", "e/OUT/F.TXT", "", 0},
      {"E:\\OUT\\", cwd, {}, "E:\\OUT\\F.TXT", "e/OUT/F.TXT", "", 0},
      {"E:\\OUT", cwd, {"e/out/"}, "E:\\OUT\\F.TXT", "e/out/F.TXT", "", 0},
      {"", cwd, {}, "C:\\WORK\\SUB\\F.TXT", "c/WORK/SUB/F.TXT", "", 0},
      {"C:", cwd, {}, "C:\\WORK\\SUB\\F.TXT", "c/WORK/SUB/F.TXT", "", 0},
      {"..", cwd, {}, "C:\\WORK\\SUB\\..\\F.TXT", "c/WORK/F.TXT", "", 0},
      {"..\\..\\..", cwd, {}, "C:\\WORK\\SUB\\..\\..\\..\\F.TXT", "c/F.TXT", "", 0},
      // At the drive's root, and from a working directory on no drive (C: then starts at its root).
      {"dest", "c", {}, "C:\\\\dest\\F.TXT", "c/dest/F.TXT", "", 0},
      {"dest", ".", {}, "C:\\\\dest\\F.TXT", "c/dest/F.TXT", "", 0},
      // A relative word with a slash: dest/sub is one component, made only when dest exists.
      {"dest/sub", cwd, {"c/WORK/SUB/dest/"}, "C:\\WORK\\SUB\\dest/sub\\F.TXT",
       "c/WORK/SUB/dest/sub/F.TXT", "", 0},
      {"dest/sub", cwd, {}, "", "",
       "WQ40007:  Invalid target directory C:\\WORK\\SUB\\dest/sub\\.\n", 7},
      // Forward-slash targets take the name the platform keeps, from either drive.
      {"D:/inst", cwd, {"d/INST/"}, "D:\\INST\\F.TXT", "d/INST/F.TXT", "", 0},
      {"D:/inst", "d", {"d/INST/"}, "D:\\INST\\F.TXT", "d/INST/F.TXT", "", 0},
      {"D:/inst/deep", cwd, {"d/Inst/Deep/"}, "D:\\Inst\\Deep\\F.TXT", "d/Inst/Deep/F.TXT", "",
       0},
      {"C:/a", cwd, {}, "C:\\a\\F.TXT", "c/a/F.TXT", "", 0},
      {"C:/a/b", cwd, {}, "", "", "WQ40007:  Invalid target directory C:/a/b.\n", 7},
      {"C:/", cwd, {}, "C:\\F.TXT", "c/F.TXT", "", 0},
      {"C:\\", cwd, {}, "C:\\F.TXT", "c/F.TXT", "", 0},
      {"Q:dest", cwd, {}, "", "", "WQ40007:  Invalid target directory Q:\\\\dest\\.\n", 7},
      {long_word, cwd, {}, "", "", "WQ40007:  Invalid target directory " + long_word + ".\n", 7},
      {"E:\\OUT", cwd, {"e/OUT"}, "", "", "WQ40007:  Invalid target directory E:\\OUT\\.\n", 7},
      // The working directory on D: only.
      {"d:dest", "d/TMP", {"d/TMP/"}, "d:\\TMP\\dest\\F.TXT", "d/TMP/dest/F.TXT", "", 0},
      {"dest", "d/TMP", {"d/TMP/"}, "D:\\TMP\\dest\\F.TXT", "d/TMP/dest/F.TXT", "", 0},
      {"C:dest", "d/TMP", {"d/TMP/"}, "C:\\\\dest\\F.TXT", "c/dest/F.TXT", "", 0},
      // D: mapped inside C:, at C:\WORK: both drives hold the working directory, D: more closely.
      {"dest", cwd, {}, "D:\\SUB\\dest\\F.TXT", "c/WORK/SUB/dest/F.TXT", "", 0, "c/WORK"},
      {"C:dest", cwd, {}, "C:\\WORK\\SUB\\dest\\F.TXT", "c/WORK/SUB/dest/F.TXT", "", 0, "c/WORK"},
      {"\\inst", cwd, {}, "D:\\inst\\F.TXT", "c/WORK/inst/F.TXT", "", 0, "c/WORK"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.word + "] in " + c.cwd + ", D: at " + c.d_root);
    StubSandbox sandbox;
    sandbox.map_drive('D', c.d_root);
    sandbox.make_dirs(cwd);
    for (const std::string& made : c.present) {
      if (made.back() == '/') {
        sandbox.make_dirs(made);
      } else {
        sandbox.make_file(made, "");
      }
    }
    // The run adds the file and the directories on its way, and nothing else.
    std::set<std::string> expected = sandbox.tree();
    for (size_t slash = c.file.find('/'); slash != std::string::npos;
         slash = c.file.find('/', slash + 1)) {
      expected.insert(c.file.substr(0, slash + 1));
    }
    if (!c.file.empty()) expected.insert(c.file);

    RunResult r = sandbox.run({c.word}, c.cwd);
    EXPECT_EQ(r.out, kBanner + (c.shown.empty() ? "" : exploding(c.shown)) + c.message);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree(), expected);
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(sandbox.host(c.file)), aiai().raw);
    }
  }
}

// A word that begins with '/' and holds a second '/' is a host path: the target is the drive form
// of the drive whose root holds it most specifically, its existing part taken with links
// resolved. C: is the sandbox's c/, D: its c/WORK, E: its e/; the run is in c/.
TEST(CommandLine, HostPathTargetsTakeTheDriveThatHoldsThem) {
  struct Case {
    std::string word;  // under the sandbox; "/" and the sandbox's root are put before it
    std::string shown;
    std::string file;  // where the file lands under the sandbox, empty when nowhere
  };
  const Case cases[] = {
      {"c/OUT", "C:\\OUT\\F.TXT", "c/OUT/F.TXT"},
      {"c/new/deep/", "C:\\new\\deep\\F.TXT", "c/new/deep/F.TXT"},
      {"c//OUT//", "C:\\OUT\\F.TXT", "c/OUT/F.TXT"},
      {"c/WORK", "D:\\F.TXT", "c/WORK/F.TXT"},
      {"c/WORK/x/../y", "D:\\x\\..\\y\\F.TXT", "c/WORK/y/F.TXT"},
      {"c/WORK/../OUT", "C:\\OUT\\F.TXT", "c/OUT/F.TXT"},
      {"c/TO-E/inside", "E:\\inside\\F.TXT", "e/inside/F.TXT"},
      {"e", "E:\\F.TXT", "e/F.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Sandbox sandbox;
    sandbox.map_drive('D', "c/WORK");
    sandbox.map_drive('E');
    std::filesystem::create_directory_symlink(sandbox.host("e"), sandbox.host("c/TO-E"));
    sandbox.install(build_carrier(archive({entry("\\B/F.TXT", aiai())})).bytes);
    RunResult r = sandbox.run({sandbox.root() + "/" + c.word});
    EXPECT_EQ(r.out, kBanner + exploding(c.shown));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(sandbox.host(c.file)), aiai().raw);
  }
}

TEST(CommandLine, HostPathOnNoDriveEndsTheRunWithMessage7) {
  Sandbox sandbox;
  sandbox.map_drive('E');
  sandbox.install(build_carrier(archive({entry("\\B/F.TXT", aiai())})).bytes);
  const std::set<std::string> before = sandbox.tree();
  for (const std::string& word : {sandbox.host("elsewhere/out"), sandbox.host("elsewhere"),
                                  sandbox.root() + "/c/OUT/" + std::string(260, 'L')}) {
    SCOPED_TRACE(word.substr(0, 80));
    RunResult r = sandbox.run({word, "/Q"});
    EXPECT_EQ(r.out, kBanner + "WQ40007:  Invalid target directory " + word + ".\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(sandbox.tree(), before);
  }
}

TEST(CommandLine, SingleComponentSlashWordsStayOptionWords) {
  Sandbox sandbox;
  sandbox.install(build_carrier(archive({entry("\\B/F.TXT", aiai())})).bytes);
  const std::set<std::string> before = sandbox.tree();
  for (const char* word : {"/tmp", "/Quiet", "/"}) {
    SCOPED_TRACE(word);
    RunResult r = sandbox.run({word});
    EXPECT_EQ(r.out, kBanner + usage("SETUP.EXE"));
    EXPECT_EQ(r.status, kUsageStatus);
    EXPECT_EQ(sandbox.tree(), before);
  }
}

}  // namespace
}  // namespace wq_test
