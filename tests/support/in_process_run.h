// Runs the extractor, or its command-line reading alone, inside the test process: the platform
// set up for one archive, standard output captured, and the program's exit caught and turned
// into a result.
#pragma once

#include <string>
#include <vector>

// The status of a call that returned instead of asking to exit.
inline constexpr int kReturned = -2;

struct InProcessResult {
  int status;          // the exit status the program asked for (before the host keeps 8 bits)
  std::string output;  // everything printed on standard output
};

// Runs run_extractor with the words (the program's name is added in front) as if archive_path (a
// host path) were the running program, with the drive table in WQ4SFX_DRIVES form (null: C: is
// /) and the process's working directory. With capture false, the output is discarded. threads
// entries are decoded at once (1: one after another, as the tests of the sequential path want).
InProcessResult run_in_process(const std::string& archive_path,
                               const std::vector<std::string>& words, const char* drive_table,
                               bool capture = true, int threads = 1);

// Runs the stub's command-line reading alone (parse_command_line, from a fresh run state) in the
// same setting; the run state then holds what it read. The status is kReturned when it returned,
// otherwise the exit status it asked for.
InProcessResult parse_command_line_in_process(const std::string& archive_path,
                                              const std::vector<std::string>& words,
                                              const char* drive_table, bool capture = true);
