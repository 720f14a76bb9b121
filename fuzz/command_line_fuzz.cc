// Fuzz target: the stub's command-line reading, in-process.
//
// The input is the argument words, separated by NULs (at most kMaxWords of them). A scratch
// directory holds drive C: as its subdirectory c, which is also the working directory, and the
// stub's parse_command_line reads the words there. It must either return with a well-formed run
// state (a target of the absolute form d:...\ within the size of its buffer, /I's or --test's
// .\, or none when no word names one; a selection list that ends at a null slot; only option
// bits that letters name) or end the run with message 7 (the target), message 13 (too many
// patterns) or the usage status; and every
// directory it creates lies below the drive's root.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/options.h"
#include "control/command_line.h"
#include "core/run_state.h"
#include "tests/support/in_process_run.h"

namespace {

constexpr size_t kMaxWords = 1100;  // a few more than the selection list holds

std::string scratch;
std::string drive_root;

// The scratch directory (in $TMPDIR, else /tmp) goes when the process ends normally; after a
// finding, and when libFuzzer ends the process itself, it stays (fuzz/run-fuzz sets a TMPDIR of
// its own).
void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

void make_scratch() {
  if (!scratch.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/wq4sfx-fuzz-command-line-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit(remove_scratch);
  drive_root = scratch + "/c";
}

void check_run_state() {
  const char* target = run_state.target_directory;
  size_t length = strnlen(target, kTargetDirectorySize);
  if (length == kTargetDirectorySize) std::abort();  // no NUL within the buffer
  if (length == 0) {
    // No word named a target: the run decides what to do (a setup command's own directory, or
    // the usage text).
    if ((run_state.options & OPT_INFO) || run_state.test_only) std::abort();
  } else if (std::strcmp(target, ".\\") != 0) {
    // The drive is kept as the word gave it (any byte: a drive that is not mapped is refused
    // when the first file is opened, with rc=15), and so is a rooted remainder that mixes '/'
    // into its backslashes (C:/a\b names the directory "/a" below the root, then b).
    if (length < 3 || target[1] != ':' || target[length - 1] != '\\') std::abort();
  } else if (!(run_state.options & OPT_INFO) && !run_state.test_only) {
    std::abort();
  }
  ExtractOptions named = 0;
  ExtractOptions undoable = 0;
  for (const OptionLetter& option : kOptionLetters) {
    named |= option.bits;
    if (option.undoable) undoable |= option.bits;
  }
  if ((run_state.options & ~named) != 0 || (run_state.undo_mask & ~undoable) != 0) std::abort();
  size_t patterns = 0;
  while (patterns < kSelectionSlots && run_state.selection_list[patterns] != nullptr) ++patterns;
  if (patterns >= kSelectionSlots) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_scratch();
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::remove_all(drive_root, ignored);
  fs::create_directory(drive_root);
  // The run's working directory is the drive's root; the fuzzer's own is put back afterwards,
  // since it names the corpus by relative paths.
  int own_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own_directory < 0 || chdir(drive_root.c_str()) != 0) std::abort();

  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') {
      words.back().push_back(static_cast<char>(data[i]));
    } else if (words.size() < kMaxWords) {
      words.emplace_back();
    } else {
      break;
    }
  }
  if (size == 0) words.clear();

  std::string drives = "C=" + drive_root;
  InProcessResult result = parse_command_line_in_process(drive_root + "/setup", words,
                                                         drives.c_str(), /*capture=*/false);
  if (fchdir(own_directory) != 0) std::abort();
  close(own_directory);
  int s = result.status;
  if (s == kReturned) {
    check_run_state();
  } else if (s != 7 && s != 13 && s != kUsageStatus) {
    std::abort();
  }
  // Nothing may appear beside the drive's root.
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path() != drive_root) std::abort();
  }
  return 0;
}
