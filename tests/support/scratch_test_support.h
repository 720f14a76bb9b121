// Test support for the platform's tests: a scratch directory that puts the process back as it
// found it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/host.h"
#include "platform/startup.h"

// A scratch directory (canonical path) for one test; the working directory, the host table,
// the fault hook and the drive table are put back when it goes.
class Scratch {
 public:
  explicit Scratch(const char* prefix = "wq-platform") {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    EXPECT_NE(made, nullptr);
    root_ = fs::canonical(made).string();
    old_cwd_ = fs::current_path();
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    std::filesystem::remove_all(root_, ignored);
    reset_host_calls();
    set_dos_fault_hook(nullptr);
    EXPECT_EQ(platform_configure(nullptr, nullptr), 0);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The host path of a name below the scratch directory ("" for the directory itself).
  std::string at(const std::string& below) const {
    return below.empty() ? root_ : root_ + "/" + below;
  }
  void dir(const std::string& below) const { std::filesystem::create_directories(at(below)); }
  void file(const std::string& below, const std::string& text = "") const {
    std::filesystem::create_directories(std::filesystem::path(at(below)).parent_path());
    std::ofstream(at(below), std::ios::binary) << text;
  }
  std::string read(const std::string& below) const {
    std::ifstream in(at(below), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void cd(const std::string& below) const { std::filesystem::current_path(at(below)); }
  // The text with every "%T" replaced by the scratch directory.
  std::string expand(const std::string& text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 2, "%T") == 0) {
        out += root_;
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

 private:
  std::string root_;
  std::filesystem::path old_cwd_;
};
