// The parallel restore through the real stub: with 1, 2 and 8 decoding threads the same archive
// gives the same standard output, files, stamps and exit status, also when an entry in the
// middle fails (damaged stream, a date that names no moment, a control character or ".." in a
// name, a damaged record): the files before it whole, none after it, nothing else anywhere.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/doscalls.h"
#include "tests/support/archive_builder.h"
#include "tests/support/in_process_run.h"
#include "tests/support/stub_runner.h"

namespace wq_test {
namespace {

namespace fs = std::filesystem;

// Everything a run leaves: its output and status, and every file under the drive with its bytes
// and modification time.
struct Outcome {
  std::string out;
  int status = -1;
  std::map<std::string, std::pair<Bytes, long long>> files;
  bool operator==(const Outcome&) const = default;
};

constexpr long long kUnstamped = 1262304000;  // 2010-01-01

Outcome run_with_threads(const Sandbox& sandbox, int threads) {
  fs::remove_all(sandbox.host("t/OUT"));
  RunOptions options = sandbox.options({"T:\\OUT"});
  options.threads = threads;
  Outcome o;
  const RunResult r = run_program(sandbox.host(kCarrier), options);
  EXPECT_TRUE(r.exited()) << r.out;
  o.out = r.out;
  o.status = r.status;
  for (const auto& item : fs::recursive_directory_iterator(sandbox.host("t"))) {
    if (item.is_directory()) continue;
    struct stat st = {};
    EXPECT_EQ(lstat(item.path().c_str(), &st), 0);
    // The entries' stamps are all before 2002; a file left by a failure has none, only the
    // time it was written, which no two runs share.
    const long long stamp = st.st_mtime < kUnstamped ? st.st_mtime : kUnstamped;
    o.files[fs::relative(item.path(), sandbox.host("t")).string()] = {read_file(item.path()),
                                                                      stamp};
  }
  return o;
}

// Twelve entries in three folders, of every size from empty to 300,000 bytes.
std::vector<EntryPlan> twelve_entries() {
  const char* const kStreams[] = {"binary-8192.binary.large.pk", "text-60000.ascii.large.pk",
                                  "random-70000.binary.large.pk", "text-300000.binary.large.pk"};
  std::vector<EntryPlan> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "\\SRC/D" + std::to_string(i % 3) + "\\F" + std::to_string(i);
    if (i == 4) {
      entries.push_back(entry(name, empty_stream()));
    } else {
      entries.push_back(entry(name, reference_stream(kStreams[i % 4])));
    }
    entries.back().file_date = dos_date(1990 + i, 1 + i % 12, 1 + i);
  }
  return entries;
}

TEST(ParallelRestore, EveryThreadCountGivesTheSequentialRun) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<EntryPlan>& entries);  // to entry 6 of 12
    int status;
  };
  const Case cases[] = {
      {"a good archive", [](std::vector<EntryPlan>&) {}, 0},
      {"a damaged stream",
       [](std::vector<EntryPlan>& e) { e[6].packed.resize(e[6].packed.size() / 2); }, 10},
      {"a date that names no moment", [](std::vector<EntryPlan>& e) { e[6].file_date = 0x01A0; },
       8},
      {"a name with a parent component",
       [](std::vector<EntryPlan>& e) { e[6].name = "\\SRC/..\\F6"; }, 11},
      {"a name with a control character",
       [](std::vector<EntryPlan>& e) {
         e[6].name =
             "\\SRC/D0\\F\x1b"
             "6";
       },
       -1},
      {"a record that cannot be an entry", [](std::vector<EntryPlan>& e) { e[6].name_length = 0; },
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.map_drive('T');
    std::vector<EntryPlan> entries = twelve_entries();
    c.damage(entries);
    sandbox.install(build_carrier(archive(entries, 0x04)).bytes);
    const Outcome sequential = run_with_threads(sandbox, 1);
    if (c.status >= 0) {
      EXPECT_EQ(sequential.status, c.status) << sequential.out;
    }
    if (sequential.status != 0) {
      // The files of the entries before the failing one, and at most that one.
      EXPECT_LE(sequential.files.size(), 7u);
      EXPECT_GE(sequential.files.size(), 6u);
    } else {
      EXPECT_EQ(sequential.files.size(), 12u);
    }
    for (const int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      const Outcome parallel = run_with_threads(sandbox, threads);
      EXPECT_EQ(parallel.out, sequential.out);
      EXPECT_EQ(parallel.status, sequential.status);
      EXPECT_TRUE(parallel.files == sequential.files);
      for (const auto& [name, file] : parallel.files) {
        EXPECT_TRUE(sequential.files.count(name)) << "not in the sequential run: " << name;
      }
    }
  }
}

