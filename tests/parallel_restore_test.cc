// The parallel restore through the real stub: with 1, 2 and 8 decoding threads the same archive
// gives the same standard output, files, stamps and exit status, also when an entry in the
// middle fails (damaged stream, a date that names no moment, a control character or ".." in a
// name, a damaged record): the files before it whole, none after it, nothing else anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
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

}  // namespace
}  // namespace wq_test
