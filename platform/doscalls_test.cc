// Tests of the DOS-style calls over POSIX: files, stamps, directories, labels and the test seam.
#include "platform/doscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/startup.h"
#include "tests/support/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory mapped as D:, the current drive, at its root.
class ScratchDrive : public Scratch {
 public:
  // The working directory is moved into the scratch directory before platform_configure runs, so
  // that start-up finds D: as the current drive and its root as the current directory. The tests
  // that pass bare names such as "archive.bin" depend on that order.
  ScratchDrive() : Scratch("wq-doscalls") {
    cd("");
    // A table entry is a drive letter, an equals sign and a host directory. Tests that need
    // several drives join such entries with semicolons and configure again.
    const std::string table = "D=" + at("");
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. A failed configuration is therefore reported, but the test body still
    // runs.
    EXPECT_EQ(platform_configure(table.c_str(), nullptr), 0);
  }
};

// The open flags and modes that the extractor uses.
constexpr uint16_t kArchiveFlags = kOpenIfExists;
// 0x2000 | 0x0040 | 0, which is 0x2040: read-only access is the value 0 and adds no bit of its
// own.
constexpr uint16_t kArchiveMode = kFailOnError | kShareDenyNone | kAccessReadOnly;
// 0x0010 | 0x0002, which is 0x0012: one flag for each state of the path, so an open succeeds
// whether or not a plain file stands there.
constexpr uint16_t kOutputFlags = kCreateIfNew | kReplaceIfExists;
constexpr uint16_t kOutputMode = kShareDenyRead | kAccessReadWrite;

// Puts flags and mode ahead of the two results and passes 0 for size, attributes and the reserved
// word. DosOpen takes the handle and the action in second and third place, so the arguments must
// not be handed on in this function's order.
APIRET open_file(const char* path, uint16_t flags, uint16_t mode, HFILE* handle, uint16_t* action) {
  return DosOpen(path, handle, action, 0, 0, flags, mode, 0);
}