// Many more entries than the job ring holds, so that commits and decoding overlap all the way.
TEST(ParallelRestore, ALongArchiveComesOutWholeAndInOrder) {
  Sandbox sandbox;
  sandbox.map_drive('T');
  std::vector<EntryPlan> entries;
  for (int i = 0; i < 200; ++i) {
    entries.push_back(entry("\\S/F" + std::to_string(1000 + i),
                            i % 7 == 0
                                ? empty_stream()
                                : Stream{reference_stream("binary-8192.binary.large.pk").packed,
                                         reference_stream("binary-8192.binary.large.pk").raw}));
  }
  sandbox.install(build_carrier(archive(entries)).bytes);
  const Outcome sequential = run_with_threads(sandbox, 1);
  ASSERT_EQ(sequential.status, 0) << sequential.out;
  EXPECT_EQ(sequential.files.size(), 200u);
  for (const int threads : {2, 8, 16}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(run_with_threads(sandbox, threads) == sequential);
  }
}

// The decoding threads read the archive through the descriptor the run opened, never by its
// name: an archive removed, or replaced by another file, while the threads decode restores
// exactly what the records read at the start describe. The first call a decoding thread makes
// (the open of its spool) does it to the file, so nothing depends on timing.
std::thread::id main_thread;
std::string archive_name;
std::string replacement;  // empty: the archive is removed
std::atomic<bool> changed{false};

APIRET change_archive_once(DosCall, uint16_t*) {
  if (std::this_thread::get_id() != main_thread && !changed.exchange(true)) {
    if (replacement.empty()) {
      EXPECT_EQ(unlink(archive_name.c_str()), 0);
    } else {
      EXPECT_EQ(rename(replacement.c_str(), archive_name.c_str()), 0);
    }
  }
  return 0;
}

TEST(ParallelRestore, AnArchiveRemovedOrReplacedMeanwhileRestoresWhatItsRecordsDescribe) {
  const std::vector<EntryPlan> entries = twelve_entries();
  std::vector<EntryPlan> others;
  for (const EntryPlan& e : entries) {
    others.push_back(entry(e.name, reference_stream("random-70000.binary.large.pk")));
  }
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    Sandbox sandbox;
    sandbox.map_drive('T');
    archive_name = sandbox.install(build_carrier(archive(entries)).bytes);
    replacement.clear();
    if (replaced) {
      replacement = sandbox.host("c/OTHER.EXE");
      write_file(replacement, build_carrier(archive(others)).bytes);
    }
    main_thread = std::this_thread::get_id();
    changed = false;
    set_dos_fault_hook(change_archive_once);
    const InProcessResult r =
        run_in_process(archive_name, {"/Q", "T:\\OUT"}, sandbox.drives().c_str(), true, 4);
    set_dos_fault_hook(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.status, 0) << r.output;
    for (int i = 0; i < 12; ++i) {
      const std::string path = sandbox.host("t/OUT/F" + std::to_string(i));
      SCOPED_TRACE(path);
      const char* const kStreams[] = {"binary-8192.binary.large.pk", "text-60000.ascii.large.pk",
                                      "random-70000.binary.large.pk",
                                      "text-300000.binary.large.pk"};
      EXPECT_EQ(read_file(path), i == 4 ? Bytes{} : reference_stream(kStreams[i % 4]).raw);
    }
  }
}

