// The host conditions that must not derail a run, through the real stub: closed standard
// descriptors, a reader of the output that goes away, a file-size limit, a working directory
// that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

const ReferenceStream& aiai() { return reference_stream("aiai.binary.large.pk"); }

// An archive of count copies of aiai, stored as \S/Fnnn.TXT.
ArchivePlan many_files(int count) {
  // The slash ends the part of a stored name that a restore leaves off, so \S/F000.TXT lands as
  // F000.TXT right under the target. Counting starts at 0: of 400 files the last is F399.TXT.
  std::vector<EntryPlan> entries;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\S/F%03d.TXT", i);
    entries.push_back(entry(name, aiai()));
  }
  return archive(entries);
}

// An open takes the lowest free descriptor, so with 1 closed a restored file could become
// descriptor 1 and receive the banner and progress lines. Comparing each file with its raw bytes
// would show that; the output itself is not compared.
TEST(HostConditions, ClosedStandardDescriptorsKeepTheOutputOutOfTheFiles) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {0, 1}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(closed.size());
    Sandbox sandbox;
    sandbox.install(build_carrier(many_files(3)).bytes);
    RunOptions options = sandbox.options({"C:\\OUT"});
    options.closed_descriptors = closed;
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"c/OUT/F000.TXT", "c/OUT/F001.TXT", "c/OUT/F002.TXT"}) {
      EXPECT_EQ(read_file(sandbox.host(name)), aiai().raw) << name;
    }
  }
}

// A write to a pipe without a reader raises SIGPIPE, which by default kills the process, or fails
// with EPIPE when that signal is ignored. Signal 0 and status 0 together rule out both endings.
TEST(HostConditions, AReaderOfTheOutputThatGoesAwayDoesNotStopTheRestore) {
  Sandbox sandbox;
  sandbox.install(build_carrier(many_files(400)).bytes);
  RunOptions options = sandbox.options({"C:\\OUT"});
  options.output_reader_gone = true;
  RunResult r = run_program(sandbox.host(kCarrier), options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sandbox.tree("c/OUT").size(), 400u);
  EXPECT_EQ(read_file(sandbox.host("c/OUT/F399.TXT")), aiai().raw);
}

// Growing a file past its limit raises SIGXFSZ, fatal by default, so signal 0 matters as much as
// the message. The limit here is 65536 bytes and applies to the stub's run, after the carrier has
// been installed.
TEST(HostConditions, AFileSizeLimitIsAFullDisk) {
  Sandbox sandbox;
  const ReferenceStream& large = reference_stream("binary-200000.binary.large.pk");
  sandbox.install(build_carrier(archive({entry("\\S/BIG.BIN", large)})).bytes);
  RunOptions options = sandbox.options({"C:\\OUT"});
  options.file_size_limit = 1 << 16;
  RunResult r = run_program(sandbox.host(kCarrier), options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, kBanner + "Exploding: C:\\OUT\\BIG.BIN\nWQ40002:  DosWrite error rc=112.\n");
  EXPECT_EQ(r.status, 2);
}

TEST(HostConditions, AnUnreadableWorkingDirectoryRefusesRelativeTargets) {
  struct Case {
    std::string word;
    std::string printed;  // after the banner
    int status;
    std::string file;  // restored under the sandbox, empty when none
  };
  // The first three words need a current directory to complete them, D:out that of drive D:, and
  // are refused. The last two start at a root; \OUT still resolves to drive C:.
  const Case cases[] = {
      {"out", "WQ40007:  Invalid target directory out.\n", 7, ""},
      {"D:out", "WQ40007:  Invalid target directory D:out.\n", 7, ""},
      {"out/sub", "WQ40007:  Invalid target directory out/sub.\n", 7, ""},
      {"\\OUT", "Exploding: C:\\OUT\\F000.TXT\n", 0, "c/OUT/F000.TXT"},
      {"D:/OUT", "Exploding: D:\\OUT\\F000.TXT\n", 0, "d/OUT/F000.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Sandbox sandbox;
    sandbox.map_drive('D');
    sandbox.make_dirs("c/gone");
    sandbox.install(build_carrier(many_files(1)).bytes);
    // Taken after the install, this is the tree a refused run must leave, less the removed working
    // directory. Directories carry a trailing slash in it, so c/OUT/F000.TXT also adds c/OUT/.
    std::set<std::string> expected = sandbox.tree();
    expected.erase("c/gone/");
    if (!c.file.empty()) {
      expected.insert(c.file.substr(0, c.file.rfind('/') + 1));
      expected.insert(c.file);
    }
    RunOptions options = sandbox.options({c.word}, "c/gone");
    options.remove_cwd = true;
    RunResult r = run_program(sandbox.host(kCarrier), options);
    EXPECT_EQ(r.out, kBanner + c.printed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sandbox.tree(), expected);
  }
}

}  // namespace
}  // namespace wq_test
