// The volume-label step through the real stub: the label file in the target drive's root
// appears, changes or goes away as the options and the target's drive say, and a refused write
// ends the run with message 9.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

constexpr uint32_t kVolume = 0x20;  // OPT_VOLUME
constexpr uint32_t kInfo = 0x40;    // OPT_INFO
constexpr char kLabelFile[] = "/.volume-label";

struct Case {
  const char* what;
  std::string label;  // the trailer's label field (26 bytes: no NUL)
  uint32_t stored;
  std::vector<std::string> args;
  std::map<char, std::string> before;  // label files present before the run ("/" for a directory)
  std::map<char, std::string> after;   // label files after it; a drive left out has none
  std::string message;                 // after the Exploding line
  int status;
};

std::string printed(const Case& c) {
  std::string out = kBanner;
  const bool information = c.args[0] == "/I" || (c.stored & kInfo);
  // A stored /V that the command line neither gives nor withdraws is set aside, and said so,
  // unless the target lies on a diskette drive and the label is not empty: it is set anyway.
  const char drive = c.args[0].size() >= 2 && c.args[0][1] == ':'
                         ? static_cast<char>(std::toupper(static_cast<unsigned char>(c.args[0][0])))
                         : '\0';
  const bool diskette_sets_label = (drive == 'A' || drive == 'B') && !c.label.empty();
  bool set_aside = (c.stored & kVolume) != 0 && !information && !diskette_sets_label;
  for (const std::string& a : c.args) {
    set_aside = set_aside && a != "/V" && a != "/v" && a != "-V" && a != "-v";
  }
  if (set_aside) out += kVolumeSetAside + "\n";
  if (information) {
    out += "File:      1 \\B/F.TXT\n";
    if (!c.label.empty()) out += "Volume:      " + c.label + "\n";
  } else {
    out += "Exploding: " + c.args[0] + "\\F.TXT\n";
  }
  return out + c.message;
}

TEST(VolumeLabel, LabelFollowsTheOptionsAndTheTargetsDrive) {
  const std::string label25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const std::string label26 = label25 + "Z";
  const std::string label24 = label25.substr(0, 24);
  const Case cases[] = {
      {"diskette A without /V", "DISK1", 0, {"A:\\OUT"}, {}, {{'a', "DISK1\n"}}, "", 0},
      {"diskette B, letter in lower case", "DISK1", 0, {"b:\\OUT"}, {}, {{'b', "DISK1\n"}}, "", 0},
      {"diskette with /V", "DISK1", 0, {"A:\\OUT", "/V"}, {}, {{'a', "DISK1\n"}}, "", 0},
      {"diskette with -V", "DISK1", kVolume, {"A:\\OUT", "-V"}, {}, {{'a', "DISK1\n"}}, "", 0},
      {"diskette, empty label", "", 0, {"A:\\OUT"}, {{'a', "OLD\n"}}, {{'a', "OLD\n"}}, "", 0},
      {"diskette, empty label with /V", "", 0, {"A:\\OUT", "/V"}, {{'a', "OLD\n"}}, {}, "", 0},
      {"diskette, label replaced",
       "NEW",
       0,
       {"A:\\OUT"},
       {{'a', "OLD LABEL\n"}},
       {{'a', "NEW\n"}},
       "",
       0},
      {"fixed drive without /V", "DISK1", 0, {"C:\\OUT"}, {}, {}, "", 0},
      {"fixed drive with /V", "DISK1", 0, {"C:\\OUT", "/v"}, {}, {{'c', "DISK1\n"}}, "", 0},
      {"fixed drive, stored option set aside", "DISK1", kVolume, {"C:\\OUT"}, {}, {}, "", 0},
      {"fixed drive, stored option with /V",
       "DISK1",
       kVolume,
       {"C:\\OUT", "/V"},
       {},
       {{'c', "DISK1\n"}},
       "",
       0},
      {"diskette, stored option set aside",
       "DISK1",
       kVolume,
       {"A:\\OUT"},
       {},
       {{'a', "DISK1\n"}},
       "",
       0},
      {"fixed drive, stored option withdrawn", "DISK1", kVolume, {"C:\\OUT", "-v"}, {}, {}, "", 0},
      {"fixed drive, empty label with /V", "", 0, {"C:\\OUT", "/V"}, {{'c', "OLD\n"}}, {}, "", 0},
      {"25 characters keep 24", label25, 0, {"A:\\OUT"}, {}, {{'a', label24 + "\n"}}, "", 0},
      {"26 characters and no NUL keep 24",
       label26,
       kVolume,
       {"C:\\OUT", "/V"},
       {},
       {{'c', label24 + "\n"}},
       "",
       0},
      {"information mode sets no label", "DISK1", kVolume, {"/I"}, {}, {}, "", 0},
      {"information mode shows 25 characters", label25, 0, {"/I"}, {}, {}, "", 0},
      {"information mode shows 26 characters without NUL", label26, 0, {"/I"}, {}, {}, "", 0},
      {"stored information mode sets no label",
       "DISK1",
       kVolume | kInfo,
       {"A:\\OUT"},
       {},
       {},
       "",
       0},
      {"refused write",
       "DISK1",
       0,
       {"A:\\OUT"},
       {{'a', "/"}},
       {{'a', "/"}},
       "WQ40009:  Unable to set volume DISK1 rc=5.\n",
       9},
      {"refused removal",
       "",
       kVolume,
       {"A:\\OUT", "/V"},
       {{'a', "/"}},
       {{'a', "/"}},
       "WQ40009:  Unable to set volume  rc=5.\n",
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    for (char drive : {'A', 'B'}) sandbox.map_drive(drive);
    for (const auto& [drive, contents] : c.before) {
      if (contents == "/") {
        sandbox.make_dirs(std::string(1, drive) + kLabelFile);
      } else {
        sandbox.make_file(std::string(1, drive) + kLabelFile, contents);
      }
    }
    EntryPlan file = entry("\\B/F.TXT", reference_stream("aiai.binary.large.pk"));
    sandbox.install(build_carrier(archive({file}, c.stored, c.label)).bytes);

    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.out, printed(c));
    EXPECT_EQ(r.status, c.status);
    for (char drive : {'a', 'b', 'c'}) {
      SCOPED_TRACE(std::string("drive ") + drive);
      const std::string path = sandbox.host(std::string(1, drive) + kLabelFile);
      auto expected = c.after.find(drive);
      if (expected == c.after.end()) {
        EXPECT_FALSE(std::filesystem::exists(path));
      } else if (expected->second == "/") {
        EXPECT_TRUE(std::filesystem::is_directory(path));
      } else {
        Bytes contents = read_file(path);
        EXPECT_EQ(std::string(contents.begin(), contents.end()), expected->second);
      }
    }
    // The entry was restored before the label step, whatever that step did.
    if (c.args[0] != "/I" && !(c.stored & kInfo)) {
      std::string dir = c.args[0].substr(0, 1) + "/OUT/F.TXT";
      dir[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(dir[0])));
      EXPECT_TRUE(std::filesystem::exists(sandbox.host(dir)));
    }
  }
}

