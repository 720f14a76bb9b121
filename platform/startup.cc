// Start-up on POSIX: the drive table from WQ4SFX_DRIVES, the current directories, the own path.
//
// WQ4SFX_DRIVES notes:
// - Entries `LETTER=HOSTDIR` separated by ';' change the default table (C: mapped to /) from
//   left to right: a letter in either case, `X=DIR` maps X: (again: the last entry wins), `X=`
//   unmaps X:. Empty entries are skipped, so a trailing ';' does no harm.
// - HOSTDIR is taken verbatim (spaces included, relative to the working directory when it is not
//   absolute) and kept in canonical form. A host directory whose name holds ';' cannot be named.
// - A refused table leaves no drive mapped, so an in-process caller that carries on regardless
//   finds nothing to write to.
#include "platform/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/drives.h"
#include "platform/host.h"
#include "platform/host_limits.h"

namespace {

using platform::DriveTableProblem;
using platform::DriveTableResult;

constexpr char kDrivesVariable[] = "WQ4SFX_DRIVES";
constexpr char kThreadsVariable[] = "WQ4SFX_THREADS";

int decode_threads = 1;

// WQ4SFX_THREADS as a number from 1 up (larger than kMaxDecodeThreads: that many); otherwise,
// and when it is not set, the processors the process may run on, at most kMaxDecodeThreads. Either
// is bounded by those processors and by the descriptors the process may still open.
int threads_from(const char* text) {
  const int processors = platform::usable_processors();
  int wanted = processors > kMaxDecodeThreads ? kMaxDecodeThreads : processors;
  if (text != nullptr && text[0] >= '0' && text[0] <= '9') {
    long value = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && value <= kMaxDecodeThreads) value = value * 10 + (*p++ - '0');
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0' && value >= 1) {
      wanted = value > kMaxDecodeThreads ? kMaxDecodeThreads : static_cast<int>(value);
    }
  }
  if (wanted == 1) return 1;
  return platform::bound_threads(wanted, processors, platform::descriptors_left());
}
// What stands for the running executable when start-up is given no own path.
constexpr char kSelfExecutable[] = "/proc/self/exe";
constexpr char kNullDevice[] = "/dev/null";

void report_drive_table(DriveTableResult result, const DriveTableProblem& problem) {
  const int length =
      problem.entry_length > INT_MAX ? INT_MAX : static_cast<int>(problem.entry_length);
  const char* entry = problem.entry;
  switch (result) {
    case DriveTableResult::kOk:
      return;
    case DriveTableResult::kMalformedEntry:
      fprintf(stderr, "wq4sfx: %s: malformed entry \"%.*s\" (expected LETTER=HOSTDIR)\n",
              kDrivesVariable, length, entry);
      return;
    case DriveTableResult::kNoSuchDirectory:
      fprintf(stderr, "wq4sfx: %s: \"%.*s\": no such host directory\n", kDrivesVariable, length,
              entry);
      return;
    case DriveTableResult::kNotADirectory:
      fprintf(stderr, "wq4sfx: %s: \"%.*s\": not a directory\n", kDrivesVariable, length, entry);
      return;
    case DriveTableResult::kNameTooLong:
      fprintf(stderr, "wq4sfx: %s: \"%.*s\": host directory name too long\n", kDrivesVariable,
              length, entry);
      return;
    case DriveTableResult::kUnusable:
      fprintf(stderr, "wq4sfx: %s: \"%.*s\": %s\n", kDrivesVariable, length, entry,
              strerror(problem.error_number));
      return;
  }
}

// Records the own file: canonical when the host can say, as given otherwise; named by its DOS
// form when a drive holds it and that form fits kDosPathSize, else by its host path.
void record_own_path(const char* own_host_path) {
  const char* source = own_host_path == nullptr ? kSelfExecutable : own_host_path;
  char canonical[platform::kHostPathSize];
  const char* host_path = host.realpath(source, canonical);
  if (host_path == nullptr) host_path = own_host_path == nullptr ? "" : own_host_path;
  char dos_form[kDosPathSize];
  const bool on_drive =
      host_path[0] == '/' && platform::dos_form_of_host_path(host_path, dos_form, sizeof dos_form);
  // Too long for either buffer: the own path stays unknown (empty), and opening it fails.
  (void)platform::set_own_path(host_path, on_drive ? dos_form : host_path);
}

