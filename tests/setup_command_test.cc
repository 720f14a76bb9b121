// The setup command that a file may store, through the real stub: run in the target after a whole
// restore with WQ4SFX_TARGET, its status the run's; not run after a message, with --no-run or
// in a listing or test; and without a target, run in a private directory that is removed after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

namespace fs = std::filesystem;

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }

// A file made by the archiving tool with one entry, \B/F.TXT, and an extension block that holds
// the setup command: the block takes the place of padding between the stub and the header, and
// the trailer's reserved2 names its offset.
Carrier with_command(const std::string& command) {
  Bytes block(kBlockHeaderSize + kRecordHeaderSize + command.size());
  uint8_t header[kBlockHeaderSize];
  encode_block_header(static_cast<uint32_t>(block.size()), header);
  std::copy(std::begin(header), std::end(header), block.begin());
  EXPECT_EQ(encode_text_record(kRecordSetupCommand, command.data(), command.size(),
                               block.data() + kBlockHeaderSize, block.size() - kBlockHeaderSize),
            block.size() - kBlockHeaderSize);
  ArchivePlan plan = marked_archive({marked_entry("\\B/F.TXT", aiai())});
  plan.image_padding = block.size();
  plan.trailer_reserved2 = static_cast<uint32_t>(stub_image().size());
  Carrier carrier = build_carrier(plan);
  std::copy(block.begin(), block.end(), carrier.bytes.data() + stub_image().size());
  return carrier;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

// The command leaves what it saw beside the directory it runs in.
const std::string kReport =
    "test -f F.TXT && printf '%s\\n' \"$PWD\" \"$WQ4SFX_TARGET\" > ../seen; exit 3";

TEST(SetupCommand, RunsInTheTargetAfterAWholeRestoreAndGivesItsStatus) {
  Sandbox sandbox;
  sandbox.map_drive('E');
  sandbox.install(with_command(kReport).bytes);
  RunResult r = sandbox.run({"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner + "Exploding: E:\\OUT\\F.TXT\nRunning:   " + kReport + "\n");
  EXPECT_EQ(r.status, 3);
  const std::string target = fs::canonical(sandbox.host("e/OUT")).string();
  EXPECT_EQ(text_of(sandbox.host("e/seen")), target + "\n" + target + "\n");
}

TEST(SetupCommand, ListingShowsTheCommand) {
  Sandbox sandbox;
  sandbox.install(with_command("./install.sh --prefix \"$WQ4SFX_TARGET\"").bytes);
  RunResult r = sandbox.run({"--list"});
  EXPECT_EQ(r.out, kBanner +
                       "File:      1 \\B/F.TXT\n"
                       "Command:     ./install.sh --prefix \"$WQ4SFX_TARGET\"\n");
  EXPECT_EQ(r.status, 0);
}

// A command record that cannot be a command (here: a NUL inside) is damage: a restore ends with
// message 12 for entry 0 before anything is written; a listing lists as always.
TEST(SetupCommand, ACommandHoldingANulIsDamage) {
  Sandbox sandbox;
  sandbox.map_drive('E');
  sandbox.install(with_command(std::string("true\0rm -rf ..", 14)).bytes);
  RunResult r = sandbox.run({"E:\\OUT"});
  EXPECT_EQ(r.out, kBanner + "WQ40012:  Damaged archive entry 0.\n");
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(sandbox.tree("e"), (std::set<std::string>{"OUT/"}));
  r = sandbox.run({"--list"});
  EXPECT_EQ(r.out, kBanner + "File:      1 \\B/F.TXT\n");
  EXPECT_EQ(r.status, 0);
}

TEST(SetupCommand, DoesNotRunAfterAMessageWithNoRunOrWhenReading) {
  const Carrier whole = with_command("touch ../ran");
  Bytes bad_crc = whole.bytes;
  bad_crc[whole.entries[0].header + kEntryReserved2Offset] ^= 0x01;
  struct Case {
    const Bytes* carrier;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {&bad_crc, {"E:\\OUT"}, 14},
      {&whole.bytes, {"E:\\OUT", "--no-run"}, 0},
      {&whole.bytes, {"-r", "E:\\OUT"}, 0},
      {&whole.bytes, {"--list"}, 0},
      {&whole.bytes, {"/I", "E:\\OUT"}, 0},
      {&whole.bytes, {"--test"}, 0},
      {&whole.bytes, {"--test", "E:\\OUT"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Sandbox sandbox;
    sandbox.map_drive('E');
    sandbox.install(*c.carrier);
    RunResult r = sandbox.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find("Running:"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox.host("e/ran")));
  }
}

// Without a target the files go into a new private directory under $TMPDIR, which is removed
// when the command has ended, whatever its status or the signal that ended the run.
TEST(SetupCommand, WithoutATargetAPrivateDirectoryIsMadeUsedAndRemoved) {
  struct Case {
    const char* what;
    std::string command;
    std::chrono::milliseconds interrupt_after;
    int status;
  };
  const std::string seen = "ls -ld . | cut -c1-10; pwd; ";
  const Case cases[] = {
      {"the command succeeds", seen + "exit 0", {}, 0},
      {"the command exits 3", seen + "exit 3", {}, 3},
      {"the command is ended by SIGTERM", seen + "kill -TERM $$", {}, 128 + 15},
      // The signal may come while the files are restored or while the command sleeps: the
      // directory goes, and the status says the signal, either way.
      {"the run is sent SIGTERM", "exec sleep 20", std::chrono::milliseconds(1500), 128 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.install(with_command(c.command).bytes);
    sandbox.make_dirs("c/tmp");
    RunOptions options = sandbox.options({});
    options.environment = {"TMPDIR=" + sandbox.host("c/tmp")};
    options.interrupt_after = c.interrupt_after;
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree("c/tmp"), (std::set<std::string>{}));
    if (c.interrupt_after.count() != 0) continue;
    const std::string prefix = fs::canonical(sandbox.host("c/tmp")).string() + "/wq4sfx-";
    const std::string running = "Running:   " + c.command + "\n";
    const size_t after = r.out.find(running) + running.size();
    ASSERT_NE(r.out.find(running), std::string::npos);
    EXPECT_EQ(r.out.substr(after, 11), "drwx------\n");
    EXPECT_EQ(r.out.substr(after + 11, prefix.size()), prefix);
  }
}

TEST(SetupCommand, KeepLeavesThePrivateDirectoryAndSaysWhere) {
  Sandbox sandbox;
  sandbox.install(with_command("exit 0").bytes);
  sandbox.make_dirs("c/tmp");
  RunOptions options = sandbox.options({"--keep"});
  options.environment = {"TMPDIR=" + sandbox.host("c/tmp")};
  RunResult r = run_program(sandbox.host(kCarrier), options);
  EXPECT_EQ(r.status, 0);
  const std::set<std::string> kept = sandbox.tree("c/tmp");
  ASSERT_EQ(kept.size(), 2u);  // the directory and its file
  const std::string directory = kept.begin()->substr(0, kept.begin()->size() - 1);
  EXPECT_EQ(*kept.rbegin(), directory + "/F.TXT");
  EXPECT_NE(r.out.find("The files stay in " + sandbox.host("c/tmp") + "/" + directory + ".\n"),
            std::string::npos);
}

}  // namespace
}  // namespace wq_test