// Packs the fields without checking them, so that the tests can also build words that name no day.
// 2021-06-15 gives 41 << 9 | 6 << 5 | 15, which is 0x52CF. A month above 15 or a day above 31
// would spill into the next field.
uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are halved, so an odd second is lost and the tests that compare stamps use even ones.
// 13:45:30 gives 13 << 11 | 45 << 5 | 15, which is 0x6DAF. Hour 31, minute 60 and second 60 still
// fit their fields and arrive as written.
uint16_t dos_time(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The expected instant of a stamp, worked out by mktime in whatever time zone the test runs in.
// struct tm counts years from 1900 and months from 0, hence the two subtractions.
time_t local_time(int year, int month, int day, int hours, int minutes, int seconds) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hours;
  t.tm_min = minutes;
  t.tm_sec = seconds;
  // A negative value leaves it to mktime to decide whether daylight saving time was in force on
  // that date. A fixed 0 would put summer dates an hour off in zones that have it.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Follows a symbolic link at the path. The structure starts zeroed, so that after a failed stat,
// which is only reported here, the caller compares zeros and not leftover memory.
struct stat stat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(DosCalls, OpenGivesEachFlagAndPathItsResultAndAction) {
  ScratchDrive drive;
  drive.file("out/readme.txt", "old text");
  drive.dir("out/sub");
  drive.file("out/target", "target");
  // Two links to tell apart: this one has a target whose text must survive, while the next points
  // at nothing, so an output open that followed it would create out/nowhere.
  fs::create_symlink(drive.at("out/target"), drive.at("out/link"));
  fs::create_symlink(drive.at("out/nowhere"), drive.at("out/dangling"));
  // A link on the way to a file is followed here, unlike one at the output name itself:
  // \dirlink\new2.txt ends up as out/new2.txt.
  fs::create_directory_symlink(drive.at("out"), drive.at("dirlink"));
  drive.file("archive.bin", "archive");
  struct Case {
    const char* path;
    uint16_t flags;
    uint16_t mode;
    APIRET result;
    uint16_t action;  // when result is 0
  };
  // The rows run in order on one tree and build on each other: "fresh" is created, refused when
  // only creation is allowed, then replaced, and "absent" must be missing until its second row
  // creates it. The refused flag words ask for nothing (0x00), for opening and replacing at once
  // (0x03), or use a bit that no flag names (0x20); access 3 is refused too.
  const Case cases[] = {
      {"\\out\\README.TXT", kOutputFlags, kOutputMode, 0, kActionReplaced},
      {"\\out\\new.txt", kOutputFlags, kOutputMode, 0, kActionCreated},
      {"\\out\\link", kOutputFlags, kOutputMode, kErrorAccessDenied, 0},
      {"\\out\\dangling", kOutputFlags, kOutputMode, kErrorAccessDenied, 0},
      {"\\out\\sub", kOutputFlags, kOutputMode, kErrorAccessDenied, 0},
      {"\\OUT\\SUB", kArchiveFlags, kArchiveMode, kErrorAccessDenied, 0},
      {"\\archive.bin", kArchiveFlags, kArchiveMode, 0, kActionExisted},
      {"D:ARCHIVE.BIN", kArchiveFlags, kArchiveMode, 0, kActionExisted},
      {"\\dirlink\\target", kArchiveFlags, kArchiveMode, 0, kActionExisted},
      {"\\dirlink\\new2.txt", kOutputFlags, kOutputMode, 0, kActionCreated},
      {"\\out\\link", kArchiveFlags, kArchiveMode, 0, kActionExisted},
      {"\\missing.bin", kArchiveFlags, kArchiveMode, kErrorFileNotFound, 0},
      {"\\nodir\\missing.bin", kArchiveFlags, kArchiveMode, kErrorPathNotFound, 0},
      {"\\archive.bin\\x", kArchiveFlags, kArchiveMode, kErrorPathNotFound, 0},
      {"\\nodir\\new.txt", kOutputFlags, kOutputMode, kErrorPathNotFound, 0},
      {"\\out\\fresh", kCreateIfNew, kOutputMode, 0, kActionCreated},
      {"\\out\\fresh", kCreateIfNew, kOutputMode, kErrorAccessDenied, 0},
      {"\\out\\fresh", kReplaceIfExists, kOutputMode, 0, kActionReplaced},
      {"\\out\\absent", kReplaceIfExists, kOutputMode, kErrorFileNotFound, 0},
      {"\\out\\fresh", kCreateIfNew | kOpenIfExists, kOutputMode, 0, kActionExisted},
      {"\\out\\absent", kCreateIfNew | kOpenIfExists, kOutputMode, 0, kActionCreated},
      {"\\out\\fresh", 0x00, kOutputMode, kErrorInvalidParameter, 0},
      {"\\out\\fresh", 0x03, kOutputMode, kErrorInvalidParameter, 0},
      {"\\out\\fresh", 0x20, kOutputMode, kErrorInvalidParameter, 0},
      {"\\out\\fresh", kOutputFlags, 0x0003, kErrorInvalidParameter, 0},
      {"Q:\\out\\fresh", kOutputFlags, kOutputMode, kErrorInvalidDrive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SCOPED_TRACE(c.flags);
    HFILE handle = 0xABCD;
    uint16_t action = 0;
    // Fatal, because after an unexpected result the handle may not be one to close, and the later
    // rows would start from a different tree.
    ASSERT_EQ(open_file(c.path, c.flags, c.mode, &handle, &action), c.result);
    if (c.result == 0) {
      EXPECT_EQ(action, c.action);
      // An output file gets its name only at the close, so the next row finds "fresh" on the disk
      // only because this one was closed.
      EXPECT_EQ(DosClose(handle), 0);
    }
  }
  // The replaced file kept its on-disk name, no second spelling appeared, and links stayed.
  EXPECT_EQ(drive.read("out/readme.txt"), "");
  EXPECT_FALSE(fs::exists(drive.at("out/README.TXT")));
  // The target was opened for reading twice, through \out\link and through \dirlink\target, and
  // once for output through the link, which was refused. Its text shows that the refusal came
  // before any truncation.
  EXPECT_EQ(drive.read("out/target"), "target");
  EXPECT_TRUE(fs::is_symlink(drive.at("out/link")));
  EXPECT_FALSE(fs::exists(drive.at("out/nowhere")));
  EXPECT_TRUE(fs::exists(drive.at("out/new2.txt")));
  EXPECT_TRUE(fs::exists(drive.at("out/absent")));
}

// An open that is interrupted once, then hands out a descriptor number no handle can hold.
int interrupted_opens = 0;
// Starts at -1, which is no descriptor, so a close that never happened cannot pass for the
// expected one.
int closed_fd = -1;
// The counter is raised on every call, but only the call that finds it at 0 fails. A test must
// therefore set it back to 0 before installing this function.
int interrupted_open(const char* path, int flags, mode_t mode) {
  if (interrupted_opens++ == 0) {
    errno = EINTR;
    return -1;
  }
  return ::open(path, flags, mode);
}
// 0x10000 is one more than sixteen bits can hold; cut down to that width it would turn into
// descriptor 0.
int huge_fd_open(const char*, int, mode_t) { return 0x10000; }
// Records the number and closes nothing, since the descriptor it is given was never really opened.
int recording_close(int fd) {
  closed_fd = fd;
  return 0;
}

TEST(DosCalls, OpenResumesAnInterruptedOpenAndRefusesAHugeDescriptor) {
  ScratchDrive drive;
  drive.file("archive.bin", "archive");
  HFILE handle = 0;
  uint16_t action = 0;
  host.open = interrupted_open;
  interrupted_opens = 0;
  ASSERT_EQ(open_file("archive.bin", kArchiveFlags, kArchiveMode, &handle, &action), 0);
  // One interrupted call and one that went through: the open was repeated exactly once.
  EXPECT_EQ(interrupted_opens, 2);
  // Closed while host.close is still the real one; after the replacement below, the descriptor
  // would stay open.
  EXPECT_EQ(DosClose(handle), 0);
  host.open = huge_fd_open;
  host.close = recording_close;
  EXPECT_EQ(open_file("archive.bin", kArchiveFlags, kArchiveMode, &handle, &action),
            kErrorTooManyOpenFiles);
  // The refused descriptor was handed back to the host, so a failed open leaks nothing.
  EXPECT_EQ(closed_fd, 0x10000);
}

// Every component of the path differs in case from the disk, the directories as well as the file,
// and all must be matched to what is there.
TEST(DosCalls, OutputReplacesAFileWhoseNameDiffersInCase) {
  ScratchDrive drive;
  drive.file("srv/out/readme.txt", "a much longer old text");
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("D:\\SRV\\OUT\\README.TXT", kOutputFlags, kOutputMode, &handle, &action), 0);
  EXPECT_EQ(action, kActionReplaced);
  uint16_t written = 0;
  EXPECT_EQ(DosWrite(handle, "new", 3, &written), 0);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(DosClose(handle), 0);
  // The new text is shorter than the old one, so any remainder of the replaced file would show
  // after "new".
  EXPECT_EQ(drive.read("srv/out/readme.txt"), "new");
  // Counts the directory's entries up to the default-constructed iterator, which marks the end.
  // One entry means that neither a second spelling nor a leftover of the replacement stayed
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive.at("srv/out")), fs::directory_iterator()),
            1);
}

