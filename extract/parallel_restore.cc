#include "extract/parallel_restore.h"

#include <signal.h>

#include <cstring>

#include "core/fatal.h"
#include "core/run_state.h"
#include "extract/file_commit.h"
#include "extract/file_writer.h"
#include "extract/packed_feed.h"
#include "extract/target_directory.h"
#include "platform/error_numbers.h"
#include "platform/spools.h"

namespace {

// A decoding thread's stack: its frames and the decoder's work area.
constexpr size_t kThreadStackSize = 128 * 1024;
static_assert(kWorkAreaSize < kThreadStackSize / 2, "the work area fits on a thread's stack");

// The entry's packed data, read through the run's own archive handle at the job's offsets: the
// file the run opened, whatever has happened to its name since.
bool read_for_job(void* job, uint32_t position, uint8_t* buffer, uint16_t count, int* code) {
  const ParallelRestore::Job& j = *static_cast<const ParallelRestore::Job*>(job);
  uint16_t got = 0;
  const APIRET rc = DosReadAt(run_state.archive, j.data_offset + position, buffer, count, &got);
  *code = rc;
  return rc == 0 && got == count;
}

bool write_spool(void* spool, const uint8_t* buffer, uint16_t count, int* code) {
  uint16_t written = 0;
  const APIRET rc = DosWrite(*static_cast<HFILE*>(spool), buffer, count, &written);
  *code = rc;
  return rc == 0 && written == count;
}

}  // namespace

// Decodes one entry into a new spool, recording its first failure.
// A spool that cannot be opened, for whatever reason (no unnamed files there, no descriptor or
// inode left), leaves the entry to the main thread, which restores it as a sequential run would.
void ParallelRestore::decode(Job& job, uint8_t* work_area) {
  APIRET rc = platform_open_spool(&job.spool);
  if (rc != 0) {
    job.no_spool = true;
    return;
  }
  job.spool_open = true;
  PackedFeed feed =
      packed_feed(read_for_job, &job, write_spool, &job.spool, job.packed_size, job.checked);
  feed.stop = &stopping_;
  decode_packed(&feed, work_area);
  job.outcome = feed.outcome;
  job.crc = feed.crc;
  if (job.outcome.fault != EntryFault::kNone) return;
  // What was gathered goes out here, so that its failure is this entry's.
  rc = DosBufReset(job.spool);
  if (rc != 0) note_fault(&job.outcome, EntryFault::kWrite, rc);
}

void* ParallelRestore::run_worker(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  ParallelRestore& engine = *w.engine;
  uint8_t work_area[kWorkAreaSize];
  pthread_mutex_lock(&engine.lock_);
  for (;;) {
    while (!engine.stopping_.load(std::memory_order_relaxed) && engine.taken_ == engine.handed_) {
      pthread_cond_wait(&engine.work_, &engine.lock_);
    }
    if (engine.stopping_.load(std::memory_order_relaxed)) break;
    Job& job = engine.job_of(engine.taken_++);
    pthread_mutex_unlock(&engine.lock_);
    engine.decode(job, work_area);
    pthread_mutex_lock(&engine.lock_);
    job.done = true;
    pthread_cond_signal(&engine.done_);
  }
  pthread_mutex_unlock(&engine.lock_);
  return nullptr;
}

// Stops and joins every decoding thread.
void ParallelRestore::stop_threads() {
  if (!running_) return;
  pthread_mutex_lock(&lock_);
  stopping_.store(true, std::memory_order_relaxed);
  pthread_cond_broadcast(&work_);
  pthread_mutex_unlock(&lock_);
  for (int i = 0; i < threads_; ++i) pthread_join(workers_[i].thread, nullptr);
  running_ = false;
}

// Closes the spools of the entries not committed, after the threads are stopped: being unnamed,
// they are gone with their handles.
void ParallelRestore::discard_uncommitted() {
  for (uint32_t entry = committed_; entry < handed_; ++entry) {
    Job& job = job_of(entry);
    if (job.spool_open && job.spool_named) {
      platform_discard_output(job.spool);
    } else if (job.spool_open) {
      (void)DosClose(job.spool);
    }
    job.spool_open = false;
  }
}

// Runs before every message that ends the run while the engine is running: nothing more is
// decoded, and no file of an entry not committed is named.
void ParallelRestore::on_fatal(void* engine) {
  ParallelRestore& self = *static_cast<ParallelRestore*>(engine);
  self.stop_threads();
  self.discard_uncommitted();
}

// The end of the restore at a failed entry: the threads stopped, the spools of that entry and
// of every later one discarded, the engine no longer in charge of the run's end.
EntryOutcome ParallelRestore::failed(const Job& job, const EntryOutcome& outcome) {
  set_fatal_hook(nullptr, nullptr);
  stop_threads();
  discard_uncommitted();
  failed_path_ = job.output_path;
  return outcome;
}

// A commit of an entry that has to be restored by the main thread after all: the sequential
// file writer, from the entry's packed data read at their offsets, so that the walk's position
// stays where it is.
EntryOutcome ParallelRestore::restore_here(Job& job) {
  return write_entry_file_from(read_for_job, &job, job.output_path, job.packed_size, job.dates,
                               job.checked ? &job.checks : nullptr);
}

