// Round trips through the real programs: wq4zip create makes a self-extracting file of a tree,
// running that file (or wq4zip extract on it) restores the tree, byte for byte and with its
// modification times to two seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::Bytes;
using wq_test::RunOptions;
using wq_test::RunResult;

// The source tree: relative path and size. Leaf names are distinct, so that a run without
// directories can put every file into one.
struct SourceFile {
  const char* path;
  size_t size;
};
constexpr SourceFile kTree[] = {
    {"readme.txt", 0},  // text, see contents_of
    {"notes.TXT", 0},
    {"empty", 0},
    {"bin/random.bin", 5000},
    {"sizes/b4095", 4095},
    {"sizes/b4096", 4096},
    {"sizes/b4097", 4097},
    {"deep/er/still/big.dat", 2500000},
};

// Each file's bytes: text for the text files, otherwise a mix of runs, repeats and noise from a
// fixed generator, so that both literal codings and long copies are exercised.
Bytes contents_of(const SourceFile& file) {
  std::string path = file.path;
  if (path == "readme.txt") {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      text += "Line " + std::to_string(i) + " of the readme, plain text.\n";
    }
    return Bytes(text.begin(), text.end());
  }
  if (path == "notes.TXT") {
    std::string text = "NOTES IN CAPITALS\r\nSECOND LINE\r\n";
    return Bytes(text.begin(), text.end());
  }
  Bytes bytes(file.size);
  uint32_t x = static_cast<uint32_t>(file.size) * 2654435761u + 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    size_t block = (i / 1000) % 3;
    if (block == 0) {
      bytes[i] = static_cast<uint8_t>(x >> 16);  // noise
    } else if (block == 1) {
      bytes[i] = static_cast<uint8_t>("repeat after me, "[i % 17]);  // text that repeats
    } else {
      bytes[i] = static_cast<uint8_t>(i / 7);  // slow ramps
    }
  }
  return bytes;
}

// Modification times: odd seconds, so that restoring rounds them down, a year apart.
std::time_t mtime_of(size_t index) {
  std::tm local = {};
  local.tm_year = 101 + static_cast<int>(index);
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A host path as the extractor's command line takes it, on C: mapped to the host's root: a word
// that begins with '/' would be an option.
std::string dos_path(const std::string& host_path) {
  std::string path = "C:" + host_path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::optional<std::string>& drives = std::nullopt) {
  RunOptions options;
  options.args = args;
  options.drives = drives;
  return wq_test::run_program(program, options);
}

size_t count_lines_starting(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0) ++count;
    at = end + 1;
  }
  return count;
}

class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kTree); ++i) {
      std::string path = source(kTree[i].path);
      fs::create_directories(fs::path(path).parent_path());
      wq_test::write_file(path, contents_of(kTree[i]));
      struct timespec times[2] = {{mtime_of(i), 0}, {mtime_of(i), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  }

  std::string source(const std::string& relative = "") const {
    return sandbox.host(relative.empty() ? "src" : "src/" + relative);
  }

  // The self-extracting file made with these create options, made once per set of options.
  std::string carrier(const std::vector<std::string>& options) {
    std::string key;
    for (const std::string& option : options) key += option + '\n';
    auto found = carriers.find(key);
    if (found != carriers.end()) return found->second;
    std::string path = sandbox.host("setup" + std::to_string(carriers.size()));
    std::vector<std::string> args = {"create"};
    if (!wq_test::test_arch().empty()) args.insert(args.end(), {"--arch", wq_test::test_arch()});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    args.push_back(source());
    RunResult made = run(WQ_ZIP, args);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    carriers[key] = path;
    return path;
  }