TEST(DosCalls, NewFilesAndDirectoriesGetTheUsualMode) {
  ScratchDrive drive;
  // Set after start-up has recorded its own umask, so the expected bits need the mask in force
  // when the entries are made: 0666 less 027 is 0640 and 0777 less 027 is 0750.
  const mode_t old_mask = umask(027);
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("\\new.txt", kOutputFlags, kOutputMode, &handle, &action), 0);
  EXPECT_EQ(DosClose(handle), 0);
  EXPECT_EQ(DosMkDir("\\newdir", 0), 0);
  // The umask belongs to the whole process, so it is put back before the checks and the tests that
  // follow.
  umask(old_mask);
  EXPECT_EQ(stat_of(drive.at("new.txt")).st_mode & 07777, 0640u);
  EXPECT_EQ(stat_of(drive.at("newdir")).st_mode & 07777, 0750u);
}

TEST(DosCalls, PermissionsAreTheNineBitsLessTheUmaskFoundAtStartUp) {
  struct Case {
    mode_t umask_at_start;
    uint16_t bits;
    mode_t expected;
  };
  // The expected value is bits & 0777 & ~umask. With 077, 0755 loses all group and other bits and
  // leaves 0700; 04755 is first cut to 0755, from which 022 takes nothing.
  const Case cases[] = {
      {022, 0755, 0755}, {022, 0600, 0600},  {077, 0755, 0700},
      {077, 0644, 0600}, {022, 04755, 0755},  // set-user-ID never
      {0, 02770, 0770},                       // set-group-ID never
      {0, 0xFFFF, 0777},                      // sticky and everything above never
      {027, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask_at_start) + " " + std::to_string(c.bits));
    const mode_t old_mask = umask(c.umask_at_start);
    // Built anew for each row and between the two umask calls, because its constructor configures
    // the platform and so fixes the mask that the row is about.
    ScratchDrive drive;  // start-up records the umask
    umask(old_mask);     // what it is later does not matter
    drive.file("f", "x");
    // A replaced file passes its bits on to the new one, so the old file gets known ones. In the
    // last row 0644 would remain if the call did not replace them with 0.
    ASSERT_EQ(chmod(drive.at("f").c_str(), 0644), 0);
    HFILE handle = 0;
    uint16_t action = 0;
    ASSERT_EQ(open_file("f", kOutputFlags, kOutputMode, &handle, &action), 0);
    EXPECT_EQ(action, kActionReplaced);
    // Has to come before the close, as it works on the open handle; the result is read by name
    // afterwards, when the file has one.
    EXPECT_EQ(DosSetFilePermissions(handle, c.bits), 0);
    EXPECT_EQ(DosClose(handle), 0);
    EXPECT_EQ(stat_of(drive.at("f")).st_mode & 07777, c.expected);
  }
}

int refused_fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}

TEST(DosCalls, PermissionsRefusedByTheHostGiveAccessDenied) {
  ScratchDrive drive;
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("f", kOutputFlags, kOutputMode, &handle, &action), 0);
  // Installed only after the open, so that the refusal can strike nothing but the call under test.
  host.fchmod = refused_fchmod;
  EXPECT_EQ(DosSetFilePermissions(handle, 0755), kErrorAccessDenied);
  reset_host_calls();
  EXPECT_EQ(DosSetFilePermissions(65000, 0755), kErrorInvalidHandle);
  // The refused change did not harm the handle: it still closes as usual.
  EXPECT_EQ(DosClose(handle), 0);
}

