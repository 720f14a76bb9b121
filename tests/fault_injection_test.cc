// Fault injection at the platform boundary: every read, write, seek, open, stamp, permission and
// label call of a whole run fails in turn, one at a time, and every read and write comes up short
// in turn, for an archive made elsewhere and for one with the wq4zip marker (which adds a
// permission call per file). Each gives exactly its numbered message and exit status, and the
// files restored before it are complete and stamped, and with the marker carry their permission
// bits. With four decoding threads the calls come in no fixed order; each failing in turn still
// gives the numbered message of its kind for the entry it hit, every earlier file whole and
// stamped, and no file of a later entry anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/in_process_run.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

// What the hook saw and what it is to do: fail call number fail_at (counting from 0) with
// fail_code, or, with short_by, make it that many bytes short.
struct Plan {
  std::vector<DosCall> calls;
  std::vector<uint16_t> counts;  // the byte count asked for, for reads and writes
  long fail_at = -1;
  APIRET fail_code = 0;
  uint16_t short_by = 0;
  std::vector<DosCall> hit;  // the call that failed or came up short, once it has
};
Plan plan;
std::mutex plan_lock;  // decoding threads make calls too

APIRET hook(DosCall call, uint16_t* count) {
  std::lock_guard<std::mutex> held(plan_lock);
  long index = static_cast<long>(plan.calls.size());
  plan.calls.push_back(call);
  plan.counts.push_back(count != nullptr ? *count : 0);
  if (index != plan.fail_at) return 0;
  plan.hit.push_back(call);
  if (plan.short_by != 0 && count != nullptr) {
    *count = static_cast<uint16_t>(*count > plan.short_by ? *count - plan.short_by : 0);
    return 0;
  }
  return plan.fail_code;
}

constexpr APIRET kInjected = 19;  // a code that no well run of this test meets by itself

struct Restored {
  std::string file;  // under the sandbox
  const Bytes* raw;
  mode_t mode;  // with the marker: the stored permission bits, which the umask 022 leaves whole
};

class FaultInjection : public ::testing::Test {
 protected:
  FaultInjection() : saved_umask(umask(022)) { use_archive(false); }
  ~FaultInjection() override {
    set_dos_fault_hook(nullptr);
    umask(saved_umask);
  }

  // Three entries: a multi-block file, an empty file, a larger text file; stored /D and a
  // label, and a target on A:, so that the run also writes the volume label. With the marker the
  // entries carry three different permission modes.
  void use_archive(bool with_marker) {
    marked = with_marker;
    sandbox.map_drive('A');
    const ReferenceStream& one = reference_stream("binary-8192.binary.large.pk");
    const ReferenceStream& two = reference_stream("text-60000.ascii.large.pk");
    ArchivePlan archive_plan;
    if (marked) {
      archive_plan = marked_archive({marked_entry("\\SRC/BIN\\ONE.BIN", one, 0755),
                                     marked_entry("\\SRC/EMPTY.TXT", empty_stream(), 0600),
                                     marked_entry("\\SRC/DOC\\TWO.TXT", two, 0640)});
    } else {
      archive_plan =
          archive({entry("\\SRC/BIN\\ONE.BIN", one), entry("\\SRC/EMPTY.TXT", empty_stream()),
                   entry("\\SRC/DOC\\TWO.TXT", two)});
    }
    archive_plan.stored_options = 0x04;
    archive_plan.volume_label = "DISK1";
    archive_plan.with_image = false;
    carrier = sandbox.install(build_carrier(archive_plan).bytes);
    empty.clear();
    restored = {{"a/OUT/BIN/ONE.BIN", &one.raw, 0755},
                {"a/OUT/EMPTY.TXT", &empty, 0600},
                {"a/OUT/DOC/TWO.TXT", &two.raw, 0640}};
  }

  InProcessResult run_with(long fail_at, APIRET code, uint16_t short_by, int threads = 1) {
    std::filesystem::remove_all(sandbox.host("a"));
    sandbox.map_drive('A');
    plan = Plan{{}, {}, fail_at, code, short_by, {}};
    set_dos_fault_hook(hook);
    InProcessResult r =
        run_in_process(carrier, {"A:\\OUT"}, sandbox.drives().c_str(), true, threads);
    set_dos_fault_hook(nullptr);
    return r;
  }