// Commits the oldest entry in flight, waiting for its decoding thread first.
EntryOutcome ParallelRestore::commit_next() {
  Job& job = job_of(committed_);
  pthread_mutex_lock(&lock_);
  while (!job.done) pthread_cond_wait(&done_, &lock_);
  pthread_mutex_unlock(&lock_);

  print_exploding_line(job.output_path);
  if (run_state.options & OPT_DIRS) make_directories(job.output_path);
  bool here = job.no_spool;
  if (!here) {
    // The naming checks the path as the open of an output file would, so its failure comes
    // before any failure of the decode, as in a sequential run. A spool that cannot be named
    // (another file system, a link or a directory at the path, ...) leaves the entry to the
    // main thread too, whose open then gives the sequential run's message.
    uint16_t action = 0;
    if (platform_name_spool(job.spool, job.output_path, &action) == 0) {
      job.spool_named = true;
    } else {
      (void)DosClose(job.spool);
      job.spool_open = false;
      here = true;
    }
  }
  EntryOutcome outcome = kEntryRestored;
  if (here) {
    outcome = restore_here(job);
  } else if (job.outcome.fault != EntryFault::kNone) {
    outcome = job.outcome;
  } else {
    job.spool_open = false;
    outcome = commit_output(job.spool, job.crc, job.checked ? &job.checks : nullptr, job.dates);
  }
  if (outcome.fault != EntryFault::kNone) {
    if (!short_of_room(outcome)) return failed(job, outcome);
    return fall_back(job, outcome);
  }
  ++committed_;
  return kEntryRestored;
}

// Whether a failure may come from the room that later entries' spools hold: the disk or its
// inodes full, or an output file that could not be opened or named (its directory, made just
// before, may be missing for want of an inode).
bool ParallelRestore::short_of_room(const EntryOutcome& outcome) {
  return outcome.code == kErrorDiskFull || outcome.fault == EntryFault::kOpenOutput;
}

// The failed entry and every later one in flight restored by the main thread, in order, after
// the threads are stopped and the later entries' spools are given up; from here on the run goes
// on as a sequential run. When no later entry held a spool, the failure is the entry's own.
EntryOutcome ParallelRestore::fall_back(Job& job, const EntryOutcome& outcome) {
  stop_threads();
  bool held = false;
  for (uint32_t entry = committed_ + 1; entry < handed_; ++entry) {
    if (job_of(entry).spool_open) held = true;
  }
  if (!held) return failed(job, outcome);
  discard_uncommitted();
  set_fatal_hook(nullptr, nullptr);
  sequential_ = true;
  EntryOutcome again = restore_in_order(job, false);
  while (again.fault == EntryFault::kNone && committed_ < handed_) {
    again = restore_in_order(job_of(committed_), true);
  }
  return again;
}

// Restores one entry on the main thread as a sequential run does, its line first when show.
EntryOutcome ParallelRestore::restore_in_order(Job& job, bool show) {
  if (show) print_exploding_line(job.output_path);
  if (run_state.options & OPT_DIRS) make_directories(job.output_path);
  const EntryOutcome outcome = restore_here(job);
  if (outcome.fault != EntryFault::kNone) {
    failed_path_ = job.output_path;
    return outcome;
  }
  ++committed_;
  return kEntryRestored;
}

bool ParallelRestore::start(int threads) {
  if (threads > kMaxDecodeThreads) threads = kMaxDecodeThreads;
  if (threads < 2) return false;
  stopping_.store(false, std::memory_order_relaxed);
  handed_ = taken_ = committed_ = 0;
  ring_size_ = threads * kJobsPerThread;
  threads_ = 0;
  sequential_ = false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStackSize);
  // The decoding threads start with every signal blocked, so a signal sent to the process is
  // the main thread's: it holds signals back while a file is on its way to its name
  // (platform/output_files.h), and a thread that took the signal meanwhile would end the run
  // with a temporary name left behind.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  for (int i = 0; i < threads; ++i) {
    Worker& w = workers_[i];
    w.engine = this;
    if (pthread_create(&w.thread, &attributes, run_worker, &w) != 0) break;
    ++threads_;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  running_ = threads_ > 0;
  if (threads_ < 2) {
    stop_threads();
    return false;
  }
  set_fatal_hook(on_fatal, this);
  return true;
}

EntryOutcome ParallelRestore::hand_over(const char* output_path, const FILESTATUS& dates,
                                        const EntryChecks* checks, uint32_t data_offset,
                                        uint32_t packed_size) {
  if (handed_ - committed_ == static_cast<uint32_t>(ring_size_)) {
    const EntryOutcome outcome = commit_next();
    if (outcome.fault != EntryFault::kNone) return outcome;
  }
  Job& job = job_of(handed_);
  std::memcpy(job.output_path, output_path, sizeof job.output_path);
  job.output_path[sizeof job.output_path - 1] = '\0';
  job.dates = dates;
  job.checked = checks != nullptr;
  if (checks != nullptr) job.checks = *checks;
  job.crc = kCrc32Start;
  job.data_offset = data_offset;
  job.packed_size = packed_size;
  job.spool_open = false;
  job.spool_named = false;
  job.no_spool = false;
  job.outcome = kEntryRestored;
  job.done = false;
  if (sequential_) {
    ++handed_;
    return restore_in_order(job, true);
  }
  pthread_mutex_lock(&lock_);
  ++handed_;
  pthread_cond_signal(&work_);
  pthread_mutex_unlock(&lock_);
  // Entries already done are committed at once, so the lines keep pace with the work.
  for (;;) {
    if (committed_ == handed_) break;
    pthread_mutex_lock(&lock_);
    const bool ready = job_of(committed_).done;
    pthread_mutex_unlock(&lock_);
    if (!ready) break;
    const EntryOutcome outcome = commit_next();
    if (outcome.fault != EntryFault::kNone) return outcome;
  }
  return kEntryRestored;
}

EntryOutcome ParallelRestore::finish() {
  while (committed_ < handed_) {
    const EntryOutcome outcome = commit_next();
    if (outcome.fault != EntryFault::kNone) return outcome;
  }
  set_fatal_hook(nullptr, nullptr);
  stop_threads();
  return kEntryRestored;
}
