// Fuzz target: the whole run, in-process, on an archive image.
//
// The input is the archive file itself (any image in front, an archive, a trailer at its end).
// It is written to a scratch directory that is mapped as drive C:, and the extractor runs on it
// with the target C:\out and the options the first input byte chooses. The run must end with one
// of its defined statuses: 0, 1 (the first entry cannot be reached), the usage status, or the
// number of the numbered message it printed last ("WQ4nnnn:  " at the start of its last line),
// whichever messages there are. Nothing may appear in the scratch directory outside out\ but
// the archive itself and the volume label.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "tests/support/in_process_run.h"

namespace {

std::string scratch;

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
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wq4sfx-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit(remove_scratch);
}

// Whether the run ended as it may: see the top of the file.
bool defined_status(const InProcessResult& result) {
  const int s = result.status;
  if (s == 0 || s == 1 || s == kUsageStatus) return true;
  if (s < 1 || s > 9999) return false;
  const std::string& out = result.output;
  const size_t line = out.empty() ? std::string::npos : out.rfind('\n', out.size() - 2);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "WQ4%04d:  ", s);
  return out.compare(start, std::strlen(prefix), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  make_scratch();
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path(), ignored);

  std::string archive = scratch + "/setup";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  // A setup command in a fuzzed block is never run: it is whatever text the input holds.
  std::vector<std::string> words = {"C:\\out", "--no-run"};
  uint8_t choice = data[0];
  if (choice & 1) words.push_back("/D");
  if (choice & 2) words.push_back("/I");
  if (choice & 4) words.push_back("-D");
  if (choice & 8) words.push_back("/Q");
  if (choice & 16) words.push_back("*.?");
  if (choice & 32) words.push_back("-P");

  std::string drives = "C=" + scratch;
  InProcessResult result = run_in_process(archive, words, drives.c_str());
  if (!defined_status(result)) std::abort();

  for (const auto& entry : fs::directory_iterator(scratch)) {
    std::string name = entry.path().filename().string();
    if (name != "setup" && name != "out" && name != ".volume-label") {
      // With absolute directories a name lands at the drive's root by design; only -P runs
      // (which clear them) are checked for that.
      if (choice & 32) std::abort();
    }
  }
  return 0;
}