TEST(DosCalls, ReadWriteAndSeek) {
  ScratchDrive drive;
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("data", kOutputFlags, kOutputMode, &handle, &action), 0);
  uint16_t count = 0;
  ASSERT_EQ(DosWrite(handle, "0123456789", 10, &count), 0);
  EXPECT_EQ(count, 10);
  // Writing nothing is a success that reports 0 bytes, not an error and not a sign of a full
  // device.
  EXPECT_EQ(DosWrite(handle, "", 0, &count), 0);
  EXPECT_EQ(count, 0);

  struct Case {
    int32_t distance;
    uint16_t method;
    APIRET result;
    uint32_t position;  // afterwards, also when refused
  };
  // The file holds 10 bytes and each row starts where the last one left off. From 5, a step of -6
  // would give -1, as would -11 from the end, so both are refused. Position 20 is past the end and
  // allowed. Two steps of 0x7FFFFFFF reach 0xFFFFFFFE, one more 0xFFFFFFFF, and the next would not
  // fit 32 bits. The last row leaves position 2 for the reads below.
  const Case seeks[] = {
      {0, kSeekFromStart, 0, 0},
      {4, kSeekFromCurrent, 0, 4},
      {-2, kSeekFromEnd, 0, 8},
      {-3, kSeekFromCurrent, 0, 5},
      {-6, kSeekFromCurrent, kErrorInvalidParameter, 5},
      {-1, kSeekFromStart, kErrorInvalidParameter, 5},
      {-11, kSeekFromEnd, kErrorInvalidParameter, 5},
      {20, kSeekFromStart, 0, 20},
      {3, 3, kErrorInvalidParameter, 20},
      {0x7FFFFFFF, kSeekFromStart, 0, 0x7FFFFFFF},
      {0x7FFFFFFF, kSeekFromCurrent, 0, 0xFFFFFFFE},
      {1, kSeekFromCurrent, 0, 0xFFFFFFFF},
      {1, kSeekFromCurrent, kErrorInvalidParameter, 0xFFFFFFFF},
      {2, kSeekFromStart, 0, 2},
  };
  for (const Case& c : seeks) {
    SCOPED_TRACE(std::to_string(c.distance) + " from " + std::to_string(c.method));
    // A value that no row expects, so a call that succeeds without storing its answer is noticed.
    uint32_t position = 0xDEAD;
    EXPECT_EQ(DosChgFilePtr(handle, c.distance, c.method, &position), c.result);
    if (c.result == 0) {
      EXPECT_EQ(position, c.position);
    }
    // A step of 0 from the current position reports it without moving. This is how the rows that
    // are refused show that the position stayed put.
    EXPECT_EQ(DosChgFilePtr(handle, 0, kSeekFromCurrent, &position), 0);
    EXPECT_EQ(position, c.position);
  }
  char buffer[16] = {};
  ASSERT_EQ(DosRead(handle, buffer, 4, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "2345");
  ASSERT_EQ(DosRead(handle, buffer, sizeof buffer, &count), 0);  // short at the end of the file
  EXPECT_EQ(std::string(buffer, count), "6789");
  ASSERT_EQ(DosRead(handle, buffer, sizeof buffer, &count), 0);
  // Reading at the end of the file succeeds with 0 bytes; callers recognise the end by the count
  // and not by an error number.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DosClose(handle), 0);
  // From here on the handle is stale, and each call must refuse it. No file is opened in between,
  // since a new one could be given the same number.
  EXPECT_EQ(DosClose(handle), kErrorInvalidHandle);
  EXPECT_EQ(DosRead(handle, buffer, 1, &count), kErrorInvalidHandle);
  EXPECT_EQ(DosWrite(handle, buffer, 1, &count), kErrorInvalidHandle);
  uint32_t position = 0;
  EXPECT_EQ(DosChgFilePtr(handle, 0, kSeekFromStart, &position), kErrorInvalidHandle);

  // A file opened for reading takes no writes.
  ASSERT_EQ(open_file("data", kArchiveFlags, kArchiveMode, &handle, &action), 0);
  EXPECT_EQ(DosWrite(handle, "x", 1, &count), kErrorInvalidHandle);
  EXPECT_EQ(DosClose(handle), 0);
}

// Host calls that come up short and get interrupted: every other call fails with EINTR, the
// rest move at most three bytes.
int choppy_calls = 0;
// The count of calls is shared with choppy_write, so the alternation runs on across both. An even
// count fails with EINTR; an odd one reads up to three bytes.
ssize_t choppy_read(int fd, void* buffer, size_t count) {
  if (choppy_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::read(fd, buffer, count < 3 ? count : 3);
}
ssize_t choppy_write(int fd, const void* buffer, size_t count) {
  if (choppy_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buffer, count < 3 ? count : 3);
}
// A device that takes room_left more bytes, then none.
size_t room_left = 0;
// Cuts the request to the room left. With 5 bytes of room and a request for 8, the first call
// writes 5 and the next returns 0, which is a device that takes no more without setting an error.
ssize_t filling_write(int fd, const void* buffer, size_t count) {
  const size_t now = count < room_left ? count : room_left;
  room_left -= now;
  return now == 0 ? 0 : ::write(fd, buffer, now);
}

TEST(DosCalls, TransfersAreResumedUntilWhole) {
  ScratchDrive drive;
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("data", kOutputFlags, kOutputMode, &handle, &action), 0);
  host.write = choppy_write;
  host.read = choppy_read;
  uint16_t count = 0;
  // Ten bytes need at least four moves of 3, 3, 3 and 1 with interruptions between them, yet the
  // caller sees one whole write.
  ASSERT_EQ(DosWrite(handle, "0123456789", 10, &count), 0);
  EXPECT_EQ(count, 10);
  uint32_t position = 0;
  ASSERT_EQ(DosChgFilePtr(handle, 0, kSeekFromStart, &position), 0);
  char buffer[16] = {};
  ASSERT_EQ(DosRead(handle, buffer, 8, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "01234567");
  // Only two bytes are left, so the count is short here because the file ends and not because a
  // single host read was.
  ASSERT_EQ(DosRead(handle, buffer, 8, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "89");

  host.write = filling_write;
  room_left = 5;
  // A device that fills up is not an error for DosWrite: it returns 0, and only the count, 5 of 8,
  // tells the caller. The file position was at the end, so "abcde" follows the ten digits.
  ASSERT_EQ(DosWrite(handle, "abcdefgh", 8, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(DosClose(handle), 0);
  reset_host_calls();
  EXPECT_EQ(drive.read("data"), "0123456789abcde");
}

TEST(DosCalls, SetFileInfoStampsLocalTime) {
  ScratchDrive drive;
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("stamped", kOutputFlags, kOutputMode, &handle, &action), 0);
  struct Case {
    int write[6];   // year, month, day, hours, minutes, seconds
    int access[6];  // all 0: leave the access time
  };
  // 1980 and 2107 are the first and last years that the seven year bits can hold, and the end of
  // 2107 lies beyond 2^32 seconds after 1970. The last row has no access stamp, so its file must
  // keep the access time of the row before.
  const Case cases[] = {
      {{2021, 6, 15, 13, 45, 30}, {1999, 12, 31, 23, 59, 58}},
      {{1980, 1, 1, 0, 0, 0}, {2000, 2, 29, 12, 0, 0}},
      {{2107, 12, 31, 23, 59, 58}, {2024, 1, 15, 6, 7, 8}},
      {{2010, 3, 28, 2, 30, 0}, {0, 0, 0, 0, 0, 0}},
  };
  // Lives outside the loop, because a row without an access stamp expects the value that an
  // earlier row set.
  time_t last_access = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write[0]);
    FILESTATUS info = {};
    info.last_write_date = dos_date(c.write[0], c.write[1], c.write[2]);
    info.last_write_time = dos_time(c.write[3], c.write[4], c.write[5]);
    if (c.access[0] != 0) {
      info.last_access_date = dos_date(c.access[0], c.access[1], c.access[2]);
      info.last_access_time = dos_time(c.access[3], c.access[4], c.access[5]);
      last_access =
          local_time(c.access[0], c.access[1], c.access[2], c.access[3], c.access[4], c.access[5]);
    }
    ASSERT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &info, kFileStatusSize), 0);
    // The output file has no name before it is closed: its stamps are read from the handle.
    struct stat st = {};
    // Handing the handle to fstat works because its number is the host descriptor's own.
    ASSERT_EQ(fstat(handle, &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec,
              local_time(c.write[0], c.write[1], c.write[2], c.write[3], c.write[4], c.write[5]));
    // DOS words carry no fraction of a second, so the stamp must be set to a whole one.
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, last_access);
  }
  EXPECT_FALSE(fs::exists(drive.at("stamped")));
  EXPECT_EQ(DosClose(handle), 0);
  // Named, it keeps the last stamps.
  EXPECT_EQ(stat_of(drive.at("stamped")).st_mtim.tv_sec, local_time(2010, 3, 28, 2, 30, 0));
  EXPECT_EQ(stat_of(drive.at("stamped")).st_atim.tv_sec, last_access);
}

