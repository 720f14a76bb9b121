// A failed entry never takes its name: whatever ends the run at an entry (a CRC error, a damaged
// stream, a full disk, a stamp or permission bits that cannot be set), a file that stood at its
// path stays exactly as it was (bytes, mode, dates), a new path stays absent, the entries before
// it are whole, the message and status are those of the failure, and no name of the run's own is
// left behind; with one decoding thread and with four.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/in_process_run.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

// The hook fails the fail_at-th call (from 0) of one kind, counted over every thread.
std::atomic<int> calls_of_kind{0};
DosCall failing_kind = DosCall::kOpen;
int fail_at = -1;
constexpr APIRET kInjected = 19;

APIRET fail_one_call(DosCall call, uint16_t*) {
  if (call != failing_kind) return 0;
  return calls_of_kind.fetch_add(1) == fail_at ? kInjected : 0;
}

// What stood in the target before the run: its bytes, mode and both dates.
struct Before {
  Bytes bytes;
  struct stat st;
};

// A file of the target before the run: contents, mode and dates chosen so that a restore would
// change every one of them.
void make_old_file(const std::string& path, const std::string& contents, mode_t mode) {
  write_file(path, Bytes(contents.begin(), contents.end()));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  const struct timespec times[2] = {{978307200, 123456789}, {978393600, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file's bytes, read without moving its access time (the test's files are its own).
Bytes read_quietly(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  Bytes bytes;
  uint8_t block[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, block, sizeof block)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  if (fd >= 0) close(fd);
  return bytes;
}

// The target's files with what they hold.
std::map<std::string, Before> snapshot(const std::string& directory) {
  std::map<std::string, Before> files;
  if (!std::filesystem::exists(directory)) return files;
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    Before before = {};
    before.bytes = read_quietly(item.path().string());
    EXPECT_EQ(lstat(item.path().c_str(), &before.st), 0);
    files[item.path().filename().string()] = before;
  }
  return files;
}

// Checks a run that ended at an entry: the entries with a line before the last are whole, the
// one with the last line and every later one are as they stood before (absent when they did not
// exist), and the directory holds nothing else.
void expect_failed_entry_left_nothing(
    const std::string& out, const std::string& directory,
    const std::vector<std::pair<std::string, const Bytes*>>& entries,
    const std::map<std::string, Before>& before) {
  size_t lines = 0;
  for (size_t at = out.find("Exploding: "); at != std::string::npos;
       at = out.find("Exploding: ", at + 1)) {
    ++lines;
  }
  ASSERT_GE(lines, 1u) << out;
  const std::map<std::string, Before> after = snapshot(directory);
  std::set<std::string> expected;
  for (const auto& [name, item] : before) expected.insert(name);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].first;
    SCOPED_TRACE(name);
    const auto found = after.find(name);
    const auto old = before.find(name);
    if (i + 1 < lines) {
      expected.insert(name);
      ASSERT_NE(found, after.end());
      EXPECT_EQ(found->second.bytes, *entries[i].second);
    } else if (old == before.end()) {
      EXPECT_EQ(found, after.end());
    } else {
      ASSERT_NE(found, after.end());
      EXPECT_EQ(found->second.bytes, old->second.bytes);
      EXPECT_EQ(found->second.st.st_mode, old->second.st.st_mode);
      EXPECT_EQ(found->second.st.st_ino, old->second.st.st_ino);
      EXPECT_EQ(found->second.st.st_mtim.tv_sec, old->second.st.st_mtim.tv_sec);
      EXPECT_EQ(found->second.st.st_mtim.tv_nsec, old->second.st.st_mtim.tv_nsec);
      EXPECT_EQ(found->second.st.st_atim.tv_sec, old->second.st.st_atim.tv_sec);
      EXPECT_EQ(found->second.st.st_atim.tv_nsec, old->second.st.st_atim.tv_nsec);
    }
  }
  std::set<std::string> names;
  for (const auto& [name, item] : after) names.insert(name);
  EXPECT_EQ(names, expected);
}

const ReferenceStream& small() { return reference_stream("aiai.binary.large.pk"); }
const ReferenceStream& text() { return reference_stream("text-60000.ascii.large.pk"); }

