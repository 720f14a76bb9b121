/*
 * Runs the archiver through the stub tests' child-process runner, with its default time limit and
 * output capture, and reads back files and directory names for comparison.
 */
#include "tests/support/wq4zip_runner.h"

#include <filesystem>

#include "tests/support/archive_builder.h"

namespace wq_test {

RunResult wq4zip(const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions options;
  options.args = args;
  options.cwd = cwd;
  return run_program(WQ_ZIP, options);
}

std::string text_of_file(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  // This iterator constructor throws when the directory is missing or unreadable, so an empty set
  // means an empty directory.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace wq_test