  // A run with decoding threads that ended, by a message or not: the entries with a line before
  // the last are whole and stamped (all of them after a run without a message), the last may be
  // short, the others have no file, and nothing else is in the target.
  void expect_entries_in_order(const InProcessResult& r) {
    SCOPED_TRACE("status " + std::to_string(r.status) + ", output:\n" + r.output);
    size_t lines = 0;
    for (size_t at = r.output.find("Exploding: "); at != std::string::npos;
         at = r.output.find("Exploding: ", at + 1)) {
      ++lines;
    }
    ASSERT_LE(lines, restored.size());
    const size_t whole = r.status == 0 ? lines : (lines == 0 ? 0 : lines - 1);
    std::set<std::string> allowed;
    for (size_t i = 0; i < restored.size(); ++i) {
      SCOPED_TRACE(restored[i].file);
      const std::string path = sandbox.host(restored[i].file);
      if (i < whole) {
        EXPECT_EQ(read_file(path), *restored[i].raw);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, local_time_of(kDefaultDate, kDefaultTime));
      } else if (i >= lines) {
        EXPECT_FALSE(std::filesystem::exists(path));
      }
      allowed.insert(std::filesystem::path(path).lexically_normal().string());
    }
    if (!std::filesystem::exists(sandbox.host("a/OUT"))) return;
    for (const auto& item : std::filesystem::recursive_directory_iterator(sandbox.host("a/OUT"))) {
      if (item.is_directory()) continue;
      EXPECT_TRUE(allowed.count(item.path().lexically_normal().string())) << item.path();
    }
  }

  // The files whose close came before call number index are whole and carry their stamp.
  void expect_earlier_files_intact(const std::vector<DosCall>& calls, long index) {
    size_t closed = 0;
    for (long i = 0; i < index && i < static_cast<long>(calls.size()); ++i) {
      if (calls[static_cast<size_t>(i)] == DosCall::kClose && closed < restored.size()) ++closed;
    }
    for (size_t i = 0; i < closed; ++i) {
      SCOPED_TRACE(restored[i].file);
      EXPECT_EQ(read_file(sandbox.host(restored[i].file)), *restored[i].raw);
      struct stat st = {};
      ASSERT_EQ(stat(sandbox.host(restored[i].file).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, local_time_of(kDefaultDate, kDefaultTime));
      // Without the marker a file keeps the mode it was created with, 0666 less the umask.
      EXPECT_EQ(st.st_mode & 07777, marked ? restored[i].mode : 0644u);
    }
  }

  void every_call_failing_in_turn_gives_its_message();
  void short_reads_and_writes_report_code_zero();

  const mode_t saved_umask;
  Sandbox sandbox;
  bool marked = false;
  std::string carrier;
  Bytes empty;
  std::vector<Restored> restored;
};

// The message line that a failure of this call gives, from the calls before it.
std::string expected_message(const std::vector<DosCall>& calls, size_t index, APIRET rc,
                             const std::string& output_path) {
  std::string code = std::to_string(rc);
  bool first_open = true;  // the archive is opened before any output file
  for (size_t i = 0; i < index; ++i) first_open = first_open && calls[i] != DosCall::kOpen;
  switch (calls[index]) {
    case DosCall::kOpen:
      return first_open ? "WQ40005:  DosOpen error rc=" + code + " on C:\\SFX\\SETUP.EXE.\n"
                        : "WQ40003:  DosOpen error rc=" + code + " on " + output_path + ".\n";
    case DosCall::kRead:
      return "WQ40001:  DosRead error rc=" + code + ".\n";
    case DosCall::kWrite:
    case DosCall::kBufReset:
      return "WQ40002:  DosWrite error rc=" + code + ".\n";
    case DosCall::kChgFilePtr:
      return "WQ40004:  DosChgFilePtr seek error rc=" + code + ".\n";
    case DosCall::kSetFileInfo:
      return "WQ40008:  Unable to set date/time rc=" + code + ".\n";
    case DosCall::kSetFilePermissions:
      return "WQ40015:  Unable to set permissions rc=" + code + " on " + output_path + ".\n";
    case DosCall::kSetFSInfo:
      return "WQ40009:  Unable to set volume DISK1 rc=" + code + ".\n";
    default:
      return "";
  }
}