TEST(FailedEntry, NeverTakesItsName) {
  const ScopedUmask mask(022);
  struct Case {
    const char* what;
    std::function<void(ArchivePlan*)> damage;  // the archive's fault, if any
    DosCall hooked;                            // otherwise: this call fails, the hook_at-th
    int hook_at;
    std::string message;
  };
  const Case cases[] = {
      {"a CRC that disagrees", [](ArchivePlan* plan) { plan->entries[1].reserved2 ^= 1u; },
       DosCall::kOpen, -1, "WQ40014:  CRC error on E:\\OUT\\TWO.TXT.\n"},
      {"a stream cut short",
       [](ArchivePlan* plan) { plan->entries[1].packed.resize(text().packed.size() / 2); },
       DosCall::kOpen, -1, "WQ40010:  Explode error rc=4 on E:\\OUT\\TWO.TXT.\n"},
      {"bytes after the end code",
       [](ArchivePlan* plan) { plan->entries[1].packed.push_back(0xA5); }, DosCall::kOpen, -1,
       "WQ40010:  Explode error rc=4 on E:\\OUT\\TWO.TXT.\n"},
      {"stamps that cannot be set", nullptr, DosCall::kSetFileInfo, 1,
       "WQ40008:  Unable to set date/time rc=19.\n"},
      {"permission bits that cannot be set", nullptr, DosCall::kSetFilePermissions, 1,
       "WQ40015:  Unable to set permissions rc=19 on E:\\OUT\\TWO.TXT.\n"},
  };
  const std::vector<std::pair<std::string, const Bytes*>> entries = {
      {"ONE.BIN", &small().raw}, {"TWO.TXT", &text().raw}, {"THREE.BIN", &small().raw}};
  for (const Case& c : cases) {
    ArchivePlan plan = marked_archive({marked_entry("\\S/ONE.BIN", small(), 0755),
                                       marked_entry("\\S/TWO.TXT", text(), 0755),
                                       marked_entry("\\S/THREE.BIN", small(), 0755)});
    if (c.damage) c.damage(&plan);
    for (bool existing : {true, false}) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.what) + (existing ? ", over a tree" : ", into nothing") +
                     ", threads " + std::to_string(threads));
        Sandbox sandbox;
        sandbox.map_drive('E');
        const std::string carrier = sandbox.install(build_carrier(plan).bytes);
        const std::string out_dir = sandbox.host("e/OUT");
        std::filesystem::create_directories(out_dir);
        if (existing) {
          make_old_file(out_dir + "/ONE.BIN", "old one\n", 0600);
          make_old_file(out_dir + "/TWO.TXT", "old two\n", 0600);
          make_old_file(out_dir + "/THREE.BIN", "old three\n", 0640);
          make_old_file(out_dir + "/OTHER.TXT", "not in the archive\n", 0644);
        }
        const std::map<std::string, Before> before = snapshot(out_dir);
        std::string out;
        int status = -1;
        if (c.damage) {
          RunOptions options = sandbox.options({"E:\\OUT"});
          options.threads = threads;
          const RunResult r = run_program(carrier, options);
          out = r.out;
          status = r.status;
        } else {
          failing_kind = c.hooked;
          fail_at = c.hook_at;
          calls_of_kind = 0;
          set_dos_fault_hook(fail_one_call);
          const InProcessResult r =
              run_in_process(carrier, {"E:\\OUT"}, sandbox.drives().c_str(), true, threads);
          set_dos_fault_hook(nullptr);
          out = r.output;
          status = r.status;
        }
        EXPECT_EQ(out, kBanner + "Exploding: E:\\OUT\\ONE.BIN\nExploding: E:\\OUT\\TWO.TXT\n" +
                           c.message);
        EXPECT_EQ(status, std::stoi(c.message.substr(3, 4)));
        expect_failed_entry_left_nothing(out, out_dir, entries, before);
      }
    }
  }
}

