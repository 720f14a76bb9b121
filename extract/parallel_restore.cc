#include "extract/parallel_restore.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "codec/explode.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "extract/entry_loop.h"
#include "extract/file_writer.h"
#include "extract/target_directory.h"
#include "platform/spools.h"
#include "platform/startup.h"

namespace {

constexpr int kMaxWindow = kMaxDecodeThreads * kWindowPerThread;
// A decoding thread's stack: its frames are small, the decoder's state is in its work area.
constexpr size_t kThreadStackSize = 128 * 1024;

// What stopped an entry's decoding, replayed as its message when the entry is committed.
enum class Failure : uint8_t {
  kNone,
  kSpool,        // the spool could not be opened: message 3 (rc)
  kArchiveOpen,  // the thread's own archive handle: message 5 (rc)
  kSeek,         // message 4 (rc)
  kRead,         // message 1 (rc; 0: the archive ended early)
  kWrite,        // message 2 (rc; 0: the device took no more)
  kExplode,      // message 10 (the decoder's status)
};

// One entry in flight. The main thread fills it and hands it over; one decoding thread takes it,
// fills the result and marks it done; the main thread commits it. The mutex orders each step.
struct Job {
  char output_path[kOutputPathSize];
  FILESTATUS dates;
  bool checked;  // a marked archive's entry: CRC and permission bits
  EntryChecks checks;
  uint32_t data_offset;
  uint32_t packed_size;
  // The decoding thread's result.
  HFILE spool;
  bool spool_open;
  Failure failure;
  int code;
  uint32_t crc;  // of what was written
  bool done;
  // The commit's progress.
  bool named;
};

// A decoding thread's own state: its archive handle, the work area and the entry it decodes.
struct Worker {
  pthread_t thread;
  HFILE archive;
  bool archive_open;
  Job* job;
  uint32_t packed_remaining;
  const uint8_t* last_delivery;  // the decoder's input buffer as last filled, and how full
  uint16_t last_delivery_size;
  uint8_t work_area[kWorkAreaSize];
};

struct Engine {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // an entry was handed over, or stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // an entry is done
  std::atomic<bool> stopping{false};
  bool running;
  int threads;
  int window;
  // Entries counted from 0 in handing-over order; entry n lives in jobs[n % window].
  uint32_t handed;     // handed over so far
  uint32_t taken;      // taken by a decoding thread
  uint32_t committed;  // committed by the main thread
  bool committing;     // the main thread is inside the commit of entry `committed`
  bool draining;       // the fatal hook is committing what was handed over
  Job jobs[kMaxWindow];
  Worker workers[kMaxDecodeThreads];
};

Engine engine;

Job& job_of(uint32_t entry) { return engine.jobs[entry % static_cast<uint32_t>(engine.window)]; }

void fail(Job& job, Failure failure, int code) {
  if (job.failure != Failure::kNone) return;
  job.failure = failure;
  job.code = code;
}

uint16_t read_for_worker(void* worker, uint8_t* buffer, uint16_t* count) {
  Worker& w = *static_cast<Worker*>(worker);
  Job& job = *w.job;
  if (job.failure != Failure::kNone || engine.stopping.load(std::memory_order_relaxed)) return 0;
  if (w.packed_remaining == 0) return 0;
  uint16_t amount = *count;
  if (amount > w.packed_remaining) amount = static_cast<uint16_t>(w.packed_remaining);
  w.packed_remaining -= amount;
  uint16_t got = 0;
  const APIRET rc = DosRead(w.archive, buffer, amount, &got);
  if (rc != 0 || got != amount) {
    fail(job, Failure::kRead, rc);
    return 0;
  }
  w.last_delivery = buffer;
  w.last_delivery_size = got;
  return got;
}

// The worker's own archive handle: a failed read is the job's failure.
bool read_spare_for_worker(void* worker, uint8_t* buffer, uint16_t count) {
  Worker& w = *static_cast<Worker*>(worker);
  uint16_t got = 0;
  const APIRET rc = DosRead(w.archive, buffer, count, &got);
  if (rc != 0 || got != count) {
    fail(*w.job, Failure::kRead, rc);
    return false;
  }
  return true;
}

uint16_t write_for_worker(void* worker, uint8_t* buffer, uint16_t* count) {
  Worker& w = *static_cast<Worker*>(worker);
  Job& job = *w.job;
  // After a failure nothing more is written: the file keeps what a sequential run would.
  if (job.failure != Failure::kNone || engine.stopping.load(std::memory_order_relaxed)) return 0;
  uint16_t written = 0;
  const APIRET rc = DosWrite(job.spool, buffer, *count, &written);
  if (rc != 0 || written != *count) {
    fail(job, Failure::kWrite, rc);
    return written;
  }
  if (job.checked) job.crc = crc32_update(job.crc, buffer, written);
  return written;
}

// Decodes one entry into a new spool, recording its first failure.
void decode(Worker& w, Job& job) {
  APIRET rc = platform_open_spool(&job.spool);
  if (rc != 0) {
    fail(job, Failure::kSpool, rc);
    return;
  }
  job.spool_open = true;
  if (!w.archive_open) {
    uint16_t action = 0;
    rc = DosOpen(run_state.archive_path, &w.archive, &action, 0, 0, kOpenIfExists,
                 kFailOnError | kShareDenyNone | kAccessReadOnly | kLocalitySequential, 0);
    if (rc != 0) {
      fail(job, Failure::kArchiveOpen, rc);
      return;
    }
    w.archive_open = true;
  }
  uint32_t at = 0;
  rc = DosChgFilePtr(w.archive, static_cast<int32_t>(job.data_offset), kSeekFromStart, &at);
  if (rc != 0) {
    fail(job, Failure::kSeek, rc);
    return;
  }
  w.packed_remaining = job.packed_size;
  w.last_delivery = nullptr;
  w.last_delivery_size = 0;
  uint16_t last_used = 0;
  const ExplodeStatus status =
      explode(read_for_worker, write_for_worker, &w, w.work_area, &last_used);
  if (status != ExplodeStatus::kOk && status != ExplodeStatus::kShortHeader) {
    fail(job, Failure::kExplode, static_cast<int>(status));
  }
  // An end code before the packed data is used up, with anything but zeros after it: damage.
  if (status == ExplodeStatus::kOk && job.failure == Failure::kNone &&
      !spare_bytes_are_zero(w.last_delivery, w.last_delivery_size, last_used, &w.packed_remaining,
                            read_spare_for_worker, &w)) {
    fail(job, Failure::kExplode, static_cast<int>(ExplodeStatus::kBadData));
  }
  // What was gathered goes out, also after a failure, as a sequential run's exit writes it.
  rc = DosBufReset(job.spool);
  if (rc != 0) fail(job, Failure::kWrite, rc);
}

void* run_worker(void* argument) {
  Worker& w = *static_cast<Worker*>(argument);
  pthread_mutex_lock(&engine.lock);
  for (;;) {
    while (!engine.stopping.load(std::memory_order_relaxed) && engine.taken == engine.handed) {
      pthread_cond_wait(&engine.work, &engine.lock);
    }
    if (engine.stopping.load(std::memory_order_relaxed)) break;
    Job& job = job_of(engine.taken++);
    pthread_mutex_unlock(&engine.lock);
    w.job = &job;
    decode(w, job);
    pthread_mutex_lock(&engine.lock);
    job.done = true;
    pthread_cond_signal(&engine.done);
  }
  pthread_mutex_unlock(&engine.lock);
  if (w.archive_open) (void)DosClose(w.archive);
  w.archive_open = false;
  return nullptr;
}

// Stops and joins every decoding thread.
void stop_threads() {
  if (!engine.running) return;
  pthread_mutex_lock(&engine.lock);
  engine.stopping.store(true, std::memory_order_relaxed);
  pthread_cond_broadcast(&engine.work);
  pthread_mutex_unlock(&engine.lock);
  for (int i = 0; i < engine.threads; ++i) pthread_join(engine.workers[i].thread, nullptr);
  engine.running = false;
}

// Closes the spools of the entries not yet named, after the threads are stopped: being unnamed,
// they are gone with their handles.
void discard_uncommitted() {
  for (uint32_t entry = engine.committed; entry < engine.handed; ++entry) {
    Job& job = job_of(entry);
    if (job.spool_open && !job.named) (void)DosClose(job.spool);
    job.spool_open = false;
  }
}

void on_fatal();

// A commit of an entry that has to be restored by the main thread after all: the sequential
// file writer, from the entry's packed data, and back to where the main thread's walk stands.
void restore_here(Job& job) {
  const uint32_t walk = checked_seek(run_state.archive, 0, kSeekFromCurrent);
  checked_seek(run_state.archive, static_cast<int32_t>(job.data_offset), kSeekFromStart);
  (void)extract_entry(job.output_path, job.packed_size, &job.dates,
                      job.checked ? &job.checks : nullptr);
  checked_seek(run_state.archive, static_cast<int32_t>(walk), kSeekFromStart);
}

// Commits the oldest entry in flight, waiting for its decoding thread first.
void commit_next() {
  Job& job = job_of(engine.committed);
  pthread_mutex_lock(&engine.lock);
  while (!job.done) pthread_cond_wait(&engine.done, &engine.lock);
  pthread_mutex_unlock(&engine.lock);

  engine.committing = true;
  print_exploding_line(job.output_path);
  if (run_state.options & OPT_DIRS) make_directories(job.output_path);
  bool here = job.failure == Failure::kSpool && job.code == kErrorNotSupported;
  if (job.failure == Failure::kSpool && !here) {
    fatal_message(kMsgOpenOutputError, job.code, job.output_path);
  }
  if (!here) {
    uint16_t action = 0;
    const APIRET rc = platform_name_spool(job.spool, job.output_path, &action);
    if (rc == kErrorNotSameDevice) {
      (void)DosClose(job.spool);
      job.spool_open = false;
      here = true;
    } else if (rc != 0) {
      fatal_message(kMsgOpenOutputError, static_cast<int>(rc), job.output_path);
    } else {
      job.named = true;
    }
  }
  if (here) {
    restore_here(job);
  } else {
    switch (job.failure) {
      case Failure::kNone:
      case Failure::kSpool:
        break;
      case Failure::kArchiveOpen:
        fatal_message(kMsgOpenArchiveError, job.code, run_state.archive_path);
      case Failure::kSeek:
        fatal_message(kMsgSeekError, job.code);
      case Failure::kRead:
        fatal_message(kMsgReadError, job.code);
      case Failure::kWrite:
        fatal_message(kMsgWriteError, job.code);
      case Failure::kExplode:
        fatal_message(kMsgExplodeError, job.code, job.output_path);
    }
    APIRET rc = 0;
    if (job.checked) {
      if (job.crc != job.checks.crc) fatal_message(kMsgCrcError, job.output_path);
      rc = DosSetFilePermissions(job.spool, job.checks.permission_bits);
      if (rc != 0) fatal_message(kMsgSetPermissionsError, static_cast<int>(rc), job.output_path);
    }
    rc = DosSetFileInfo(job.spool, kFileInfoLevelStandard, &job.dates, kFileStatusSize);
    if (rc != 0) fatal_message(kMsgSetDateError, static_cast<int>(rc));
    // The file gets its name only now, whole and stamped.
    job.spool_open = false;
    rc = DosClose(job.spool);
    if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), job.output_path);
  }
  engine.committing = false;
  ++engine.committed;
}