// The last "Exploding" path printed, which names the file being written.
std::string last_output_path(const std::string& output) {
  size_t at = output.rfind("Exploding: ");
  if (at == std::string::npos) return "";
  size_t end = output.find('\n', at);
  return output.substr(at + 11, end - at - 11);
}

void FaultInjection::every_call_failing_in_turn_gives_its_message() {
  InProcessResult well = run_with(-1, 0, 0);
  ASSERT_EQ(well.status, 0) << well.output;
  const std::vector<DosCall> calls = plan.calls;
  ASSERT_TRUE(std::filesystem::exists(sandbox.host("a/.volume-label")));

  int failed = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string none = expected_message(calls, i, kInjected, "");
    if (none.empty()) continue;  // directory calls and closes: their results are not examined
    SCOPED_TRACE("call " + std::to_string(i));
    InProcessResult r = run_with(static_cast<long>(i), kInjected, 0);
    std::string want = expected_message(calls, i, kInjected, last_output_path(r.output));
    ASSERT_GE(r.output.size(), want.size());
    EXPECT_EQ(r.output.substr(r.output.size() - want.size()), want) << r.output;
    EXPECT_EQ(r.status, std::stoi(want.substr(3, 4)));
    expect_earlier_files_intact(calls, static_cast<long>(i));
    ++failed;
  }
  EXPECT_GT(failed, 20);
  const long permission_calls =
      std::count(calls.begin(), calls.end(), DosCall::kSetFilePermissions);
  EXPECT_EQ(permission_calls, marked ? 3 : 0);
}

void FaultInjection::short_reads_and_writes_report_code_zero() {
  InProcessResult well = run_with(-1, 0, 0);
  ASSERT_EQ(well.status, 0);
  const std::vector<DosCall> calls = plan.calls;
  const std::vector<uint16_t> counts = plan.counts;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] != DosCall::kRead && calls[i] != DosCall::kWrite) continue;
    // A transfer of nothing (the last block of an output that is a multiple of 4,096) cannot
    // come up short.
    if (counts[i] == 0) continue;
    SCOPED_TRACE("call " + std::to_string(i));
    InProcessResult r = run_with(static_cast<long>(i), 0, 1);
    std::string want = calls[i] == DosCall::kRead ? "WQ40001:  DosRead error rc=0.\n"
                                                  : "WQ40002:  DosWrite error rc=0.\n";
    ASSERT_GE(r.output.size(), want.size());
    EXPECT_EQ(r.output.substr(r.output.size() - want.size()), want);
    EXPECT_EQ(r.status, calls[i] == DosCall::kRead ? 1 : 2);
    expect_earlier_files_intact(calls, static_cast<long>(i));
  }
}

TEST_F(FaultInjection, EveryCallFailingInTurnGivesItsMessage) {
  every_call_failing_in_turn_gives_its_message();
}

TEST_F(FaultInjection, EveryCallFailingInTurnGivesItsMessageWithTheMarker) {
  use_archive(true);
  every_call_failing_in_turn_gives_its_message();
}

TEST_F(FaultInjection, ShortReadsAndWritesReportCodeZero) {
  short_reads_and_writes_report_code_zero();
}

TEST_F(FaultInjection, ShortReadsAndWritesReportCodeZeroWithTheMarker) {
  use_archive(true);
  short_reads_and_writes_report_code_zero();
}

// The host calls of the contained file writer: each one of a whole run fails in turn (EIO), in a
// fresh target and in one whose files are being replaced. Each run ends cleanly (message 3 on the
// file being placed, or no message when the failure is one the writer can do without), the files
// before that one are whole and stamped, a file being replaced stays as it was unless it was
// named whole, and no file of the writer's own is left behind.
long host_calls = 0;
long fail_host_at = -1;
HostCalls real_host;