// The label file is made anew, never written into: a hard link at its name to a file outside the
// drive is replaced and that file keeps its bytes, and a FIFO there (which nobody reads) is
// replaced rather than waited on.
TEST(VolumeLabel, LabelFileIsMadeAnewNotWrittenThrough) {
  for (const char* standing : {"hard link", "fifo"}) {
    SCOPED_TRACE(standing);
    Sandbox sandbox;
    sandbox.map_drive('A');
    const std::string label = sandbox.host(std::string("a") + kLabelFile);
    const std::string outside = sandbox.host("outside/victim");
    sandbox.make_file("outside/victim", "VICTIM\n");
    if (std::string(standing) == "fifo") {
      ASSERT_EQ(mkfifo(label.c_str(), 0644), 0);
    } else {
      std::filesystem::create_hard_link(outside, label);
    }
    EntryPlan file = entry("\\B/F.TXT", reference_stream("aiai.binary.large.pk"));
    sandbox.install(build_carrier(archive({file}, 0, "DISK1")).bytes);
    RunOptions options = sandbox.options({"A:\\OUT", "/Q"});
    options.time_limit = std::chrono::seconds(5);
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(label));
    Bytes written = read_file(label);
    EXPECT_EQ(std::string(written.begin(), written.end()), "DISK1\n");
    Bytes kept = read_file(outside);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "VICTIM\n");
  }
}

// A drive that is not mapped answers the label call with error 15, and so does a target whose
// first character is no drive letter at all; no drive gets the label instead.
TEST(VolumeLabel, LabelForATargetOnNoDriveIsRefused) {
  for (const char* target : {"Q:\\OUT", "@:OUT", "1:OUT", "[:OUT"}) {
    SCOPED_TRACE(target);
    Sandbox sandbox;
    sandbox.install(build_carrier(archive({}, kVolume, "DISK1")).bytes);
    RunResult r = sandbox.run({target, "/V"});
    EXPECT_EQ(r.out, kBanner + "WQ40009:  Unable to set volume DISK1 rc=15.\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_FALSE(std::filesystem::exists(sandbox.host(std::string("c") + kLabelFile)));
  }
}

}  // namespace
}  // namespace wq_test
