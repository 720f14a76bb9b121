/*
 * Runs a program, or the extractor's own code, in a forked child and reports its output, its exit
 * status or signal, and whether it ran out of time. run_program execs a file, while
 * run_extractor_in_child calls run_extractor directly in the fork. Both build the argument words
 * and pipes before forking, let prepare_child set up the child, and leave draining and reaping to
 * await_child. Sandbox provides the surroundings: a temporary root with drive directories, from
 * which options derives the drive table and working directory of a run, and which its destructor
 * removes.
 */
#include "tests/support/stub_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "control/run_sequence.h"
#include "platform/host.h"
#include "platform/startup.h"
#include "tests/support/archive_builder.h"

extern char** environ;

namespace wq_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kDrivesVariable[] = "WQ4SFX_DRIVES";
constexpr char kThreadsVariable[] = "WQ4SFX_THREADS";

// Argument and environment vectors prepared before the fork, so that the child only execs.
struct Words {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  // Must run after the last change to text, because a growing vector moves its strings and short
  // ones carry their characters along. Returning a Words by move keeps the pointers good, since
  // the elements stay where they are; a copy would still point into the original. The closing null
  // is the end mark execve needs.
  void seal() {
    pointers.clear();
    for (std::string& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

Words argument_words(const std::string& program, const RunOptions& options) {
  Words w;
  w.text.push_back(options.argv0.empty() ? program : options.argv0);
  w.text.insert(w.text.end(), options.args.begin(), options.args.end());
  w.seal();
  return w;
}

// Whether the environment word (NAME=value) sets one of the variables that words set.
bool set_by(const char* word, const std::vector<std::string>& words) {
  for (const std::string& set : words) {
    const size_t name_end = set.find('=');
    // Counting the '=' into the compared length makes the whole name match: "AB=1" replaces an
    // inherited "AB=2" but leaves "ABC=2" alone.
    if (std::strncmp(word, set.c_str(), name_end + 1) == 0) return true;
  }
  return false;
}

Words environment_words(const RunOptions& options) {
  Words w;
  const size_t name_length = std::strlen(kDrivesVariable);
  const size_t threads_length = std::strlen(kThreadsVariable);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kDrivesVariable, name_length) == 0 && (*e)[name_length] == '=') continue;
    if (options.threads && std::strncmp(*e, kThreadsVariable, threads_length) == 0 &&
        (*e)[threads_length] == '=') {
      continue;
    }
    if (set_by(*e, options.environment)) continue;
    w.text.emplace_back(*e);
  }
  w.text.insert(w.text.end(), options.environment.begin(), options.environment.end());
  if (options.drives) w.text.push_back(std::string(kDrivesVariable) + "=" + *options.drives);
  if (options.threads) {
    w.text.push_back(std::string(kThreadsVariable) + "=" + std::to_string(*options.threads));
  }
  w.seal();
  return w;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs started meanwhile by other threads, where a
  // stray write end would hold back the end of file. The copies that dup2 makes in the child do
  // not carry the flag, so its standard streams survive the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// In the child: the working directory and the two output streams; false when they cannot be set.
bool prepare_child(const RunOptions& options, const Pipe& out, const Pipe& err) {
  // A group of its own, so that the time limit ends whatever the child started as well.
  setpgid(0, 0);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) return false;
  if (dup2(out.write, STDOUT_FILENO) < 0 || dup2(err.write, STDERR_FILENO) < 0) return false;
  int null_input = open("/dev/null", O_RDONLY);
  if (null_input < 0 || dup2(null_input, STDIN_FILENO) < 0) return false;
  if (!options.output_file.empty()) {
    // Opened without O_CREAT or O_TRUNC, so the file must exist and is overwritten from its start.
    // Standard output no longer goes to the pipe then, and result.out stays empty.
    int file = open(options.output_file.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) return false;
    close(file);
  }
  // Leaves standard output as a pipe without a reader: a write raises SIGPIPE, or fails with EPIPE
  // where that signal is ignored.
  if (options.output_reader_gone) {
    int gone[2];
    if (pipe(gone) != 0 || close(gone[0]) != 0 || dup2(gone[1], STDOUT_FILENO) < 0) return false;
    close(gone[1]);
  }
  // The child has already changed into this directory, so it goes on running in a working
  // directory that no longer has a name.
  if (options.remove_cwd && rmdir(options.cwd.c_str()) != 0) return false;
  if (options.file_size_limit) {
    const struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  // Comes after the opens above, which a low limit could make fail. Descriptors already open stay
  // open even when their numbers lie beyond the limit.
  if (options.descriptor_limit) {
    const struct rlimit limit = {*options.descriptor_limit, *options.descriptor_limit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  // The order matters: once setuid has given up the privilege, the process may no longer change
  // its groups. The same number serves as user and group id.
  if (options.user) {
    if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) {
      return false;
    }
  }
  // Done last because open takes the lowest free number: with descriptor 0 closed earlier, one of
  // the opens above would land on it.
  for (int fd : options.closed_descriptors) close(fd);
  return true;
}

// In the parent: collects both streams until they close, then the child's end; kills the child
// when the time limit passes first.
RunResult await_child(pid_t pid, Pipe out, Pipe err, const RunOptions& options) {
  // While the parent held its own write ends, read would never report the end of the streams.
  close(out.write);
  close(err.write);
  RunResult result;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + options.time_limit;
  // The interruption, when one is asked for: its signal, once, to the child alone.
  bool interrupt_pending = options.interrupt_after.count() > 0;
  const Clock::time_point interrupt_at = started + options.interrupt_after;
  auto interrupt_when_due = [&] {
    if (interrupt_pending && Clock::now() >= interrupt_at) {
      kill(pid, options.interrupt_signal);
      interrupt_pending = false;
    }
  };
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && !result.timed_out) {
    interrupt_when_due();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast to milliseconds drops fractions, so with less than one millisecond left the run
    // already counts as timed out.
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (interrupt_pending) {
      auto until =
          std::chrono::duration_cast<std::chrono::milliseconds>(interrupt_at - Clock::now());
      // Wakes poll in time for the interruption: with 5000 ms to the deadline and 200 ms to the
      // signal, it waits at most 200. The lower bound of 0 matters because the signal may fall due
      // after the check above, and a negative timeout would make poll wait without limit.
      left = std::max(std::chrono::milliseconds(0), std::min(left, until));
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished stream stays in the array as -1. A hang-up
      // is reported although just POLLIN was requested, hence the test for any event; the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // The negative number addresses the process group that setpgid created, which includes processes
  // the child started.
  if (result.timed_out) kill(-pid, SIGKILL);
  int wait_status = 0;
  for (;;) {
    // A child can close both streams and keep running, so the wait must not block while the
    // interruption and the deadline still need watching. WNOHANG returns 0 for a child that is
    // still running; after the kill a blocking wait is enough.
    pid_t done = waitpid(pid, &wait_status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) throw std::runtime_error("waitpid failed");
    interrupt_when_due();
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  // The child may have exited by itself just before the kill; -1 keeps that status from passing
  // for the result of a completed run.
  if (result.timed_out) result.status = -1;
  return result;
}

[[noreturn]] void leave_child(int status) { _exit(status); }

// The machine field of an ELF file (e_machine, two bytes little-endian at offset 18), or -1 when
// the file is not one.
int elf_machine(const std::string& path) {
  unsigned char head[20] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = read(fd, head, sizeof head);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head,
                                                              "\x7f"
                                                              "ELF",
                                                              4) != 0) {
    return -1;
  }
  // Low byte first: 0x3e followed by 0x00 gives 62, the number of x86-64.
  return head[18] | head[19] << 8;
}

// A program of another machine while WQ_TEST_ARCH is set: the emulator for that architecture
// runs it.
bool runs_emulated(const std::string& program, std::string* emulator) {
  const std::string arch = test_arch();
  if (arch.empty()) return false;
  static const int own = elf_machine("/proc/self/exe");
  const int machine = elf_machine(program);
  // A file that is not ELF, such as a script, is run directly, as is one for this process's own
  // machine.
  if (machine < 0 || machine == own) return false;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  // For "/a:/b" the starts are 0 and 3, and the next one, 6, exceeds the size of 5 and ends the
  // search. Running out of entries leads to the throw below, so a missing emulator is reported
  // instead of the program being started without it.
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate =
        directories.substr(start, end - start) + "/qemu-" + arch + "-static";
    if (access(candidate.c_str(), X_OK) == 0) {
      *emulator = candidate;
      return true;
    }
    start = end + 1;
  }
  throw std::runtime_error("qemu-" + arch + "-static not found on PATH");
}

}  // namespace

