// The create command's words: their definitions on the command line, their checks into a
// request, and the job run with its progress line, warnings and summary.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "packer/signing_commands.h"

namespace packer {

// What the command line gave create, before checking.
struct CreateWords {
  std::vector<std::string> paths;  // OUTPUT, then the SOURCEs
  std::string stub;
  std::string arch;  // --arch as given; empty: this machine's own
  std::string base;
  std::string options = "D";
  std::string label;
  std::string literals;
  std::string window;
  std::string threads;
  std::string level;
  bool level_fast = false;
  bool level_default = false;
  bool level_best = false;
  std::vector<std::string> excludes;
  std::vector<std::string> includes;
  std::string files_from;
  bool null_separated = false;
  bool follow_links = false;
  bool force = false;
  std::string run;  // the setup command, empty without --run
  bool quiet = false;
  bool verbose = false;
  CreateSigningWords signing;  // --sign, --detached, --password-fd
};

// Defines create's options and operands on the command, to be filled into words.
void define_create(CLI::App& create, CreateWords& words);

// Checks the words create was given and runs the job; 0, kFailure or kBadUsage.
int run_create(const CLI::App& create, const CreateWords& words);

}  // namespace packer
