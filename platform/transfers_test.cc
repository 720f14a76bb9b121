// Tests of the large transfers behind handles opened with sequential locality: the same results
// as a plain handle, call for call, with a few large host transfers instead of many small ones.
#include "platform/transfers.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "tests/support/scratch_test_support.h"

namespace {

class TransferDrive : public Scratch {
 public:
  TransferDrive() : Scratch("wq-transfers") {
    cd("");
    const std::string table = "D=" + at("");
    EXPECT_EQ(platform_configure(table.c_str(), nullptr), 0);
  }
  ~TransferDrive() { reset_host_calls(); }
};

constexpr uint16_t kReadMode = kFailOnError | kShareDenyNone | kAccessReadOnly;
constexpr uint16_t kWriteMode = kFailOnError | kShareDenyRead | kAccessReadWrite;
constexpr uint16_t kOutputFlags = kCreateIfNew | kReplaceIfExists;

HFILE open_handle(const char* path, uint16_t flags, uint16_t mode) {
  HFILE handle = 0;
  uint16_t action = 0;
  EXPECT_EQ(DosOpen(path, &handle, &action, 0, 0, flags, mode, 0), 0) << path;
  return handle;
}

// A file whose byte i is i * 7 + i / 251, so that every position has its own pattern.
// What an open output file holds: it has no name before it is closed, so it is read through the
// handle's entry in /proc.
std::string contents_of(HFILE handle) {
  std::ifstream in("/proc/self/fd/" + std::to_string(handle), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

size_t host_reads = 0;
size_t host_writes = 0;
off_t fail_reads_from = -1;  // host reads at or past this position fail with EIO
ssize_t counting_read(int fd, void* buffer, size_t count) {
  ++host_reads;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (fail_reads_from >= 0 && at + static_cast<off_t>(count) > fail_reads_from) {
    if (at >= fail_reads_from) {
      errno = EIO;
      return -1;
    }
    count = static_cast<size_t>(fail_reads_from - at);
  }
  return ::read(fd, buffer, count);
}
ssize_t counting_write(int fd, const void* buffer, size_t count) {
  ++host_writes;
  return ::write(fd, buffer, count);
}
int write_error = 0;  // nonzero: every host write fails with it
size_t room_left = 0;
ssize_t limited_write(int fd, const void* buffer, size_t count) {
  if (write_error != 0) {
    errno = write_error;
    return -1;
  }
  const size_t now = count < room_left ? count : room_left;
  room_left -= now;
  return now == 0 ? 0 : ::write(fd, buffer, now);
}

// One step on a handle, and what it answered.
struct Step {
  enum Kind { kRead, kSeek } kind;
  int32_t amount;   // bytes to read, or the seek distance
  uint16_t method;  // for seeks
};
struct Answer {
  APIRET rc;
  uint32_t value;  // bytes read, or the new position
  std::string bytes;
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> run_steps(HFILE handle, const std::vector<Step>& steps) {
  std::vector<Answer> answers;
  for (const Step& step : steps) {
    Answer a{0, 0, ""};
    if (step.kind == Step::kRead) {
      std::string buffer(static_cast<size_t>(step.amount), '\0');
      uint16_t got = 0;
      a.rc = DosRead(handle, buffer.data(), static_cast<uint16_t>(step.amount), &got);
      a.value = got;
      a.bytes = buffer.substr(0, got);
    } else {
      a.rc = DosChgFilePtr(handle, step.amount, step.method, &a.value);
    }
    answers.push_back(a);
  }
  return answers;
}

TEST(Transfers, ReadAheadAnswersEveryReadAndSeekAsAPlainHandle) {
  TransferDrive drive;
  drive.file("data", pattern_bytes(200000));
  std::vector<Step> steps;
  for (int i = 0; i < 40; ++i) steps.push_back({Step::kRead, 2048, 0});  // across refills
  const std::vector<Step> more = {
      {Step::kSeek, -44, kSeekFromEnd},
      {Step::kRead, 44, 0},
      {Step::kRead, 10, 0},
      {Step::kSeek, 1000, kSeekFromStart},
      {Step::kRead, 100, 0},
      {Step::kSeek, -50, kSeekFromCurrent},
      {Step::kRead, 100, 0},
      {Step::kSeek, 30000, kSeekFromCurrent},
      {Step::kRead, 2048, 0},
      {Step::kSeek, 70000, kSeekFromCurrent},
      {Step::kRead, 2048, 0},
      {Step::kSeek, -300000, kSeekFromCurrent},
      {Step::kRead, 16, 0},
      {Step::kSeek, 250000, kSeekFromStart},
      {Step::kRead, 16, 0},
      {Step::kSeek, 0, kSeekFromCurrent},
      {Step::kSeek, 199990, kSeekFromStart},
      {Step::kRead, 2048, 0},
      {Step::kRead, 2048, 0},
      {Step::kSeek, 0x7FFFFFFF, kSeekFromCurrent},
      {Step::kSeek, 0x7FFFFFFF, kSeekFromCurrent},
      {Step::kSeek, 5, kSeekFromStart},
      {Step::kRead, 3, 0},
  };
  steps.insert(steps.end(), more.begin(), more.end());
  const HFILE plain = open_handle("data", kOpenIfExists, kReadMode);
  const std::vector<Answer> want = run_steps(plain, steps);
  EXPECT_EQ(DosClose(plain), 0);
  const HFILE ahead = open_handle("data", kOpenIfExists, kReadMode | kLocalitySequential);
  EXPECT_TRUE(platform::has_read_ahead(ahead));
  const std::vector<Answer> got = run_steps(ahead, steps);
  EXPECT_EQ(DosClose(ahead), 0);
  EXPECT_FALSE(platform::has_read_ahead(ahead));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "step " << i;
}

TEST(Transfers, ReadAheadReadsInLargeBlocks) {
  TransferDrive drive;
  drive.file("data", pattern_bytes(200000));
  const HFILE handle = open_handle("data", kOpenIfExists, kReadMode | kLocalitySequential);
  host_reads = 0;
  host.read = counting_read;
  std::string all;
  for (;;) {
    char buffer[2048];
    uint16_t got = 0;
    ASSERT_EQ(DosRead(handle, buffer, sizeof buffer, &got), 0);
    all.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  EXPECT_EQ(all, pattern_bytes(200000));
  EXPECT_EQ(host_reads, 200000 / platform::kReadAheadSize + 2);  // the last one finds the end
  EXPECT_EQ(DosClose(handle), 0);
}

TEST(Transfers, AReadErrorComesAtTheCallThatNeedsTheBytes) {
  TransferDrive drive;
  drive.file("data", pattern_bytes(200000));
  for (const uint16_t mode : {kReadMode, static_cast<uint16_t>(kReadMode | kLocalitySequential)}) {
    SCOPED_TRACE(mode);
    const HFILE handle = open_handle("data", kOpenIfExists, mode);
    host.read = counting_read;
    fail_reads_from = 100000;
    int calls = 0;
    APIRET rc = 0;
    uint16_t got = 0;
    while (rc == 0 && calls < 100) {
      char buffer[2048];
      rc = DosRead(handle, buffer, sizeof buffer, &got);
      ++calls;
    }
    fail_reads_from = -1;
    reset_host_calls();
    EXPECT_EQ(rc, kErrorGenFailure);
    EXPECT_EQ(calls, 100000 / 2048 + 1);
    EXPECT_EQ(got, 100000 % 2048);
    EXPECT_EQ(DosClose(handle), 0);
  }
}

TEST(Transfers, GatheredWritesGoOutInLargeBlocksBeforeTheStamp) {
  TransferDrive drive;
  const HFILE handle = open_handle("out", kOutputFlags, kWriteMode | kLocalitySequential);
  EXPECT_TRUE(platform::has_gather(handle));
  host_writes = 0;
  host.write = counting_write;
  const std::string data = pattern_bytes(100 * 4096 + 123);
  for (size_t at = 0; at < data.size(); at += 4096) {
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(4096, data.size() - at));
    uint16_t written = 0;
    ASSERT_EQ(DosWrite(handle, data.data() + at, count, &written), 0);
    EXPECT_EQ(written, count);
  }
  EXPECT_EQ(host_writes, data.size() / platform::kGatherSize);
  EXPECT_EQ(DosBufReset(handle), 0);
  EXPECT_EQ(host_writes, data.size() / platform::kGatherSize + 1);
  EXPECT_FALSE(platform::has_gather(handle));  // the block serves the next file
  EXPECT_EQ(DosBufReset(handle), 0);           // nothing left: no host write
  EXPECT_EQ(host_writes, data.size() / platform::kGatherSize + 1);
  EXPECT_EQ(contents_of(handle), data);
  EXPECT_EQ(DosClose(handle), 0);
  EXPECT_EQ(drive.read("out"), data);

  // Bytes still gathered when the stamp is set go out before it, so the stamp stays.
  const HFILE stamped = open_handle("stamped", kOutputFlags, kWriteMode | kLocalitySequential);
  uint16_t written = 0;
  ASSERT_EQ(DosWrite(stamped, "tail", 4, &written), 0);
  FILESTATUS info = {};
  info.last_write_date = static_cast<uint16_t>((10 << 9) | (1 << 5) | 2);  // 1990-01-02
  ASSERT_EQ(DosSetFileInfo(stamped, kFileInfoLevelStandard, &info, kFileStatusSize), 0);
  EXPECT_EQ(DosClose(stamped), 0);
  EXPECT_EQ(drive.read("stamped"), "tail");
  struct tm day = {};
  day.tm_year = 90;
  day.tm_mday = 2;
  day.tm_isdst = -1;
  struct stat st = {};
  ASSERT_EQ(::stat(drive.at("stamped").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&day));
}

TEST(Transfers, AFailedBlockIsTheFailureOfTheWriteThatFilledIt) {
  TransferDrive drive;
  const std::string block(4096, 'x');
  const size_t writes_per_block = platform::kGatherSize / block.size();
  struct Case {
    int error;  // every host write fails with it; 0: the host takes `room` bytes
    size_t room;
    APIRET last_rc;   // the DosWrite that fills the block
    APIRET reset_rc;  // DosBufReset of a part block afterwards
  };
  const Case cases[] = {
      {ENOSPC, 0, kErrorDiskFull, kErrorDiskFull},
      {EIO, 0, kErrorGenFailure, kErrorGenFailure},
      {0, 1000, 0, kErrorDiskFull},  // a host that takes no more: a short write, then "full"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const HFILE handle = open_handle("out", kOutputFlags, kWriteMode | kLocalitySequential);
    host.write = limited_write;
    write_error = c.error;
    room_left = c.room;
    uint16_t written = 0;
    for (size_t i = 0; i + 1 < writes_per_block; ++i) {
      ASSERT_EQ(DosWrite(handle, block.data(), 4096, &written), 0);
      ASSERT_EQ(written, 4096);
    }
    EXPECT_EQ(DosWrite(handle, block.data(), 4096, &written), c.last_rc);
    EXPECT_EQ(written, 0);  // fewer than asked: the caller's message 2
    ASSERT_EQ(DosWrite(handle, block.data(), 4096, &written), 0);
    EXPECT_EQ(DosBufReset(handle), c.reset_rc);
    write_error = 0;
    reset_host_calls();
    EXPECT_EQ(DosClose(handle), 0);
  }
}

TEST(Transfers, HandlesWithoutSequentialLocalityMoveEachCallAtOnce) {
  TransferDrive drive;
  const HFILE handle = open_handle("out", kOutputFlags, kWriteMode);
  EXPECT_FALSE(platform::has_gather(handle));
  host_writes = 0;
  host.write = counting_write;
  uint16_t written = 0;
  ASSERT_EQ(DosWrite(handle, "abc", 3, &written), 0);
  EXPECT_EQ(host_writes, 1u);
  EXPECT_EQ(contents_of(handle), "abc");
  EXPECT_EQ(DosClose(handle), 0);
}

}  // namespace
