#include "tests/support/in_process_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

#include "control/command_line.h"
#include "control/run_sequence.h"
#include "core/run_state.h"
#include "platform/host.h"
#include "platform/startup.h"

namespace {

std::jmp_buf exit_jump;
int exit_status;

// Takes the place of the host's exit: unwinds to run_in_process. The extractor keeps no heap
// and no objects with destructors on the way, so nothing is skipped that needs running.
void catch_exit(int status) {
  exit_status = status;
  std::longjmp(exit_jump, 1);
}

// Runs entry until it asks to exit, and returns the status it asked for (kReturned when it
// returns). Kept apart so that nothing of the caller's lives across the jump.
[[gnu::noinline]] int run_catching_exit(void (*entry)(int, char**), int argc, char** argv) {
  if (setjmp(exit_jump) != 0) return exit_status;
  entry(argc, argv);
  return kReturned;
}

// The command line alone, from a fresh run state.
void parse_only(int argc, char** argv) {
  reset_run_state();
  parse_command_line(argc, argv);
}

// A run that ends by a message leaves the archive open, as the program's exit would close it; a
// caught exit does not, so it is closed here, once it is known to be that file still: the
// descriptor may have been closed by the run and its number taken again.
void close_archive_left_open(const std::string& archive_path) {
  struct stat held;
  struct stat archive;
  const int fd = run_state.archive;
  if (fd <= STDERR_FILENO || fstat(fd, &held) != 0 || stat(archive_path.c_str(), &archive) != 0)
    return;
  if (held.st_dev == archive.st_dev && held.st_ino == archive.st_ino) close(fd);
}

// Calls entry with the program's name and the words as its argument words, with the platform set
// up for archive_path and the drive table, threads decoding threads and the host's exit caught.
InProcessResult run_entry(void (*entry)(int, char**), const std::string& archive_path,
                          const std::vector<std::string>& words, const char* drive_table,
                          bool capture, int threads) {
  InProcessResult result{-1, {}};
  std::vector<std::string> storage;
  storage.push_back(archive_path);
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  int saved_stdout = dup(STDOUT_FILENO);
  FILE* sink = capture ? std::tmpfile() : std::fopen("/dev/null", "w");
  dup2(fileno(sink), STDOUT_FILENO);

  void (*saved_exit)(int) = host.exit;
  host.exit = catch_exit;
  int rc = platform_configure(drive_table, archive_path.c_str());
  platform_set_decode_threads(threads);
  if (rc != 0) {
    result.status = rc;
  } else {
    result.status = run_catching_exit(entry, static_cast<int>(storage.size()), argv.data());
  }
  host.exit = saved_exit;
  close_archive_left_open(archive_path);

  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  if (capture) {
    std::rewind(sink);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
      result.output.append(buffer, got);
  }
  std::fclose(sink);
  return result;
}

}  // namespace

InProcessResult run_in_process(const std::string& archive_path,
                               const std::vector<std::string>& words, const char* drive_table,
                               bool capture, int threads) {
  return run_entry(run_extractor, archive_path, words, drive_table, capture, threads);
}

InProcessResult parse_command_line_in_process(const std::string& archive_path,
                                              const std::vector<std::string>& words,
                                              const char* drive_table, bool capture) {
  return run_entry(parse_only, archive_path, words, drive_table, capture, 1);
}