bool fail_now() {
  if (host_calls++ != fail_host_at) return false;
  errno = EIO;
  return true;
}
int failing_open_beneath(int dirfd, const char* path, int flags) {
  return fail_now() ? -1 : real_host.open_beneath(dirfd, path, flags);
}
int failing_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return fail_now() ? -1 : real_host.openat(dirfd, path, flags, mode);
}
int failing_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return fail_now() ? -1 : real_host.fstatat(dirfd, path, st, flags);
}
int failing_mkdirat(int dirfd, const char* path, mode_t mode) {
  return fail_now() ? -1 : real_host.mkdirat(dirfd, path, mode);
}
int failing_linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  return fail_now() ? -1 : real_host.linkat(from_dirfd, from, to_dirfd, to, flags);
}
int failing_renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return fail_now() ? -1 : real_host.renameat(from_dirfd, from, to_dirfd, to);
}
int failing_unlinkat(int dirfd, const char* path, int flags) {
  return fail_now() ? -1 : real_host.unlinkat(dirfd, path, flags);
}
int failing_fchmod(int fd, mode_t mode) { return fail_now() ? -1 : real_host.fchmod(fd, mode); }
DIR* failing_fdopendir(int fd) { return fail_now() ? nullptr : real_host.fdopendir(fd); }

TEST_F(FaultInjection, EveryHostCallOfTheFileWriterFailingInTurnEndsCleanly) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "fresh");
    long total = -1;
    int ended_early = 0;
    for (long index = -1; index < total || total < 0; ++index) {
      SCOPED_TRACE("host call " + std::to_string(index));
      std::filesystem::remove_all(sandbox.host("a"));
      sandbox.map_drive('A');
      if (replacing) {
        for (const Restored& file : restored) sandbox.make_file(file.file, "old");
      }
      real_host = host;
      host_calls = 0;
      fail_host_at = index;
      host.open_beneath = failing_open_beneath;
      host.openat = failing_openat;
      host.fstatat = failing_fstatat;
      host.mkdirat = failing_mkdirat;
      host.linkat = failing_linkat;
      host.renameat = failing_renameat;
      host.unlinkat = failing_unlinkat;
      host.fchmod = failing_fchmod;
      host.fdopendir = failing_fdopendir;
      InProcessResult r = run_in_process(carrier, {"A:\\OUT"}, sandbox.drives().c_str());
      host = real_host;
      if (index < 0) {
        ASSERT_EQ(r.status, 0) << r.output;
        total = host_calls;
        ASSERT_GT(total, 10);
      }
      const std::string failing = last_output_path(r.output);
      if (r.status == 7) {
        // The target's own directory could not be opened: before the first entry, no file named.
        ++ended_early;
        EXPECT_EQ(failing, "");
        EXPECT_NE(r.output.find("WQ40007:  Invalid target directory A:\\OUT\\.\n"),
                  std::string::npos)
            << r.output;
      } else if (r.status != 0) {
        ++ended_early;
        ASSERT_EQ(r.status, 3) << r.output;
        const std::string tail = " on " + failing + ".\n";
        EXPECT_TRUE(r.output.find("WQ40003:  DosOpen error rc=31" + tail) != std::string::npos ||
                    r.output.find("WQ40003:  DosOpen error rc=3" + tail) != std::string::npos)
            << r.output;
      }
      // Files before the one being placed (none when the target failed) are whole and stamped;
      // that one and the later ones are as they were (absent, or the old file), or whole.
      bool before_failing = r.status != 0 && !failing.empty();
      for (size_t i = 0; i < restored.size(); ++i) {
        SCOPED_TRACE(restored[i].file);
        const std::string dos = "A:\\OUT\\" + restored[i].file.substr(6);
        std::string dos_form = dos;
        for (char& ch : dos_form) {
          if (ch == '/') ch = '\\';
        }
        if (dos_form == failing) before_failing = false;
        const std::string path = sandbox.host(restored[i].file);
        if (r.status == 0 || before_failing) {
          EXPECT_EQ(read_file(path), *restored[i].raw);
          struct stat st = {};
          ASSERT_EQ(stat(path.c_str(), &st), 0);
          EXPECT_EQ(st.st_mtime, local_time_of(kDefaultDate, kDefaultTime));
        } else if (std::filesystem::exists(path)) {
          const Bytes now = read_file(path);
          EXPECT_TRUE(now == (replacing ? Bytes({'o', 'l', 'd'}) : Bytes()) ||
                      now == *restored[i].raw);
        }
      }
      // Nothing but the entries' files and directories, and the label.
      for (const std::string& name : sandbox.tree("a")) {
        EXPECT_TRUE(name == ".volume-label" || name.rfind("OUT/", 0) == 0) << name;
        EXPECT_EQ(name.find(".wq4sfx-"), std::string::npos) << name;
      }
    }
    EXPECT_GT(ended_early, 10);
  }
}

