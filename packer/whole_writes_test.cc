#include "packer/whole_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace packer {
namespace {

// A pipe takes at most its capacity while nobody reads, so a buffer larger than that is only
// written whole when the loop carries on after the reader has made room.
TEST(WholeWrites, ABufferLargerThanAPipeArrivesWholeAndInOrder) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    _exit(write_whole(ends[1], sent.data(), sent.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string got;
  char piece[4096];
  for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(piece, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(got == sent);
}

TEST(WholeWrites, AtAnOffsetLeavesTheRestAndThePosition) {
  char name[] = "/tmp/wq-whole-writes-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_TRUE(write_whole(fd, "abcdefgh", 8));
  ASSERT_TRUE(write_whole_at(fd, "XY", 2, 3));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 8);
  char back[9] = {};
  ASSERT_EQ(pread(fd, back, 8, 0), 8);
  EXPECT_STREQ(back, "abcXYfgh");
  close(fd);
}

TEST(WholeWrites, AFullDeviceFailsWithItsReason) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  errno = 0;
  EXPECT_FALSE(write_whole(fd, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

}  // namespace
}  // namespace packer
