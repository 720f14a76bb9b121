#include "packer/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "packer/archive_walk.h"
#include "packer/byte_source.h"
#include "packer/printable_text.h"

namespace packer {

namespace {

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

// What a node that is no regular file is called in a refusal.
const char* kind_of_node(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether the regular file at path carries an archive behind its stub: its trailer names an
// archive header. A file that cannot be read is taken as not one.
bool is_self_extracting_file(const std::string& path) {
  FileSource source;
  std::string ignored;
  if (!source.open(path, &ignored)) return false;
  ArchiveLayout layout;
  const ArchiveProblem problem =
      walk_archive(source, &layout, [](const RecordInfo&) { return false; });
  return !stops_before_records(problem);
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- removal on a signal ---------------------------------------------------------------------

// The signals that end a job the user gave up: the temporary file goes with it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The temporary file's path for the handler, which may only use what is async-signal-safe: a
// fixed buffer, set while the signals are blocked. A path that does not fit cannot be created.
char pending_path[PATH_MAX];
volatile sig_atomic_t pending = 0;
struct sigaction previous[kEndingSignalCount];
bool installed[kEndingSignalCount];

void remove_pending_and_end(int signal_number) {
  if (pending != 0) unlink(pending_path);
  pending = 0;
  // The default action back, and the signal, blocked while this runs, raised again: it is
  // delivered when the handler returns and ends the process as it would have.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

// The ending signals are held back while the temporary file comes into being or gets its name,
// so the handler never sees a half-set path or removes a file already renamed.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// With the signals held: records the path and installs the handler for each ending signal that
// the process does not ignore.
void arm_removal(const std::string& path) {
  std::memcpy(pending_path, path.c_str(), path.size() + 1);
  pending = 1;
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_pending_and_end;
    sigemptyset(&action.sa_mask);
    installed[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

// With the signals held: the handlers as they were, the path forgotten.
void disarm_removal() {
  pending = 0;
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    if (installed[i]) sigaction(kEndingSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

}  // namespace

bool check_output(const std::string& output, bool force, OutputKind* kind,
                  std::pair<uint64_t, uint64_t>* identity, std::string* error) {
  *identity = {0, 0};
  struct stat st;
  if (output == "-") {
    if (isatty(STDOUT_FILENO) == 1) {
      *error =
          "standard output is a terminal: redirect it to a file or a pipe, or name an OUTPUT file";
      return false;
    }
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    *kind = OutputKind::kStandardOutput;
    return true;
  }
  if (lstat(output.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *kind = OutputKind::kNew;
      return true;
    }
    *error = "cannot look at " + shown(output) + ": " + errno_text(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = shown(output) + " is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = shown(output) + " is " + kind_of_node(st.st_mode) +
             ", not a regular file: create writes only a regular file at OUTPUT; name one";
    return false;
  }
  if (!force && st.st_size != 0 && !is_self_extracting_file(output)) {
    *error =
        shown(output) + " exists and is not a self-extracting file; give --force to replace it";
    return false;
  }
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  *kind = OutputKind::kReplace;
  return true;
}

OutputFile::~OutputFile() {
  if (!temporary_) return;
  if (fd_ >= 0) close(fd_);
  SignalsHeld held;
  unlink(path_.c_str());
  disarm_removal();
}

bool OutputFile::open(const std::string& output, OutputKind kind, std::string* error) {
  output_ = output;
  if (kind == OutputKind::kStandardOutput) {
    path_ = "standard output";
    fd_ = STDOUT_FILENO;
    return true;
  }
  const std::string base_name = output.substr(output.rfind('/') + 1);
  const std::string pattern = directory_of(output) + "/." + base_name + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  SignalsHeld held;
  const int fd = name.size() <= sizeof pending_path ? mkstemp(name.data()) : -1;
  if (fd < 0) {
    const int error_number = name.size() <= sizeof pending_path ? errno : ENAMETOOLONG;
    *error =
        "cannot create a file in " + shown(directory_of(output)) + ": " + errno_text(error_number);
    return false;
  }
  fd_ = fd;
  path_ = name.data();
  temporary_ = true;
  arm_removal(path_);
  return true;
}

bool OutputFile::finish(mode_t mode, std::string* error) {
  if (!temporary_) return true;
  if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) {
    *error = "cannot finish " + shown(path_) + ": " + errno_text(errno);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *error = "cannot write " + shown(path_) + ": " + errno_text(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (!temporary_) return true;
  SignalsHeld held;
  if (rename(path_.c_str(), output_.c_str()) != 0) {
    *error = "cannot rename " + shown(path_) + " to " + shown(output_) + ": " + errno_text(errno);
    return false;
  }
  temporary_ = false;
  disarm_removal();
  return true;
}

}  // namespace packer