// The message number that a failure of this kind of call gives with decoding threads: 0 for
// the calls whose results are not examined (the run may then end well, or fail later).
std::set<int> numbers_for(DosCall call) {
  switch (call) {
    case DosCall::kOpen:
      // The archive (message 5) or an output file (3); a spool that cannot be opened or named
      // leaves its entry to the main thread, whose own open then succeeds (0).
      return {0, 3, 5};
    case DosCall::kRead:
      return {1};
    case DosCall::kWrite:
    case DosCall::kBufReset:
      return {2};
    case DosCall::kChgFilePtr:
      return {4};
    case DosCall::kSetFileInfo:
      return {8};
    case DosCall::kSetFSInfo:
      return {9};
    case DosCall::kSetFilePermissions:
      return {15};
    default:
      // A directory not made: the file cannot be named there, or the target itself cannot be
      // opened, which ends the run before its first entry.
      return {0, 3, 7};
  }
}

TEST_F(FaultInjection, WithFourThreadsEveryCallFailingInTurnGivesTheMessageOfItsEntry) {
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "with the marker" : "without the marker");
    use_archive(marker);
    InProcessResult well = run_with(-1, 0, 0, 4);
    ASSERT_EQ(well.status, 0) << well.output;
    expect_entries_in_order(well);
    const size_t count = plan.calls.size();
    int failed = 0;
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      InProcessResult r = run_with(static_cast<long>(i), kInjected, 0, 4);
      if (plan.hit.empty()) continue;  // this run made fewer calls
      SCOPED_TRACE("failed: call kind " + std::to_string(static_cast<int>(plan.hit[0])));
      const std::set<int> numbers = numbers_for(plan.hit[0]);
      EXPECT_TRUE(numbers.count(r.status)) << r.output;
      if (r.status != 0) {
        const std::string tail =
            "WQ4" + std::string(r.status < 10 ? "000" : "00") + std::to_string(r.status) + ":  ";
        const size_t last_line = r.output.rfind('\n', r.output.size() - 2);
        const size_t start = last_line == std::string::npos ? 0 : last_line + 1;
        EXPECT_EQ(r.output.compare(start, tail.size(), tail), 0) << r.output;
        if (!numbers.count(0)) {
          EXPECT_NE(r.output.find("rc=" + std::to_string(kInjected)), std::string::npos)
              << r.output;
        }
        ++failed;
      }
      expect_entries_in_order(r);
    }
    EXPECT_GT(failed, 20);
  }
}

TEST_F(FaultInjection, WithFourThreadsShortReadsAndWritesReportCodeZero) {
  InProcessResult well = run_with(-1, 0, 0, 4);
  ASSERT_EQ(well.status, 0);
  const size_t count = plan.calls.size();
  int shortened = 0;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    InProcessResult r = run_with(static_cast<long>(i), 0, 1, 4);
    if (plan.hit.empty()) continue;
    const DosCall call = plan.hit[0];
    const size_t at = static_cast<size_t>(i);
    if ((call != DosCall::kRead && call != DosCall::kWrite) || plan.counts[at] == 0) continue;
    const std::string want = call == DosCall::kRead ? "WQ40001:  DosRead error rc=0.\n"
                                                    : "WQ40002:  DosWrite error rc=0.\n";
    ASSERT_GE(r.output.size(), want.size());
    EXPECT_EQ(r.output.substr(r.output.size() - want.size()), want) << r.output;
    EXPECT_EQ(r.status, call == DosCall::kRead ? 1 : 2);
    expect_entries_in_order(r);
    ++shortened;
  }
  EXPECT_GT(shortened, 10);
}

}  // namespace
}  // namespace wq_test