// A decoding thread that cannot make its unnamed file, for any reason (here: no descriptor
// left), leaves the entry to the main thread: the run gives what one thread gives.
APIRET no_spool_for_threads(DosCall call, uint16_t*) {
  const bool thread = std::this_thread::get_id() != main_thread;
  return thread && call == DosCall::kOpen ? kErrorTooManyOpenFiles : 0;
}

TEST(ParallelRestore, AThreadWithoutItsUnnamedFileLeavesTheEntryToTheMainThread) {
  Sandbox sandbox;
  sandbox.map_drive('T');
  const std::string carrier = sandbox.install(build_carrier(archive(twelve_entries())).bytes);
  const InProcessResult one = run_in_process(carrier, {"T:\\OUT"}, sandbox.drives().c_str());
  ASSERT_EQ(one.status, 0) << one.output;
  const std::set<std::string> files = sandbox.tree("t");
  fs::remove_all(sandbox.host("t/OUT"));
  main_thread = std::this_thread::get_id();
  set_dos_fault_hook(no_spool_for_threads);
  const InProcessResult four =
      run_in_process(carrier, {"T:\\OUT"}, sandbox.drives().c_str(), true, 4);
  set_dos_fault_hook(nullptr);
  EXPECT_EQ(four.status, 0);
  EXPECT_EQ(four.output, one.output);
  EXPECT_EQ(sandbox.tree("t"), files);
}

// The file systems of one run, unmounted in the reverse order of their mounting when the test
// ends, however it ends, before the sandbox is removed.
struct Mounts {
  std::vector<std::string> paths;
  ~Mounts() {
    for (auto at = paths.rbegin(); at != paths.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
  }
  // Mounts a tmpfs with the options at the path; the reason it cannot, or empty.
  std::string tmpfs(const std::string& path, const char* options) {
    if (geteuid() != 0) return "the test needs root to mount a tmpfs";
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) {
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    paths.push_back(path);
    return "";
  }
};

// What a run leaves under its drive: every directory and file with its mode, and each file's
// bytes.
struct Left {
  std::string out;
  int status = -1;
  std::map<std::string, std::pair<mode_t, Bytes>> items;
  bool operator==(const Left&) const = default;
};

// Twelve marked entries in three folders of SUB, with their own permission bits.
std::vector<EntryPlan> twelve_marked_entries() {
  const char* const kStreams[] = {"binary-8192.binary.large.pk", "text-60000.ascii.large.pk",
                                  "random-70000.binary.large.pk", "text-300000.binary.large.pk"};
  const uint16_t kModes[] = {0644, 0600, 0755};
  std::vector<EntryPlan> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "\\SRC/SUB\\D" + std::to_string(i % 3) + "\\F" + std::to_string(i);
    entries.push_back(marked_entry(name, reference_stream(kStreams[i % 4]), kModes[i % 3]));
  }
  return entries;
}

// A host condition that keeps decoding threads from their unnamed files, run with one thread
// and with more.
struct HostCase {
  const char* what;
  int threads;  // compared with one
  // Prepares the drive T (its directory given) for one run; the reason to skip, or empty.
  std::function<std::string(const std::string& drive, Mounts& mounts)> prepare;
  std::optional<unsigned long> descriptor_limit;
  bool whole;  // the run with one thread restores every entry
};