TEST(DosCalls, SetFileInfoZeroPairsLeaveTheStamp) {
  ScratchDrive drive;
  drive.file("kept", "x");
  // Element 0 is the access time and element 1 the modification time, as utimensat takes them. The
  // odd nanoseconds would be lost if the call wrote the stamps back in whole seconds instead of
  // leaving them alone.
  struct timespec known[2] = {{1000000000, 5}, {1100000000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, drive.at("kept").c_str(), known, 0), 0);
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("kept", kArchiveFlags, kArchiveMode, &handle, &action), 0);
  FILESTATUS info = {};
  ASSERT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &info, kFileStatusSize), 0);
  info.creation_date = dos_date(2001, 1, 1);  // checked, never applied
  info.creation_time = dos_time(1, 2, 4);
  ASSERT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &info, kFileStatusSize), 0);
  EXPECT_EQ(DosClose(handle), 0);
  const struct stat st = stat_of(drive.at("kept"));
  EXPECT_EQ(st.st_atim.tv_sec, known[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, known[0].tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, known[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, known[1].tv_nsec);
}

TEST(DosCalls, SetFileInfoRefusesWordsThatNameNoMoment) {
  ScratchDrive drive;
  drive.file("kept", "x");
  struct timespec known[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, drive.at("kept").c_str(), known, 0), 0);
  HFILE handle = 0;
  uint16_t action = 0;
  // kOpenIfExists opens "kept" itself, writable and in place. With the output flags the stamps
  // would go to a new unnamed file, and the checks on "kept" would prove nothing.
  ASSERT_EQ(open_file("kept", kCreateIfNew | kOpenIfExists, kOutputMode, &handle, &action), 0);
  struct Case {
    const char* what;
    uint16_t date;
    uint16_t time;
  };
  // 2100 is divisible by 100 but not by 400, so it has no February 29, while 2000 has one but
  // still no 30th. Second 60 is stored as 30 and reads back as 60, above the limit of 58. Date 0
  // counts as "no stamp" only when the time is 0 too.
  const Case cases[] = {
      {"date 0 with a time", 0, dos_time(1, 0, 0)},
      {"month 0", dos_date(2001, 0, 1), 0},
      {"month 13", dos_date(2001, 13, 1), 0},
      {"month 15", dos_date(2001, 15, 1), 0},
      {"day 0", dos_date(2001, 1, 0), 0},
      {"April 31", dos_date(2001, 4, 31), 0},
      {"February 29, 2001", dos_date(2001, 2, 29), 0},
      {"February 29, 2100", dos_date(2100, 2, 29), 0},
      {"February 30, 2000", dos_date(2000, 2, 30), 0},
      {"hour 24", dos_date(2001, 1, 1), dos_time(24, 0, 0)},
      {"hour 31", dos_date(2001, 1, 1), dos_time(31, 0, 0)},
      {"minute 60", dos_date(2001, 1, 1), dos_time(1, 60, 0)},
      {"seconds 60", dos_date(2001, 1, 1), dos_time(1, 1, 60)},
  };
  for (int slot = 0; slot < 3; ++slot) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in pair " + std::to_string(slot));
      FILESTATUS info = {};
      info.last_write_date = dos_date(2020, 5, 5);  // a valid stamp beside the bad one
      info.last_write_time = dos_time(5, 5, 4);
      // Pointers to the three pairs let slot choose where the bad words go: creation, access or
      // write. The creation pair is never applied, but it is checked like the others. In slot 2
      // the bad pair overwrites the valid one.
      uint16_t* pair[3][2] = {{&info.creation_date, &info.creation_time},
                              {&info.last_access_date, &info.last_access_time},
                              {&info.last_write_date, &info.last_write_time}};
      *pair[slot][0] = c.date;
      *pair[slot][1] = c.time;
      EXPECT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &info, kFileStatusSize),
                kErrorInvalidParameter);
    }
  }
  FILESTATUS valid = {};
  // The time word stays 0, which beside a real date means midnight and not "no stamp". The record
  // is valid, so the refusals below come from the level, the size and the null pointer alone.
  valid.last_write_date = dos_date(2020, 5, 5);
  EXPECT_EQ(DosSetFileInfo(handle, 2, &valid, kFileStatusSize), kErrorInvalidParameter);
  EXPECT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &valid, kFileStatusSize - 1),
            kErrorInvalidParameter);
  EXPECT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, nullptr, kFileStatusSize),
            kErrorInvalidParameter);
  EXPECT_EQ(DosClose(handle), 0);
  const struct stat st = stat_of(drive.at("kept"));
  // Both times are untouched, although most records held a valid write stamp beside the bad pair:
  // the whole record is judged before any of it is applied.
  EXPECT_EQ(st.st_atim.tv_sec, known[0].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_sec, known[1].tv_sec);
  EXPECT_EQ(DosSetFileInfo(handle, kFileInfoLevelStandard, &valid, kFileStatusSize),
            kErrorInvalidHandle);
}