RunResult run_program(const std::string& program, const RunOptions& options) {
  std::string emulator;
  if (runs_emulated(program, &emulator)) {
    RunOptions emulated = options;
    emulated.argv0.clear();
    // QEMU's -0 sets the argv[0] that the emulated program sees. With no argv0 and the argument
    // /Q, the words become -0, program, program, /Q. The nested call goes straight to the fork
    // once the emulator itself is of this process's machine.
    emulated.args = {"-0", options.argv0.empty() ? program : options.argv0, program};
    emulated.args.insert(emulated.args.end(), options.args.begin(), options.args.end());
    return run_program(emulator, emulated);
  }
  Words argv = argument_words(program, options);
  Words envp = environment_words(options);
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (prepare_child(options, out, err)) {
      execve(program.c_str(), argv.pointers.data(), envp.pointers.data());
    }
    // Reached when the preparation fails as well as when execve does, since a successful execve
    // does not return; a status of 127 can therefore mean either.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists whichever of the two runs first
  return await_child(pid, out, err, options);
}

RunResult run_extractor_in_child(const std::string& own_file, const RunOptions& options) {
  Words argv = argument_words(own_file, options);
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // The fork copies unwritten stdio text, which would show up in the captured output when the
  // child flushes its copy.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!prepare_child(options, out, err)) _exit(127);
    // The run ends through the host table's exit; the child leaves without this process's exit
    // handlers, after the run has flushed its output.
    host.exit = leave_child;
    // Without an exec there is no new environment: the drive table is passed as an argument here,
    // and the child keeps the environment of this process.
    int rc =
        platform_configure(options.drives ? options.drives->c_str() : nullptr, own_file.c_str());
    if (rc != 0) _exit(rc);
    run_extractor(static_cast<int>(argv.pointers.size() - 1), argv.pointers.data());
  }
  setpgid(pid, pid);  // also here, so that the group exists whichever of the two runs first
  return await_child(pid, out, err, options);
}

