// A real full disk: a 1 MiB tmpfs mounted as the target drive, and an archive whose output does
// not fit. The run ends with message 2 and the disk-full number, and the files restored before
// it stay whole.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

// Unmounts when the test ends, however it ends, before the sandbox is removed.
struct Mount {
  std::string path;
  ~Mount() {
    if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(DiskFull, OutputThatDoesNotFitEndsWithMessage2AndCode112) {
  Sandbox sandbox;
  std::string drive = sandbox.map_drive('F');
  Mount mounted;
  if (mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); the full-disk test needs root and the right to mount";
  }
  mounted.path = drive;

  // 70,000 bytes that fit, then files of 300,000 bytes until the 1 MiB disk is full.
  const ReferenceStream& first = reference_stream("random-70000.binary.large.pk");
  const ReferenceStream& big = reference_stream("text-300000.binary.large.pk");
  ArchivePlan plan;
  plan.entries = {entry("\\S/FIRST.BIN", first)};
  for (int i = 0; i < 6; ++i) plan.entries.push_back(entry("\\S/BIG" + std::to_string(i), big));
  sandbox.install(build_carrier(plan).bytes);

  // One entry after another: the disk fills at the entry that does not fit.
  RunOptions sequential = sandbox.options({"F:\\OUT"});
  sequential.threads = 1;
  RunResult r = run_program(sandbox.host(kCarrier), sequential);
  const std::string want = "WQ40002:  DosWrite error rc=112.\n";
  ASSERT_GE(r.out.size(), want.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/FIRST.BIN")), first.raw);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/BIG0")), big.raw);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/BIG1")), big.raw);

  // Side by side, later entries decoded early may take the space of an earlier one, which then
  // ends the run: the same message, every file before it whole, none after it.
  std::filesystem::remove_all(sandbox.host("f/OUT"));
  RunOptions parallel = sandbox.options({"F:\\OUT"});
  parallel.threads = 8;
  r = run_program(sandbox.host(kCarrier), parallel);
  ASSERT_GE(r.out.size(), want.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
  EXPECT_EQ(r.status, 2);
  const size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  // Two banner lines and a blank one, a line per entry reached, the message.
  ASSERT_GE(lines, 5u);
  const size_t failed = lines - 5;
  ASSERT_LT(failed, plan.entries.size());
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const std::string name = i == 0 ? "FIRST.BIN" : "BIG" + std::to_string(i - 1);
    SCOPED_TRACE(name);
    const std::string path = sandbox.host("f/OUT/" + name);
    if (i < failed) {
      EXPECT_EQ(read_file(path), i == 0 ? first.raw : big.raw);
    } else if (i > failed) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

}  // namespace
}  // namespace wq_test