TEST(DosCalls, MkDirCreatesOneDirectory) {
  ScratchDrive drive;
  drive.file("Plain");
  drive.dir("Exists");
  struct Case {
    const char* path;
    APIRET result;
    const char* made;  // the host name it made, when it succeeds
  };
  const Case cases[] = {
      {"D:\\new", 0, "new"},
      {"D:\\NEW\\Inner", 0, "new/Inner"},
      {"\\exists", kErrorAccessDenied, nullptr},
      {"\\plain", kErrorAccessDenied, nullptr},
      {"\\plain\\below", kErrorPathNotFound, nullptr},
      {"\\a\\b", kErrorPathNotFound, nullptr},
      {"D:", kErrorAccessDenied, nullptr},
      {"D:\\", kErrorAccessDenied, nullptr},
      {"Q:\\x", kErrorInvalidDrive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosMkDir(c.path, 0), c.result);
    if (c.made != nullptr) {
      EXPECT_TRUE(fs::is_directory(drive.at(c.made)));
    }
  }
  // For \a\b the missing parent was not made along the way.
  EXPECT_FALSE(fs::exists(drive.at("a")));
}

// Level 2 records: the length byte, the characters, the NUL.
std::vector<uint8_t> label_record(const std::string& label) {
  // Room for the length byte and 25 more. A label may have at most 24 characters if a NUL is to
  // follow it, and the copy below checks no length. "DISK1" gives 5, the five letters and zeros.
  std::vector<uint8_t> record(26, 0);
  record[0] = static_cast<uint8_t>(label.size());
  memcpy(record.data() + 1, label.data(), label.size());
  return record;
}

TEST(DosCalls, SetFSInfoWritesAndRemovesTheLabel) {
  ScratchDrive drive;
  drive.dir("e");
  // E: lies inside D:'s directory, yet each drive keeps a label file of its own in its root.
  // Configuring again replaces the table that ScratchDrive set up.
  const std::string table = "D=" + drive.at("") + ";E=" + drive.at("e");
  ASSERT_EQ(platform_configure(table.c_str(), nullptr), 0);
  const std::string d_label = drive.at(".volume-label");
  const std::string e_label = drive.at("e/.volume-label");

  std::vector<uint8_t> record = label_record("DISK1");
  // Drives are numbered from 1 for A, so 4 is D: and 5 is E:.
  ASSERT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), 0);
  EXPECT_EQ(drive.read(".volume-label"), "DISK1\n");
  record = label_record("AB");
  ASSERT_EQ(DosSetFSInfo(0, kFsInfoLevelVolumeLabel, record.data(), 26), 0);  // 0: D:
  EXPECT_EQ(drive.read(".volume-label"), "AB\n");
  record = label_record("OTHER");
  ASSERT_EQ(DosSetFSInfo(5, kFsInfoLevelVolumeLabel, record.data(), 26), 0);
  EXPECT_EQ(drive.read("e/.volume-label"), "OTHER\n");

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint16_t size;
    const char* file;  // null: no file
  };
  // The size is given apart from the record and limits what may be read: a size of 3 leaves the
  // length byte and two characters, so "ABCD" becomes "AB". Length 200 in 5 bytes yields the four
  // characters there are. The second empty label finds no file to remove and must succeed all the
  // same.
  const Case cases[] = {
      {"length byte beyond the record", {200, 'L', 'O', 'N', 'G'}, 5, "LONG\n"},
      {"no NUL within the record", {4, 'A', 'B', 'C', 'D'}, 3, "AB\n"},
      {"NUL before the length", {5, 'A', 'B', 0, 'C', 'D', 0}, 7, "AB\n"},
      {"length before the NUL", {2, 'A', 'B', 'C', 0}, 5, "AB\n"},
      {"25 characters in 26 bytes",
       {25,  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
        'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y'},
       26,
       "ABCDEFGHIJKLMNOPQRSTUVWXY\n"},
      {"empty label", {0, 0}, 26, nullptr},
      {"empty label again", {0, 0}, 26, nullptr},
      {"record of the length byte only", {3}, 1, nullptr},
      {"NUL first", {3, 0, 'A', 'B', 0}, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.record;
    bytes.resize(26, 0xEE);  // beyond size: never looked at
    ASSERT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, bytes.data(), c.size), 0);
    if (c.file == nullptr) {
      // symlink_status does not follow a link, so even a dangling one left at the label's name
      // would count as present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(d_label)));
    } else {
      EXPECT_EQ(drive.read(".volume-label"), c.file);
    }
  }
  EXPECT_EQ(drive.read("e/.volume-label"), "OTHER\n");  // other drives keep theirs
}

