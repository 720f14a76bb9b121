// Output files written unnamed and named when complete.
#include "platform/output_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/host.h"

namespace platform {
namespace {

// ".wq4sfx-", a process number, '-', a counter, and the NUL.
constexpr size_t kTemporaryNameSize = 48;
// "/proc/self/fd/" and a descriptor number, and the NUL.
constexpr size_t kProcPathSize = 32;
// Temporary names tried before giving up, should others of that name keep turning up.
constexpr int kTemporaryAttempts = 100;
constexpr mode_t kFileMode = 0666;
// The permission bits that a replaced file passes on: no set-user-ID, set-group-ID or sticky.
constexpr mode_t kKeptBits = 0777;

struct PendingOutput {
  bool used;                           // the slot holds a waiting file
  bool unnamed;                        // opened with O_TMPFILE; else it stands at temporary
  int fd;                              // the file
  int directory;                       // O_PATH descriptor of the directory that gets the name
  uint32_t order;                      // when it was opened, for naming in that order
  char name[kNameSize];                // its name, spelled as the directory has it
  char temporary[kTemporaryNameSize];  // the temporary name it stands at, when it has one
  // Set while the file stands at `temporary` in `directory`, cleared before that name is gone:
  // what the signal handler removes. Set and cleared only while signals wait, and only after
  // (before) directory and temporary hold that name.
  std::atomic<bool> temporary_stands;
};

// The table is shared by every thread that restores files; each slot is one thread's at a time,
// and the lock guards only the taking and giving back of slots.
PendingOutput pending[kMaxPendingOutputs];
pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t opened_count = 0;                 // orders handed out, under the lock
std::atomic<uint32_t> temporary_count{0};  // temporary names formed

struct Locked {
  Locked() { pthread_mutex_lock(&pending_lock); }
  ~Locked() { pthread_mutex_unlock(&pending_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The signals whose default is to end the run, after which no temporary name may stay.
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> cleanup_installed{false};

// Removes every temporary name of the run, then ends it by the signal's own default action.
// Only async-signal-safe calls: unlinkat, sigaction, raise.
void remove_temporary_names(int signal_number) {
  for (PendingOutput& slot : pending) {
    if (slot.temporary_stands.load()) host.unlinkat(slot.directory, slot.temporary, 0);
  }
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal_number, &standard, nullptr);
  // Blocked while the handler runs; delivered, with its default action, as it returns.
  raise(signal_number);
}

// Takes SIGINT, SIGTERM and SIGHUP before the first temporary name stands, once for the run; a
// signal that the process was started ignoring stays ignored.
void install_cleanup() {
  if (cleanup_installed.exchange(true)) return;
  for (int signal_number : kCleanedSignals) {
    struct sigaction before = {};
    if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction cleanup = {};
    cleanup.sa_handler = remove_temporary_names;
    sigfillset(&cleanup.sa_mask);
    sigaction(signal_number, &cleanup, nullptr);
  }
}

PendingOutput* slot_of(int fd) {
  Locked locked;
  for (PendingOutput& slot : pending) {
    if (slot.used && slot.fd == fd) return &slot;
  }
  return nullptr;
}

// A name that no other file of this process has had.
void form_temporary_name(char (&out)[kTemporaryNameSize]) {
  snprintf(out, sizeof out, ".wq4sfx-%ld-%u", static_cast<long>(host.getpid()),
           temporary_count.fetch_add(1));
}

int open_resumed_at(int dir, const char* path, int flags, mode_t mode) {
  return resumed([&] { return host.openat(dir, path, flags, mode); });
}

// Links the unnamed file in at `to`; -1 with errno when that fails. Through /proc when it is
// mounted (any user may), else by the descriptor itself (which needs the host's permission).
int link_unnamed(const PendingOutput& slot, const char* to) {
  char proc_path[kProcPathSize];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", slot.fd);
  if (host.linkat(AT_FDCWD, proc_path, slot.directory, to, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return host.linkat(slot.fd, "", slot.directory, to, AT_EMPTY_PATH);
}

// While a file stands at a temporary name on its way to its own, signals wait: an interrupted run
// (SIGINT, SIGTERM, SIGHUP, ...) ends just after the rename, and leaves no temporary name behind.
// Only a signal that cannot wait (SIGKILL) can fall between the two steps.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Puts the file at its name; 0 or a host error number. A temporary name it was given here or
// before is gone afterwards either way.
APIRET put_in_place(PendingOutput& slot) {
  if (slot.unnamed) {
    // Nothing stands at the name: the link is the whole step, and it can replace nothing that
    // appeared meanwhile.
    if (link_unnamed(slot, slot.name) == 0) return 0;
    if (errno != EEXIST) return host_error(errno);
  }
  SignalsHeld held;
  install_cleanup();
  for (int attempt = 0; slot.unnamed; ++attempt) {
    form_temporary_name(slot.temporary);
    if (link_unnamed(slot, slot.temporary) == 0) {
      slot.temporary_stands = true;
      break;
    }
    if (errno != EEXIST || attempt + 1 == kTemporaryAttempts) return host_error(errno);
  }
  if (host.renameat(slot.directory, slot.temporary, slot.directory, slot.name) != 0) {
    const int error_number = errno;
    host.unlinkat(slot.directory, slot.temporary, 0);
    slot.temporary_stands = false;
    return host_error(error_number);
  }
  slot.temporary_stands = false;
  return 0;
}

void release(PendingOutput& slot) {
  host.close(slot.fd);
  host.close(slot.directory);
  Locked locked;
  slot.used = false;
}

}  // namespace

APIRET open_pending_output(PlacedName* placed, int* fd) {
  PendingOutput* slot = nullptr;
  {
    Locked locked;
    for (PendingOutput& candidate : pending) {
      if (!candidate.used) {
        slot = &candidate;
        slot->used = true;  // taken; its fd stays -1 until the file is open
        slot->fd = -1;
        slot->order = opened_count++;
        break;
      }
    }
  }
  if (slot == nullptr) {
    host.close(placed->directory);
    return kErrorTooManyOpenFiles;
  }
  slot->temporary[0] = '\0';
  slot->unnamed = true;
  slot->directory = placed->directory;
  int file = open_resumed_at(placed->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kFileMode);
  if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No O_TMPFILE here (an older kernel reads it as O_DIRECTORY: EISDIR): the file stands at a
    // temporary name until it is named, recorded for the signal handler as it is created.
    slot->unnamed = false;
    SignalsHeld held;
    install_cleanup();
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      form_temporary_name(slot->temporary);
      file = open_resumed_at(placed->directory, slot->temporary,
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
      if (file >= 0) slot->temporary_stands = true;
      if (file >= 0 || errno != EEXIST) break;
    }
  }
  if (file < 0) {
    const int error_number = errno;
    host.close(placed->directory);
    Locked locked;
    slot->used = false;
    return host_error(error_number);
  }
  memcpy(slot->name, placed->name, sizeof slot->name);
  {
    Locked locked;
    slot->fd = file;
  }
  if (placed->exists && S_ISREG(placed->st.st_mode) &&
      host.fchmod(file, placed->st.st_mode & kKeptBits) != 0) {
    const int error_number = errno;
    discard_output(file);
    return host_error(error_number);
  }
  *fd = file;
  return 0;
}

APIRET adopt_pending_output(PlacedName* placed, int fd) {
  if (placed->exists && S_ISREG(placed->st.st_mode) &&
      host.fchmod(fd, placed->st.st_mode & kKeptBits) != 0) {
    return host_error(errno);
  }
  Locked locked;
  for (PendingOutput& slot : pending) {
    if (slot.used) continue;
    slot.used = true;
    slot.unnamed = true;
    slot.temporary[0] = '\0';
    slot.fd = fd;
    slot.directory = placed->directory;
    slot.order = opened_count++;
    memcpy(slot.name, placed->name, sizeof slot.name);
    return 0;
  }
  return kErrorTooManyOpenFiles;
}

bool is_pending_output(int fd) { return slot_of(fd) != nullptr; }

APIRET name_output(int fd) {
  PendingOutput* slot = slot_of(fd);
  if (slot == nullptr) return kErrorInvalidHandle;
  const APIRET rc = put_in_place(*slot);
  release(*slot);
  return rc;
}

void discard_output(int fd) {
  PendingOutput* slot = slot_of(fd);
  if (slot == nullptr) return;
  if (!slot->unnamed) {
    SignalsHeld held;
    host.unlinkat(slot->directory, slot->temporary, 0);
    slot->temporary_stands = false;
  }
  release(*slot);
}

void name_every_output() {
  for (;;) {
    int first = -1;
    {
      Locked locked;
      uint32_t first_order = 0;
      for (const PendingOutput& slot : pending) {
        if (slot.used && slot.fd >= 0 && (first < 0 || slot.order < first_order)) {
          first = slot.fd;
          first_order = slot.order;
        }
      }
    }
    if (first < 0) return;
    (void)name_output(first);
  }
}

}  // namespace platform
