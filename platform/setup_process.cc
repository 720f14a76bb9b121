#include "platform/setup_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/drives.h"
#include "platform/host.h"

extern char** environ;

namespace {

constexpr char kTargetVariable[] = "WQ4SFX_TARGET=";
constexpr size_t kTargetVariableLength = sizeof kTargetVariable - 1;
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};
// Directories below the private directory that its removal descends into: far more than a setup
// command makes, few enough that the descriptors held open on the way stay within any limit.
constexpr int kRemoveDepth = 64;

// The process that signals are passed on to while the run waits for it; 0 when none.
volatile pid_t waited_for = 0;

// A signal another process sent (a terminal's reach the whole group already) goes on to the
// process the run waits for.
void pass_on(int signal_number, siginfo_t* info, void*) {
  const pid_t child = waited_for;
  if (child > 0 && info != nullptr && info->si_code <= 0) kill(child, signal_number);
}

// Waits for child to end, passing on signals meanwhile, and returns its status as a shell gives
// it: the exit status, or 128 + N for signal N.
int wait_passing_on(pid_t child) {
  struct sigaction before[sizeof kPassedOn / sizeof kPassedOn[0]];
  struct sigaction passing = {};
  passing.sa_sigaction = pass_on;
  passing.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&passing.sa_mask);
  waited_for = child;
  for (size_t i = 0; i < sizeof kPassedOn / sizeof kPassedOn[0]; ++i) {
    sigaction(kPassedOn[i], &passing, &before[i]);
  }
  int wait_status = 0;
  pid_t ended;
  do {
    ended = waitpid(child, &wait_status, 0);
  } while (ended < 0 && errno == EINTR);
  waited_for = 0;
  for (size_t i = 0; i < sizeof kPassedOn / sizeof kPassedOn[0]; ++i) {
    sigaction(kPassedOn[i], &before[i], nullptr);
  }
  if (ended < 0) return 127;
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

// In a new process about to become another program: the host's default for every signal the
// run ignores or passes on, and none blocked.
void reset_signals() {
  struct sigaction host_default = {};
  host_default.sa_handler = SIG_DFL;
  sigemptyset(&host_default.sa_mask);
  constexpr int kReset[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP};
  for (int signal_number : kReset) {
    sigaction(signal_number, &host_default, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor above standard error (the archive, the write root, directory handles),
// so that the command holds none of the run's files.
void close_run_descriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  struct rlimit limit = {};
  long highest = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    highest = static_cast<long>(limit.rlim_cur);
  }
  if (highest > 65536) highest = 65536;
  for (long fd = 3; fd < highest; ++fd) close(static_cast<int>(fd));
}

// The command's environment: the run's without any WQ4SFX_TARGET, then WQ4SFX_TARGET=target.
char* environment[kCommandEnvironmentSlots];
char target_variable[kTargetVariableLength + platform::kHostPathSize];

bool form_environment(const char* target) {
  const size_t length = std::strlen(target);
  if (length >= platform::kHostPathSize) return false;
  std::memcpy(target_variable, kTargetVariable, kTargetVariableLength);
  std::memcpy(target_variable + kTargetVariableLength, target, length + 1);
  size_t used = 0;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, kTargetVariable, kTargetVariableLength) == 0) continue;
    if (used + 2 >= kCommandEnvironmentSlots) return false;
    environment[used++] = *variable;
  }
  environment[used++] = target_variable;
  environment[used] = nullptr;
  return true;
}

// Removes everything in the directory open as fd; false when something stays. Only descriptors
// are held on the way down, never a listing (the table's listings are few): the directory is
// listed afresh after each subdirectory is gone, and a subdirectory that cannot be removed ends
// the removal, so it ends after at most one listing per subdirectory.
bool remove_contents(int fd, int depth) {
  bool whole = true;
  for (;;) {
    const int listing_fd = host.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* listing = listing_fd < 0 ? nullptr : host.fdopendir(listing_fd);
    if (listing == nullptr) {
      if (listing_fd >= 0) host.close(listing_fd);
      return false;
    }
    char subdirectory[NAME_MAX + 1] = "";
    while (struct dirent* entry = host.readdir(listing)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (host.unlinkat(fd, name, 0) == 0) continue;
      if (errno == EISDIR || errno == EPERM) {
        const size_t length = strnlen(name, NAME_MAX);
        std::memcpy(subdirectory, name, length);
        subdirectory[length] = '\0';
        break;
      }
      whole = false;
    }
    host.closedir(listing);
    if (subdirectory[0] == '\0') return whole;
    const int below =
        depth < kRemoveDepth
            ? host.openat(fd, subdirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0)
            : -1;
    if (below < 0) return false;
    const bool emptied = remove_contents(below, depth + 1);
    host.close(below);
    if (!emptied || host.unlinkat(fd, subdirectory, AT_REMOVEDIR) != 0) return false;
  }
}

}  // namespace

APIRET platform_run_command(const char* command, const char* dos_directory, int* status) {
  platform::ResolvedPath resolved;
  if (const APIRET rc = platform::resolve_path(dos_directory, &resolved)) return rc;
  const char* directory = resolved.host[0] != '\0' ? resolved.host : "/";
  if (!form_environment(directory)) return kErrorNotEnoughMemory;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return host_error(errno);
  if (child == 0) {
    reset_signals();
    close_run_descriptors();
    if (chdir(directory) != 0) _exit(126);
    char shell[] = "sh";
    char option[] = "-c";
    char* words[] = {shell, option, const_cast<char*>(command), nullptr};
    execve("/bin/sh", words, environment);
    _exit(127);
  }
  *status = wait_passing_on(child);
  return 0;
}

bool platform_make_private_directory(char* out, size_t size) {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  const int length = std::snprintf(out, size, "%s/wq4sfx-XXXXXX", base);
  if (length < 0 || static_cast<size_t>(length) >= size) return false;
  // mkdtemp makes the directory with mode 0700 under a name that did not exist.
  return mkdtemp(out) != nullptr;
}

APIRET platform_supervise_private_directory(const char* host_directory, bool keep) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) return 0;
  if (child < 0) {
    const APIRET rc = host_error(errno);
    (void)platform_remove_tree(host_directory);
    return rc;
  }
  const int status = wait_passing_on(child);
  if (keep) {
    std::printf("The files stay in %s.\n", host_directory);
  } else if (!platform_remove_tree(host_directory)) {
    std::fprintf(stderr, "Could not remove all of %s.\n", host_directory);
  }
  DosExit(static_cast<uint32_t>(status));
}

bool platform_remove_tree(const char* host_directory) {
  const int fd = host.open(host_directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT;
  const bool whole = remove_contents(fd, 0);
  host.close(fd);
  return whole && rmdir(host_directory) == 0;
}