// Runs before every message that ends the run while the engine is running.
void on_fatal() {
  if (!engine.committing && !engine.draining) {
    // The main thread's own failure: in a sequential run every entry handed over before it
    // would have been restored first. A commit that fails meanwhile comes back here.
    engine.draining = true;
    set_fatal_hook(on_fatal);
    while (engine.committed < engine.handed) commit_next();
    set_fatal_hook(nullptr);
  }
  stop_threads();
  discard_uncommitted();
}

}  // namespace

bool start_parallel_restore(int threads) {
  if (threads > kMaxDecodeThreads) threads = kMaxDecodeThreads;
  if (threads < 2) return false;
  engine.stopping.store(false, std::memory_order_relaxed);
  engine.handed = engine.taken = engine.committed = 0;
  engine.committing = engine.draining = false;
  engine.window = threads * kWindowPerThread;
  engine.threads = 0;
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
    Worker& w = engine.workers[i];
    w.archive_open = false;
    w.job = nullptr;
    if (pthread_create(&w.thread, &attributes, run_worker, &w) != 0) break;
    ++engine.threads;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  engine.running = engine.threads > 0;
  if (engine.threads < 2) {
    stop_threads();
    return false;
  }
  set_fatal_hook(on_fatal);
  return true;
}

void restore_in_parallel(const char* output_path, const FILESTATUS& dates,
                         const EntryChecks* checks, uint32_t data_offset, uint32_t packed_size) {
  if (engine.handed - engine.committed == static_cast<uint32_t>(engine.window)) commit_next();
  Job& job = job_of(engine.handed);
  std::memcpy(job.output_path, output_path, sizeof job.output_path);
  job.output_path[sizeof job.output_path - 1] = '\0';
  job.dates = dates;
  job.checked = checks != nullptr;
  if (checks != nullptr) job.checks = *checks;
  job.crc = kCrc32Start;
  job.data_offset = data_offset;
  job.packed_size = packed_size;
  job.spool_open = false;
  job.failure = Failure::kNone;
  job.code = 0;
  job.done = false;
  job.named = false;
  pthread_mutex_lock(&engine.lock);
  ++engine.handed;
  pthread_cond_signal(&engine.work);
  pthread_mutex_unlock(&engine.lock);
  // Entries already done are committed at once, so the lines keep pace with the work.
  for (;;) {
    if (engine.committed == engine.handed) break;
    pthread_mutex_lock(&engine.lock);
    const bool ready = job_of(engine.committed).done;
    pthread_mutex_unlock(&engine.lock);
    if (!ready) break;
    commit_next();
  }
}

void finish_parallel_restore() {
  while (engine.committed < engine.handed) commit_next();
  set_fatal_hook(nullptr);
  stop_threads();
}
