// Test-only running of the real archiving tool, and the small readings of its results that the
// end-to-end tests of wq4zip share: a file's text and the names in a directory.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tests/support/stub_runner.h"

namespace wq_test {

// Runs the built wq4zip with the words, in the working directory cwd (this process's when empty).
RunResult wq4zip(const std::vector<std::string>& args, const std::string& cwd = "");

// The whole content of a file, as text.
std::string text_of_file(const std::string& path);

// The names of the entries of a directory (not below it).
std::set<std::string> names_in(const std::string& directory);

}  // namespace wq_test
