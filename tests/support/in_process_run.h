// Runs the extractor inside the test process: the platform set up for one archive, standard
// output captured, and the program's exit caught and turned into a result.
#pragma once

#include <string>
#include <vector>

struct InProcessResult {
  int status;          // the exit status the program asked for (before the host keeps 8 bits)
  std::string output;  // everything printed on standard output
};

// Runs run_extractor with the words (the program's name is added in front) as if archive_path (a
// host path) were the running program, with the drive table in WQ4SFX_DRIVES form (null: C: is
// /) and the process's working directory. With capture false, the output is discarded.
InProcessResult run_in_process(const std::string& archive_path,
                               const std::vector<std::string>& words, const char* drive_table,
                               bool capture = true);
