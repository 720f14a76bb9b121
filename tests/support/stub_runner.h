// Test-only running of the real stub: a child process with chosen arguments, drive table and
// working directory, its standard output and error captured, its end awaited within a time
// limit; and a sandbox, a temporary directory that holds the drives of one test.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wq_test {

struct RunOptions {
  std::vector<std::string> args;         // the words after the program's name
  std::optional<std::string> drives;     // WQ4SFX_DRIVES; unset in the child when empty
  std::optional<int> threads;            // WQ4SFX_THREADS; when empty, as this process has it
  std::vector<std::string> environment;  // NAME=value, each in place of the variable NAME
  std::string cwd;                       // the child's working directory; empty: this process's
  std::string argv0;                     // the program's name word; empty: the program's path
  std::chrono::milliseconds time_limit = std::chrono::seconds(20);
  // The host conditions a run may meet: descriptors (0 to 2) closed before the exec, standard
  // output a pipe whose reader has already gone, the working directory removed once entered, and
  // a file-size limit (RLIMIT_FSIZE) in bytes.
  std::vector<int> closed_descriptors;
  std::string output_file;  // standard output opened for writing on this file, not captured
  // When nonzero: interrupt_signal is sent to the child (once) this long after its start.
  std::chrono::milliseconds interrupt_after{0};
  int interrupt_signal = 15;  // SIGTERM
  bool output_reader_gone = false;
  bool remove_cwd = false;
  std::optional<unsigned long> file_size_limit;
  // When set, the most descriptors the child may have open (RLIMIT_NOFILE), set before the exec.
  std::optional<unsigned long> descriptor_limit;
  // When set, the child runs as this user and group id, without supplementary groups (the
  // caller must be root): so that permission bits hold for it.
  std::optional<unsigned> user;
};

struct RunResult {
  int status = -1;         // the exit status, -1 when the child did not exit
  int signal = 0;          // the signal that ended it, 0 when none
  bool timed_out = false;  // killed after the time limit
  std::string out;         // standard output
  std::string err;         // standard error
  // Ended by itself through exit, neither killed nor crashed.
  bool exited() const { return status >= 0 && !timed_out; }
};

// Runs the program with the options and waits for it; after the time limit the child is killed
// and timed_out is set. With WQ_TEST_ARCH set, a program built for another machine than this one
// (an ELF file whose machine field differs from this process's) runs through qemu-user's
// emulator for that architecture, qemu-ARCH-static found on PATH, under the program's name.
RunResult run_program(const std::string& program, const RunOptions& options);

// Runs the extractor's own code in a forked child, as the stub would, but with `own_file` (a host
// path) as the program's file: for archives that cannot be executables, such as a file shorter
// than a trailer or one with nothing in front of the header.
RunResult run_extractor_in_child(const std::string& own_file, const RunOptions& options);

// The banner that every run prints first.
inline const std::string kBanner =
    "WQ4ZIP 2.0.9605\nSelf-extracting archive, restored by wq4sfx for POSIX hosts.\n\n";

// The usage text that a run shows after the banner, for the program's file name.
std::string usage_text(const std::string& program);

// The lines after the banner that say a stored /P or /V was set aside.
inline const std::string kAbsoluteSetAside =
    "The archive asks for /P; give /P on the command line to restore at its stored paths.";
inline const std::string kVolumeSetAside =
    "The archive asks for /V; give /V on the command line to set its volume label.";

// A temporary directory for one test, removed with everything in it at the end. Drives are
// subdirectories named after their letters (C: is root()/c); the carrier lives on C: at
// C:\SFX\SETUP.EXE unless a test puts it elsewhere.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // Maps the drive letter to root()/<relative> (by default the letter in lower case), creating
  // that directory; returns its host path. Mapping a letter again moves it.
  std::string map_drive(char letter, const std::string& relative = "");
  // The WQ4SFX_DRIVES text of the mapped drives.
  std::string drives() const;
  // The host path of a path under root(), given with '/' or '\' separators.
  std::string host(const std::string& relative) const;
  // Creates the directories of a path under root(), and the file with the bytes when given.
  void make_dirs(const std::string& relative) const;
  void make_file(const std::string& relative, const std::string& contents) const;

  // Writes the carrier as C:\SFX\SETUP.EXE and returns its host path.
  std::string install(const std::vector<unsigned char>& carrier) const;
  // The options of a run with the words, the sandbox's drive table, and the working directory
  // root()/<cwd> (root()/c when cwd is empty).
  RunOptions options(const std::vector<std::string>& args, const std::string& cwd = "") const;
  // Runs the installed carrier with those options.
  RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") const;

  // Every file and directory under root(), as relative paths with '/', directories with a
  // final '/'.
  std::set<std::string> tree() const;
  // The same below one subdirectory, relative to it.
  std::set<std::string> tree(const std::string& relative) const;

 private:
  std::string root_;
  std::vector<std::pair<char, std::string>> drives_;  // upper-case letter, host directory
};

inline constexpr char kCarrier[] = "c/SFX/SETUP.EXE";

}  // namespace wq_test
