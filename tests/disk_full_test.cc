// A real full disk: a 1 MiB tmpfs mounted as the target drive, and an archive whose output does
// not fit. The run ends with message 2 and the disk-full number, and the files restored before
// it stay whole.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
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
  const DclVector& first = dcl_vector("random-70000.binary.large.pk");
  const DclVector& big = dcl_vector("text-300000.binary.large.pk");
  ArchivePlan spec;
  spec.entries = {entry("\\S/FIRST.BIN", first)};
  for (int i = 0; i < 6; ++i) spec.entries.push_back(entry("\\S/BIG" + std::to_string(i), big));
  sandbox.install(build_carrier(spec).bytes);

  RunResult r = sandbox.run({"F:\\OUT"});
  const std::string want = "WQ40002:  DosWrite error rc=112.\n";
  ASSERT_GE(r.out.size(), want.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/FIRST.BIN")), first.raw);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/BIG0")), big.raw);
  EXPECT_EQ(read_file(sandbox.host("f/OUT/BIG1")), big.raw);
}

}  // namespace
}  // namespace wq_test