  // Checks that directory holds exactly the tree's files named in `only` (every file when
  // absent), in place (with directories) or all in one directory, with their bytes and times.
  void expect_restored(const std::string& directory, bool with_directories,
                       const std::optional<std::vector<std::string>>& only = std::nullopt) const {
    std::set<std::string> expected_files;
    for (size_t i = 0; i < std::size(kTree); ++i) {
      std::string path = kTree[i].path;
      if (only && std::find(only->begin(), only->end(), path) == only->end()) continue;
      std::string at = with_directories ? path : leaf(path);
      expected_files.insert(at);
      SCOPED_TRACE(at);
      std::string host = directory + "/" + at;
      ASSERT_TRUE(fs::is_regular_file(host));
      EXPECT_TRUE(wq_test::read_file(host) == contents_of(kTree[i]));
      struct stat st;
      ASSERT_EQ(stat(host.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, mtime_of(i) - 1);  // odd seconds round down to even
    }
    std::set<std::string> found_files;
    for (const auto& [name, bytes] : snapshot(directory)) found_files.insert(name);
    EXPECT_EQ(found_files, expected_files);
  }

  // Every regular file below directory with its bytes.
  static std::map<std::string, Bytes> snapshot(const std::string& directory) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(directory)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      if (!entry.is_regular_file()) continue;
      files[fs::relative(entry.path(), directory).string()] =
          wq_test::read_file(entry.path().string());
    }
    return files;
  }

  wq_test::Sandbox sandbox;
  std::map<std::string, std::string> carriers;
};

TEST_F(RoundTrip, SelfExtractingFileRestoresTheTree) {
  enum class Lines { kExploding, kNone, kFile };  // what the run prints for each entry
  struct Case {
    const char* what;
    std::vector<std::string> create;  // options of wq4zip create
    std::vector<std::string> words;   // the run's words; "{out}" is the target
    bool with_directories;
    std::optional<std::vector<std::string>> only;  // the files restored; absent: all
    Lines lines;
  };
  const std::vector<std::string> nothing;
  const Case cases[] = {
      // D is stored unless --options says otherwise.
      {"defaults", {}, {"{out}"}, true, {}, Lines::kExploding},
      {"no stored options", {"--options", ""}, {"{out}"}, false, {}, Lines::kExploding},
      {"default withdrawn", {}, {"{out}", "-D"}, false, {}, Lines::kExploding},
      {"directories", {}, {"/D", "{out}"}, true, {}, Lines::kExploding},
      {"plain literals, small window",
       {"--literals", "binary", "--window", "1024"},
       {"{out}", "/d"},
       true,
       {},
       Lines::kExploding},
      {"coded literals, middle window",
       {"--literals", "text", "--window=2048"},
       {"/D", "{out}"},
       true,
       {},
       Lines::kExploding},
      {"stored directories", {"--options", "D"}, {"{out}"}, true, {}, Lines::kExploding},
      {"stored directories withdrawn",
       {"--options", "D"},
       {"-D", "{out}"},
       false,
       {},
       Lines::kExploding},
      {"patterns",
       {},
       {"/D", "{out}", "*.txt", "sizes\\b409?"},
       true,
       std::vector<std::string>{"readme.txt", "notes.TXT", "sizes/b4095", "sizes/b4096",
                                "sizes/b4097"},
       Lines::kExploding},
      {"stored quiet", {"--options", "q"}, {"{out}"}, false, {}, Lines::kNone},
      {"stored quiet withdrawn", {"--options", "q"}, {"{out}", "-Q"}, false, {}, Lines::kExploding},
      {"stored listing", {"--options", "I"}, {"{out}"}, false, nothing, Lines::kFile},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = sandbox.host("out" + std::to_string(number++));
    std::vector<std::string> words = c.words;
    for (std::string& word : words) {
      if (word == "{out}") word = dos_path(out);
    }
    RunResult result = run(carrier(c.create), words);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    expect_restored(out, c.with_directories, c.only);
    size_t restored = c.only ? c.only->size() : std::size(kTree);
    EXPECT_EQ(count_lines_starting(result.out, "Exploding: "),
              c.lines == Lines::kExploding ? restored : 0u);
    EXPECT_EQ(count_lines_starting(result.out, "File: "),
              c.lines == Lines::kFile ? std::size(kTree) : 0u);
  }
}