// ---- Sandbox ----------------------------------------------------------------------------------

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "wq-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in pattern in place. The canonical form resolves symbolic links,
  // so paths built from root_ agree with those a program gets from asking for its working
  // directory.
  root_ = fs::canonical(pattern).string();
  map_drive('C');
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Sandbox::map_drive(char letter, const std::string& relative) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::string dir = host(relative.empty() ? std::string(1, lower) : relative);
  fs::create_directories(dir);
  // Mapping a letter again changes its directory but keeps its place in the table; the earlier
  // directory stays on disk. With no relative path, 'D' or 'd' maps to the folder d below the
  // root.
  for (auto& [l, d] : drives_) {
    if (l == upper) {
      d = dir;
      return dir;
    }
  }
  drives_.emplace_back(upper, dir);
  return dir;
}

std::string Sandbox::drives() const {
  std::string table;
  for (const auto& [l, d] : drives_) {
    if (!table.empty()) table += ';';
    table += l;
    table += '=';
    table += d;
  }
  return table;
}

std::string Sandbox::host(const std::string& relative) const {
  std::string path = relative;
  // Accepts DOS separators, so "c\out\a.txt" names c/out/a.txt below the root.
  for (char& ch : path) {
    if (ch == '\\') ch = '/';
  }
  return path.empty() ? root_ : root_ + "/" + path;
}

void Sandbox::make_dirs(const std::string& relative) const {
  fs::create_directories(host(relative));
}

void Sandbox::make_file(const std::string& relative, const std::string& contents) const {
  fs::path path = host(relative);
  fs::create_directories(path.parent_path());
  write_file(path.string(), Bytes(contents.begin(), contents.end()));
}

std::string Sandbox::install(const std::vector<unsigned char>& carrier) const {
  // The same path that run executes, so a carrier has to be installed before run is called.
  std::string path = host(kCarrier);
  fs::create_directories(fs::path(path).parent_path());
  write_executable(path, carrier);
  return path;
}

RunOptions Sandbox::options(const std::vector<std::string>& args, const std::string& cwd) const {
  RunOptions o;
  o.args = args;
  o.drives = drives();
  o.cwd = host(cwd.empty() ? "c" : cwd);
  return o;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& cwd) const {
  return run_program(host(kCarrier), options(args, cwd));
}

std::set<std::string> Sandbox::tree() const { return tree(""); }

std::set<std::string> Sandbox::tree(const std::string& relative) const {
  std::set<std::string> names;
  fs::path base = host(relative);
  std::error_code error;
  // A missing base sets error at once and gives an empty set; an error during the walk ends it
  // with the names found so far.
  for (auto it = fs::recursive_directory_iterator(base, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string name = fs::relative(it->path(), base).string();
    // is_directory follows links, so the second test is what lists a link to a directory without
    // the slash. The iterator does not descend into such links by default.
    if (it->is_directory() && !it->is_symlink()) name += '/';
    names.insert(name);
  }
  return names;
}

std::string usage_text(const std::string& program) {
  return program +
         ": [d:]outpath [/Q] [/D] [/P] [/V] [/I] [-D] [-P] [-V] [-Q]\n\n"
         " outpath - The destination for the files\n"
         " /Q      - Quiet\n"
         " /D      - Create relative directories\n"
         " /P      - Create absolute directories\n"
         " /V      - Create volume label\n"
         " /I      - Show file information\n\n"
         " Undo parms passed from WQ4ZIP:\n"
         " -Q      - Quiet\n"
         " -D      - Create relative directories\n"
         " -P      - Create absolute directories\n"
         " -V      - Create volume label\n\n"
         " On this host also:\n"
         " --target DIR   - The destination, as a word of its own\n"
         " --list         - Show file information, as /I\n"
         " --test         - Decode and check every file, writing nothing\n"
         " --quiet        - Quiet, as /Q\n"
         " --no-overwrite - Keep every file that exists\n"
         " --no-run, -R   - Do not run the archive's setup command\n"
         " --keep         - Keep the temporary directory of a setup command\n"
         " --version      - Show the version\n"
         " --help         - Show this text\n";
}

}  // namespace wq_test