// Unmounts when the test ends, however it ends, before the sandbox is removed.
struct Mount {
  std::string path;
  ~Mount() {
    if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST(FailedEntry, OnAFullDiskNeverTakesItsName) {
  const ReferenceStream& big = reference_stream("text-300000.binary.large.pk");
  std::vector<EntryPlan> planned = {entry("\\S/FIRST.BIN", small())};
  std::vector<std::pair<std::string, const Bytes*>> entries = {{"FIRST.BIN", &small().raw}};
  for (int i = 0; i < 6; ++i) {
    planned.push_back(entry("\\S/BIG" + std::to_string(i), big));
    entries.push_back({"BIG" + std::to_string(i), &big.raw});
  }
  const ArchivePlan plan = archive(planned);
  for (bool existing : {true, false}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(existing ? "over a tree" : "into nothing") + ", threads " +
                   std::to_string(threads));
      Sandbox sandbox;
      const std::string drive = sandbox.map_drive('F');
      Mount mounted;
      if (mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full-disk test needs root and the right to mount";
      }
      mounted.path = drive;
      const std::string carrier = sandbox.install(build_carrier(plan).bytes);
      const std::string out_dir = drive + "/OUT";
      std::filesystem::create_directories(out_dir);
      if (existing) {
        for (const auto& [name, raw] : entries) make_old_file(out_dir + "/" + name, name, 0600);
      }
      const std::map<std::string, Before> before = snapshot(out_dir);
      RunOptions options = sandbox.options({"F:\\OUT"});
      options.threads = threads;
      const RunResult r = run_program(carrier, options);
      const std::string want = "WQ40002:  DosWrite error rc=112.\n";
      ASSERT_GE(r.out.size(), want.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
      EXPECT_EQ(r.status, 2);
      expect_failed_entry_left_nothing(r.out, out_dir, entries, before);
    }
  }
}

// Where a file system has no unnamed files, each file is written under a temporary name of the
// run's own. A signal that ends the run (SIGINT, SIGTERM, SIGHUP) removes that name first: as
// the name is made, and while the file is written. The child makes its own signal at that moment
// through the host table, so nothing depends on timing.
HostCalls real_calls;
int signal_to_raise = 0;
bool raise_when_made = false;
int temporary_fd = -1;

int openat_without_unnamed_files(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = real_calls.openat(dirfd, path, flags, mode);
  if (fd >= 0 && std::strncmp(path, ".wq4sfx-", 8) == 0) {
    temporary_fd = fd;
    if (raise_when_made) raise(signal_to_raise);
  }
  return fd;
}

ssize_t write_then_signal(int fd, const void* buffer, size_t count) {
  if (fd == temporary_fd && !raise_when_made) raise(signal_to_raise);
  return real_calls.write(fd, buffer, count);
}

TEST(TemporaryName, ASignalThatEndsTheRunRemovesIt) {
  const ArchivePlan plan = archive({entry("\\S/ONE.BIN", small()), entry("\\S/TWO.TXT", text())});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool when_made : {true, false}) {
      for (bool existing : {true, false}) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) +
                     (when_made ? ", as the name is made" : ", while the file is written") +
                     (existing ? ", over a file" : ", into nothing"));
        Sandbox sandbox;
        sandbox.map_drive('E');
        const std::string carrier = sandbox.install(build_carrier(plan).bytes);
        const std::string out_dir = sandbox.host("e/OUT");
        std::filesystem::create_directories(out_dir);
        if (existing) make_old_file(out_dir + "/ONE.BIN", "old one\n", 0600);
        const std::map<std::string, Before> before = snapshot(out_dir);

        real_calls = host;
        signal_to_raise = signal_number;
        raise_when_made = when_made;
        temporary_fd = -1;
        host.openat = openat_without_unnamed_files;
        host.write = write_then_signal;
        const RunResult r = run_extractor_in_child(carrier, sandbox.options({"E:\\OUT"}));
        host = real_calls;

        EXPECT_EQ(r.signal, signal_number) << r.out;
        const std::map<std::string, Before> after = snapshot(out_dir);
        std::set<std::string> names;
        for (const auto& [name, item] : after) names.insert(name);
        EXPECT_EQ(names, existing ? std::set<std::string>{"ONE.BIN"} : std::set<std::string>{});
        if (existing) {
          EXPECT_EQ(after.at("ONE.BIN").bytes, before.at("ONE.BIN").bytes);
        }
      }
    }
  }
}

}  // namespace
}  // namespace wq_test