TEST_F(RoundTrip, AbsoluteDirectoriesGoBelowTheDrivesRoot) {
  struct Case {
    std::vector<std::string> create;
    std::string place;  // below the drive's root
  };
  const Case cases[] = {
      {{}, "src"},  // the base is the source directory's own name
      {{"--base", "\\APP\\V2"}, "APP/V2"},
      {{"--base", "\\"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    std::string root = sandbox.host("c");
    fs::remove_all(root);
    fs::create_directories(root);
    RunResult result = run(carrier(c.create), {"/P", "C:\\TARGET"}, sandbox.drives());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    fs::remove(root + "/TARGET");  // the target is made, though /P writes at the root
    expect_restored(c.place.empty() ? root : root + "/" + c.place, true);
  }
}

TEST_F(RoundTrip, LabelGoesToTheTargetDrivesRoot) {
  struct Case {
    std::vector<std::string> create;
    const char* target;
    const char* label_file;   // its contents afterwards; null when there is none
    const char* word = "/D";  // one more word of the run
  };
  const Case cases[] = {
      {{"--label", "DISK ONE", "--options", "V"}, "C:\\OUT", "DISK ONE\n", "/V"},
      {{"--label", "DISK ONE", "--options", "V"}, "C:\\OUT", nullptr},  // stored /V set aside
      {{"--label", "DISK ONE"}, "C:\\OUT", nullptr},                    // no /V, not a diskette
      {{"--label", "DISK ONE"}, "A:\\OUT", "DISK ONE\n"},  // a diskette takes it without /V
      {{"--label", "DISK ONE", "--options", "V"}, "A:\\OUT", "DISK ONE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string drive_root = sandbox.map_drive(c.target[0]);
    fs::remove_all(drive_root);
    fs::create_directories(drive_root);
    RunResult result = run(carrier(c.create), {"/D", c.word, c.target}, sandbox.drives());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    std::string label = drive_root + "/.volume-label";
    if (c.label_file == nullptr) {
      EXPECT_FALSE(fs::exists(label));
    } else {
      Bytes bytes = wq_test::read_file(label);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.label_file);
    }
    expect_restored(drive_root + "/OUT", true);
  }
}

// Linux reads a leading "//" as "/", and so does the stub, whatever its C library's realpath
// keeps: a host path target written with it restores where the single slash would, and a drive
// root written with it still holds the working directory, so a relative target lies below that.
TEST_F(RoundTrip, LeadingDoubleSlashNamesTheSameDirectory) {
  std::string setup = carrier({});
  std::string drive_root = sandbox.host("c");
  fs::create_directories(drive_root + "/work");
  RunOptions options;
  options.args = {"/" + drive_root + "/out", "/Q"};
  options.drives = "C=" + drive_root;
  RunResult result = wq_test::run_program(setup, options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  expect_restored(drive_root + "/out", true);

  options.args = {"rel", "/Q"};
  options.drives = "C=/" + drive_root;
  options.cwd = drive_root + "/work";
  result = wq_test::run_program(setup, options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  expect_restored(drive_root + "/work/rel", true);
  EXPECT_FALSE(fs::exists(drive_root + "/rel"));
}

// wq4zip extract FILE WORDS is the run of FILE with WORDS: the same output, status and files.
TEST_F(RoundTrip, ExtractIsTheSameRunAsTheFileItself) {
  std::string good = carrier({});
  std::string damaged = sandbox.host("damaged");
  Bytes bytes = wq_test::read_file(good);
  bytes[wq_test::archive_offset_of(bytes)] ^= 0x01;  // the header's magic
  wq_test::write_executable(damaged, bytes);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> words;
    int status;
    size_t files;  // restored
  };
  std::string out = sandbox.host("out");
  const Case cases[] = {
      {"a whole tree", good, {"/D", dos_path(out)}, 0, std::size(kTree)},
      {"flat, some files", good, {dos_path(out), "b409*"}, 0, 3},
      {"a listing", good, {"/I"}, 0, 0},
      {"the usage text", good, {}, 1003 & 0xFF, 0},
      {"a damaged file", damaged, {dos_path(out)}, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    RunResult itself = run(c.file, c.words);
    EXPECT_EQ(itself.status, c.status);
    std::map<std::string, Bytes> restored = snapshot(out);
    EXPECT_EQ(restored.size(), c.files);
    fs::remove_all(out);
    std::vector<std::string> args = {"extract", c.file};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult extracted = run(WQ_ZIP, args);
    EXPECT_EQ(extracted.status, itself.status);
    EXPECT_EQ(extracted.out, itself.out);
    EXPECT_EQ(extracted.err, itself.err);
    EXPECT_TRUE(snapshot(out) == restored);
  }
}

}  // namespace