// The buffer of standard output, written out at each line end.
char output_line_buffer[BUFSIZ];

// What the process must hold before the run opens any file: descriptors 0, 1 and 2 open (a closed
// one is opened on /dev/null, so that no output file takes its number and receives the banner),
// SIGPIPE ignored (a reader of the output that goes away must not stop a restore; the failed
// lines are ignored), SIGXFSZ ignored (a file-size limit is then a failed write, error 112), and
// standard output written out line by line, so that what was printed survives any end.
void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st;
    if (host.fstat(fd, &st) == 0 || errno != EBADF) continue;
    // Every lower number is open, so the lowest free number, which open takes, is fd itself.
    const int opened = host.open(kNullDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (opened >= 0 && opened != fd) host.close(opened);
  }
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  setvbuf(stdout, output_line_buffer, _IOLBF, sizeof output_line_buffer);
}

}  // namespace

int platform_configure(const char* drive_table, const char* own_host_path) {
  record_creation_mask();
  platform::reset_drives();
  platform::map_drive(platform::kDriveC, "/");
  if (drive_table != nullptr) {
    DriveTableProblem problem;
    const DriveTableResult result = platform::apply_drive_table(drive_table, &problem);
    if (result != DriveTableResult::kOk) {
      report_drive_table(result, problem);
      platform::reset_drives();
      return 2;
    }
  }
  char cwd[platform::kHostPathSize];
  const char* where = host.getcwd(cwd, sizeof cwd);
  // Linux may answer "(unreachable)/..." for a directory outside this process's root. Either way,
  // and for a deleted or unreadable directory, the current directories are unknown.
  if (where != nullptr && where[0] != '/') where = nullptr;
  platform::set_start_directories(where);
  record_own_path(own_host_path);
  decode_threads = threads_from(getenv(kThreadsVariable));
  return 0;
}

int platform_decode_threads() { return decode_threads; }

void platform_set_decode_threads(int threads) {
  decode_threads = threads < 1 ? 1 : threads > kMaxDecodeThreads ? kMaxDecodeThreads : threads;
}

int platform_start(const char* own_host_path) {
  prepare_process();
  return platform_configure(getenv(kDrivesVariable), own_host_path);
}

int platform_start_with_drives(const char* drive_table, const char* own_host_path) {
  prepare_process();
  return platform_configure(drive_table, own_host_path);
}

bool platform_is_host_path_word(const char* word) {
  return word[0] == '/' && strchr(word + 1, '/') != nullptr;
}

bool platform_drive_form_of_host_path(const char* word, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  char path[platform::kHostPathSize];
  size_t length = strlen(word);
  if (word[0] != '/' || length + 1 > sizeof path) return false;
  memcpy(path, word, length + 1);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';

  // The deepest part that exists, resolved: every prefix ending before a '/' is tried, longest
  // first, down to "/" itself.
  char resolved[platform::kHostPathSize];
  size_t existing = length;
  for (;;) {
    const char saved = path[existing];
    path[existing] = '\0';
    const char* real = host.realpath(existing == 0 ? "/" : path, resolved);
    path[existing] = saved;
    if (real != nullptr) break;
    if (existing == 0) return false;
    do {
      --existing;
    } while (existing > 0 && path[existing] != '/');
  }
  // resolved, then the rest as written (it begins with '/' or is empty); "/" adds no text.
  const size_t resolved_length = strcmp(resolved, "/") == 0 ? 0 : strlen(resolved);
  const size_t rest_length = length - existing;
  char whole[platform::kHostPathSize];
  if (resolved_length + rest_length + 1 > sizeof whole) return false;
  memcpy(whole, resolved, resolved_length);
  memcpy(whole + resolved_length, path + existing, rest_length + 1);
  if (whole[0] == '\0') memcpy(whole, "/", 2);
  if (!platform::dos_form_of_host_path(whole, out, size)) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

const char* platform_own_path() { return platform::own_path_text(); }