int read_only_open(const char*, int, mode_t) {
  errno = EROFS;
  return -1;
}
// Fails outright with an error number, where filling_write only returns 0 once its room is used
// up. Both must come out as a full disk.
ssize_t full_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
int busy_unlink(const char*) {
  errno = EBUSY;
  return -1;
}

TEST(DosCalls, SetFSInfoFailuresAreTheHostErrors) {
  ScratchDrive drive;
  std::vector<uint8_t> record = label_record("DISK1");
  const std::vector<uint8_t> empty = label_record("");
  // Neither 1 nor 2 (A: and B:) is mapped, and 27 lies past Z. An empty label is refused there as
  // well, although removing a label would write nothing.
  EXPECT_EQ(DosSetFSInfo(1, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorInvalidDrive);
  EXPECT_EQ(DosSetFSInfo(2, kFsInfoLevelVolumeLabel, empty.data(), 26), kErrorInvalidDrive);
  EXPECT_EQ(DosSetFSInfo(27, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorInvalidDrive);
  EXPECT_EQ(DosSetFSInfo(4, 1, record.data(), 26), kErrorInvalidParameter);
  // A size of 0 has no room even for the length byte, which makes it an error and not an empty
  // label.
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 0), kErrorInvalidParameter);
  host.open = read_only_open;
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorWriteProtect);
  reset_host_calls();
  host.write = full_write;
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorDiskFull);
  host.write = filling_write;
  // The label file needs six bytes, "DISK1" and a newline. Three go through and then none, and
  // such a half-written label is reported as a failure.
  room_left = 3;
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorDiskFull);
  reset_host_calls();
  // Written with the real calls, so that the removal below has a file to unlink and reaches the
  // failing host call.
  ASSERT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), 0);
  host.unlink = busy_unlink;
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, empty.data(), 26), kErrorSharingViolation);
  reset_host_calls();
  fs::remove(drive.at(".volume-label"));
  fs::create_symlink(drive.at("elsewhere"), drive.at(".volume-label"));
  // A link at the label's name is refused and not written through, so its target is not created.
  EXPECT_EQ(DosSetFSInfo(4, kFsInfoLevelVolumeLabel, record.data(), 26), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(drive.at("elsewhere")));
}

DosCall failing_call = DosCall::kOpen;
APIRET fail_one_call(DosCall call, uint16_t*) { return call == failing_call ? 99 : 0; }
// count is null for calls other than reads and writes, so the call must be tested before *count is
// looked at.
APIRET two_bytes_at_a_time(DosCall call, uint16_t* count) {
  if ((call == DosCall::kRead || call == DosCall::kWrite) && *count > 2) *count = 2;
  return 0;
}

