#include "packer/extract_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "control/command_line.h"
#include "control/run_sequence.h"
#include "packer/command_status.h"
#include "packer/printable_text.h"
#include "platform/startup.h"

namespace packer {

namespace {

// extract --into DIR: DIR (made when missing) becomes drive C: for this run, over the drive
// table the user's environment gives, and its root the target, so every plain word the user
// gives is a pattern. With /I among the words no target is passed: the listing presets its own,
// and would take C:\ for a pattern. 0 with *drives set, or kFailure after a message.
int map_into(const std::string& directory, std::vector<std::string>* words, std::string* drives) {
  std::error_code failed;
  std::filesystem::create_directories(directory, failed);
  std::error_code ignored;
  if (!std::filesystem::is_directory(directory, ignored)) {
    print_error("--into " + shown(directory) + ": " +
                (failed ? failed.message() : std::string("not a directory")) +
                "; name a directory that can be made or written");
    return kFailure;
  }
  if (directory.find(';') != std::string::npos) {
    print_error("--into " + shown(directory) +
                ": a directory whose name holds ';' cannot be mapped as a drive; use another");
    return kFailure;
  }
  const char* table = std::getenv("WQ4SFX_DRIVES");
  *drives = (table == nullptr ? std::string() : std::string(table) + ";") +
            "C=" + std::filesystem::absolute(directory).string();
  const bool listing = std::any_of(words->begin() + 1, words->end(), [](const std::string& word) {
    return asks_for_listing(word.c_str());
  });
  if (!listing) words->insert(words->begin() + 1, "C:\\");
  return 0;
}

}  // namespace

int run_extract(std::vector<std::string> words, const std::optional<std::string>& into) {
  if (words.empty()) return usage_error("extract needs FILE");
  // FILE must be a file to read; a FIFO or a device would hold the run at its first read. A
  // FILE that is missing is the stub's own message.
  struct stat st;
  if (stat(words[0].c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    print_error(printable(words[0]) + ": not a regular file");
    return kFailure;
  }
  // With --into, DIR is the target: a host path among the words would be taken for a pattern.
  if (into) {
    for (size_t i = 1; i < words.size(); ++i) {
      if (platform_is_host_path_word(words[i].c_str())) {
        return usage_error("extract --into: " + shown(words[i]) +
                           " is a host path, but --into names the target; give patterns and "
                           "options after FILE");
      }
    }
  }
  // Unpacking never runs the file's setup command: that is the file's own run.
  words.insert(words.begin() + 1, "--no-run");
  std::string drives;
  if (into) {
    if (int status = map_into(*into, &words, &drives); status != 0) return status;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int rc = into ? platform_start_with_drives(drives.c_str(), argv[0]) : platform_start(argv[0]);
  if (rc != 0) return rc;
  run_extractor(static_cast<int>(words.size()), argv.data());
}

}  // namespace packer
