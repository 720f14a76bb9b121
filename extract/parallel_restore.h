// The parallel restore: entries decoded by threads of their own, committed in archive order.
//
// The main thread walks the records as a sequential run does and hands each entry to be
// restored to the engine. A decoding thread takes it, opens a spool (an unnamed file in the write
// root, platform/spools.h), decodes the entry's packed data into it (packed_feed.h), read at its
// own offsets through the run's archive handle (DosReadAt: the file the run opened, whatever
// happens to its name meanwhile), and records the first failure instead of ending the run. The main
// thread commits the entries strictly in archive order, each after its thread is done with it:
// it prints the entry's line, creates its directories, makes the spool the output file of its
// path, and then either commits it (file_commit.h) or, when the entry failed, discards it and
// gives the entry's message. So a run's lines, files, stamps, messages and status are those of
// the sequential run, whatever the number of threads:
// - A failure of the walk itself (a damaged record, a refused name, a failed seek) comes after
//   every entry handed over before it is committed (drain), as in a sequential run.
// - On every end by a message, the threads are stopped and joined, and the spools of the entries
//   not committed are closed unnamed: no file of a failed or later entry appears anywhere.
// - At most kJobsPerThread entries per thread are in flight; the main thread commits the
//   oldest before it hands over one more, so memory stays flat at any archive size.
// - An entry whose spool cannot be opened (no unnamed files on the target's file system, no
//   descriptor or inode left, any failure) or cannot be named at its path (another file system,
//   any failure) is restored by the main thread as in a sequential run, at its commit, with the
//   sequential run's message should it fail there too.
//
// - A later entry, decoded early, may hold the space or the inodes that an earlier one needs at
//   its commit (its directories, its file, its bytes). When a commit fails so (rc=112, or an
//   output file that cannot be opened or named) while later entries hold spools, the threads
//   are stopped, those spools are given up, and the main thread restores that entry again and
//   every later one itself, as a sequential run does, with its message should it fail.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "archive/wq4zip_fields.h"
#include "extract/entry_outcome.h"
#include "extract/output_path.h"
#include "platform/doscalls.h"
#include "platform/startup.h"

inline constexpr int kJobsPerThread = 2;
// The largest packed data that the main thread decodes itself when nothing is in flight.
inline constexpr uint32_t kRestoredAtOnce = 4096;
inline constexpr int kMaxJobs = kMaxDecodeThreads * kJobsPerThread;

class ParallelRestore {
 public:
  ParallelRestore() = default;
  ParallelRestore(const ParallelRestore&) = delete;
  ParallelRestore& operator=(const ParallelRestore&) = delete;

  // Starts `threads` decoding threads (at most kMaxDecodeThreads), whose spools go into the write
  // root's directory, and takes over the run's end by a message (the fatal hook) until finish.
  // False, with nothing started, when fewer than two threads can be started: the caller then
  // restores one entry after another.
  [[nodiscard]] bool start(int threads);

  // Whether an entry of packed_size bytes is better restored by the caller itself, at once, as
  // a sequential run does: nothing is in flight before it, and it is so small that handing it to
  // a thread would cost more than decoding it; or the threads are stopped for good.
  [[nodiscard]] bool restore_at_once(uint32_t packed_size) const {
    return sequential_ || (handed_ == committed_ && packed_size <= kRestoredAtOnce);
  }

  // Hands over one entry to be restored: its output path, its stamps, its CRC and permission
  // bits (null for an archive without the wq4zip marker), and where its packed data lie in the
  // archive. May first commit earlier entries; kEntryRestored, or the failure of the one
  // committed that failed, which the caller reports with failed_path().
  [[nodiscard]] EntryOutcome hand_over(const char* output_path, const FILESTATUS& dates,
                                       const EntryChecks* checks, uint32_t data_offset,
                                       uint32_t packed_size);

  // Commits every entry handed over, in order, and stops the threads when the last is done or
  // one fails; kEntryRestored, or the failure, as hand_over.
  [[nodiscard]] EntryOutcome finish();

  // The output path of the entry whose failure was returned.
  [[nodiscard]] const char* failed_path() const { return failed_path_; }

  // One entry in flight. The main thread fills it and hands it over; one decoding thread takes
  // it, fills the result and marks it done; the main thread commits it. The mutex orders each
  // step.
  struct Job {
    char output_path[kOutputPathSize];
    FILESTATUS dates;
    bool checked;  // a marked archive's entry: CRC and permission bits
    EntryChecks checks;
    uint32_t data_offset;
    uint32_t packed_size;
    // The decoding thread's result.
    HFILE spool;
    bool spool_open;   // the spool is open and not yet committed or closed
    bool spool_named;  // the spool is the output file of its path, waiting for its name
    bool no_spool;     // no spool could be opened: the main thread restores the entry
    EntryOutcome outcome;
    uint32_t crc;  // of what was written
    bool done;
  };

  // A decoding thread.
  struct Worker {
    ParallelRestore* engine;
    pthread_t thread;
  };

 private:
  static void* run_worker(void* worker);
  static void on_fatal(void* engine);
  void decode(Job& job, uint8_t* work_area);
  Job& job_of(uint32_t entry) { return jobs_[entry % static_cast<uint32_t>(ring_size_)]; }
  EntryOutcome commit_next();
  EntryOutcome restore_here(Job& job);
  EntryOutcome failed(const Job& job, const EntryOutcome& outcome);
  static bool short_of_room(const EntryOutcome& outcome);
  EntryOutcome fall_back(Job& job, const EntryOutcome& outcome);
  EntryOutcome restore_in_order(Job& job, bool show);
  void stop_threads();
  void discard_uncommitted();

  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work_ = PTHREAD_COND_INITIALIZER;  // an entry was handed over, or stop
  pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;  // an entry is done
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  bool sequential_ = false;  // the threads stopped for good: the main thread restores the rest
  int threads_ = 0;
  int ring_size_ = 1;
  // Entries counted from 0 in handing-over order; entry n lives in jobs_[n % ring_size_].
  uint32_t handed_ = 0;     // handed over so far
  uint32_t taken_ = 0;      // taken by a decoding thread
  uint32_t committed_ = 0;  // committed by the main thread
  const char* failed_path_ = "";
  Job jobs_[kMaxJobs] = {};
  Worker workers_[kMaxDecodeThreads] = {};
};