TEST(DosCalls, FaultHookFailsACallDoingNothing) {
  ScratchDrive drive;
  drive.file("data", "0123456789");
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("data", kCreateIfNew | kOpenIfExists, kOutputMode, &handle, &action), 0);
  const std::vector<uint8_t> record = label_record("DISK1");
  struct Case {
    DosCall call;
    // A plain function pointer: the lambdas below capture nothing and get the open handle as their
    // argument.
    APIRET (*make)(HFILE handle);
  };
  const Case cases[] = {
      {DosCall::kOpen,
       [](HFILE) {
         HFILE h = 0;
         uint16_t a = 0;
         return open_file("made", kOutputFlags, kOutputMode, &h, &a);
       }},
      {DosCall::kRead,
       [](HFILE h) {
         char b[4];
         // Starts at 7 so that the check sees the failed call set it to 0; a transfer that did not
         // happen must not look like one that did.
         uint16_t n = 7;
         const APIRET r = DosRead(h, b, 4, &n);
         EXPECT_EQ(n, 0);
         return r;
       }},
      {DosCall::kWrite,
       [](HFILE h) {
         uint16_t n = 7;
         const APIRET r = DosWrite(h, "abcd", 4, &n);
         EXPECT_EQ(n, 0);
         return r;
       }},
      {DosCall::kChgFilePtr,
       [](HFILE h) {
         uint32_t p = 0;
         return DosChgFilePtr(h, 5, kSeekFromStart, &p);
       }},
      {DosCall::kClose, [](HFILE h) { return DosClose(h); }},
      {DosCall::kBufReset, [](HFILE h) { return DosBufReset(h); }},
      {DosCall::kSetFileInfo,
       [](HFILE h) {
         FILESTATUS info = {};
         info.last_write_date = dos_date(1990, 1, 1);
         return DosSetFileInfo(h, kFileInfoLevelStandard, &info, kFileStatusSize);
       }},
      {DosCall::kSetFilePermissions, [](HFILE h) { return DosSetFilePermissions(h, 0777); }},
      {DosCall::kMkDir, [](HFILE) { return DosMkDir("made", 0); }},
      {DosCall::kChDir, [](HFILE) { return DosChDir("C:\\", 0); }},
      {DosCall::kQCurDir,
       [](HFILE) {
         char b[8];
         uint16_t n = sizeof b;
         return DosQCurDir(0, b, &n);
       }},
      {DosCall::kQCurDisk,
       [](HFILE) {
         uint16_t d = 0;
         uint32_t m = 0;
         return DosQCurDisk(&d, &m);
       }},
      {DosCall::kSetFSInfo,
       [](HFILE) {
         const std::vector<uint8_t> r = label_record("DISK1");
         return DosSetFSInfo(4, kFsInfoLevelVolumeLabel, r.data(), 26);
       }},
  };
  const time_t stamp_before = stat_of(drive.at("data")).st_mtim.tv_sec;
  // Installed after the open and after the stamp was noted, since from here on the chosen call
  // does nothing but fail.
  set_dos_fault_hook(fail_one_call);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    failing_call = c.call;
    // The same handle serves all rows. The close in the middle fails without closing, which is why
    // the rows after it can still use it.
    EXPECT_EQ(c.make(handle), 99);
  }
  // Removed before the checks, which make some of the same calls and need their real answers.
  set_dos_fault_hook(nullptr);
  // Nothing happened: no file, no directory, no label, no stamp, the handle open and at 0, C:
  // not entered.
  EXPECT_FALSE(fs::exists(drive.at("made")));
  EXPECT_FALSE(fs::exists(drive.at(".volume-label")));
  EXPECT_EQ(stat_of(drive.at("data")).st_mtim.tv_sec, stamp_before);
  EXPECT_NE(stat_of(drive.at("data")).st_mode & 0777, 0777u);
  uint32_t position = 7;
  EXPECT_EQ(DosChgFilePtr(handle, 0, kSeekFromCurrent, &position), 0);
  // The read, the write and the seek to 5 would each have moved the position, so 0 shows that none
  // of them took effect.
  EXPECT_EQ(position, 0u);
  uint16_t current = 0;
  uint32_t map = 0;
  EXPECT_EQ(DosQCurDisk(&current, &map), 0);
  EXPECT_EQ(current, 4);
  EXPECT_EQ(DosClose(handle), 0);
  EXPECT_EQ(drive.read("data"), "0123456789");
}

TEST(DosCalls, FaultHookShortensTransfers) {
  ScratchDrive drive;
  drive.file("data", "0123456789");
  HFILE handle = 0;
  uint16_t action = 0;
  ASSERT_EQ(open_file("data", kCreateIfNew | kOpenIfExists, kOutputMode, &handle, &action), 0);
  set_dos_fault_hook(two_bytes_at_a_time);
  char buffer[8] = {};
  uint16_t count = 0;
  ASSERT_EQ(DosRead(handle, buffer, 5, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "01");
  // The read took two bytes and left the position at 2, so "ab" replaces "23". The read that
  // follows asks for one byte, which is below the hook's limit, and gets the "4" at position 4.
  ASSERT_EQ(DosWrite(handle, "abcd", 4, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(DosRead(handle, buffer, 1, &count), 0);  // the hook only ever lowers the count
  EXPECT_EQ(std::string(buffer, count), "4");
  set_dos_fault_hook(nullptr);
  EXPECT_EQ(DosClose(handle), 0);
  EXPECT_EQ(drive.read("data"), "01ab456789");
}

TEST(DosCalls, MachineModeNeedsAPlaceForItsAnswer) {
  EXPECT_EQ(DosGetMachineMode(nullptr), kErrorInvalidParameter);
}

TEST(DosCalls, QCurDiskReportsTheCurrentDriveAndTheMap) {
  ScratchDrive drive;
  const std::string table = "A=" + drive.at("") + ";D=" + drive.at("") + ";z=" + drive.at("");
  // The root directory lies outside the directories of the three drives in the table. The current
  // drive is then C:, which the table does not name.
  fs::current_path("/");
  ASSERT_EQ(platform_configure(table.c_str(), nullptr), 0);
  uint16_t current = 0;
  uint32_t map = 0;
  ASSERT_EQ(DosQCurDisk(&current, &map), 0);
  EXPECT_EQ(current, 3);
  // Bits 0, 2 and 3 make 0xD and bit 25 makes 0x02000000. The lower-case z in the table counts as
  // Z.
  EXPECT_EQ(map, 0x0200000Du);  // A, C, D, Z
  EXPECT_EQ(DosQCurDisk(nullptr, &map), kErrorInvalidParameter);
}

void exit_that_returns(int) {}

TEST(DosCallsDeathTest, ExitFlushesAndKeepsTheLowByte) {
  ScratchDrive drive;
  const std::string out = drive.at("stdout.txt");
  // The host keeps the low eight bits: 300 - 256 is 44. EXPECT_EXIT runs its statement in a child
  // process, so the test itself goes on and the changes made in the block below stay in the child.
  EXPECT_EXIT(DosExit(300), testing::ExitedWithCode(44), "");
  // Even when the table's exit returns, output is flushed and the process ends with the status.
  EXPECT_EXIT(
      {
        if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(100);
        fputs("pending", stdout);
        host.exit = exit_that_returns;
        DosExit(7);
      },
      testing::ExitedWithCode(7), "");
  // fputs only filled the buffer of stdout and _exit does not flush it, so the text is in the file
  // because DosExit flushed before ending.
  EXPECT_EQ(drive.read("stdout.txt"), "pending");
}

}  // namespace