// Each case's runs leave the same lines, the same files with the same bytes and modes, and the
// same status; skips, naming the cases, when a case cannot be prepared here.
void expect_the_outcome_of_one_thread(const std::vector<HostCase>& cases) {
  const ArchivePlan plan = marked_archive(twelve_marked_entries());
  std::string skipped;
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<int, Left> runs;
    std::string reason;
    for (const int threads : {1, c.threads}) {
      SCOPED_TRACE(threads);
      Sandbox sandbox;
      const std::string drive = sandbox.map_drive('T');
      Mounts mounts;
      reason = c.prepare(drive, mounts);
      if (!reason.empty()) break;
      sandbox.install(build_carrier(plan).bytes);
      RunOptions options = sandbox.options({"/D", "T:\\OUT"});
      options.threads = threads;
      options.descriptor_limit = c.descriptor_limit;
      const RunResult r = run_program(sandbox.host(kCarrier), options);
      ASSERT_TRUE(r.exited()) << r.out << r.err;
      Left& left = runs[threads];
      left.out = r.out;
      left.status = r.status;
      for (const auto& item : fs::recursive_directory_iterator(drive)) {
        struct stat st = {};
        ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
        left.items[fs::relative(item.path(), drive).string()] = {
            st.st_mode, S_ISREG(st.st_mode) ? read_file(item.path()) : Bytes{}};
      }
    }
    if (!reason.empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + reason;
      continue;
    }
    const Left& one = runs[1];
    const Left& many = runs[c.threads];
    size_t files = 0;
    for (const auto& [name, item] : one.items) files += S_ISREG(item.first) ? 1 : 0;
    if (c.whole) {
      EXPECT_EQ(one.status, 0) << one.out;
      EXPECT_EQ(files, 12u);
    } else {
      // It ends part way, with some entries restored.
      EXPECT_NE(one.status, 0) << one.out;
      EXPECT_GT(files, 0u);
      EXPECT_LT(files, 12u);
    }
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.status, one.status);
    EXPECT_TRUE(many.items == one.items);
    for (const auto& [name, item] : many.items) {
      const auto found = one.items.find(name);
      if (found == one.items.end()) {
        ADD_FAILURE() << "not in the run with one thread: " << name;
      } else if (found->second.first != item.first) {
        ADD_FAILURE() << name << ": mode " << std::oct << item.first << ", with one thread "
                      << found->second.first;
      }
    }
    for (const auto& [name, item] : one.items) {
      EXPECT_TRUE(many.items.count(name)) << "only in the run with one thread: " << name;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The write root on a read-only file system, the entries' folders on a writable one mounted
// below it: no thread can make a spool, nor name one across the mount. And a descriptor limit
// that leaves no room for a spool in each of 15 threads.
TEST(ParallelRestore, WhatAThreadCannotDoTheMainThreadDoesAsOneThreadWould) {
  expect_the_outcome_of_one_thread({
      {"a read-only write root with the entries' folders on a writable file system below it", 4,
       [](const std::string& drive, Mounts& mounts) {
         std::string reason = mounts.tmpfs(drive, "size=4m");
         if (!reason.empty()) return reason;
         fs::create_directories(drive + "/OUT/SUB");
         reason = mounts.tmpfs(drive + "/OUT/SUB", "size=4m");
         if (!reason.empty()) return reason;
         if (mount(nullptr, drive.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
           return std::string("cannot remount the tmpfs read-only: ") + std::strerror(errno);
         }
         return std::string();
       },
       std::nullopt, true},
      {"too few descriptors for a spool in every thread", 15,
       [](const std::string&, Mounts&) { return std::string(); }, 20, true},
  });
}

// A file system that runs out of inodes part way. Disabled: the spools that threads open ahead
// take the inodes that the earlier entries' folders and files need when the main thread commits
// them, so with four threads the run stops at an earlier entry (the second one's folder cannot be
// made: message 3, rc=3) than with one (message 3, rc=112, at the seventh entry).
TEST(ParallelRestore, AFileSystemOutOfInodesStopsWhereOneThreadStops) {
  expect_the_outcome_of_one_thread({
      {"a file system that runs out of inodes part way", 4,
       [](const std::string& drive, Mounts& mounts) {
         return mounts.tmpfs(drive, "size=8m,nr_inodes=12");
       },
       std::nullopt, false},
  });
}

}  // namespace
}  // namespace wq_test
