// wq4zip: makes self-extracting files for the wq4sfx stub, lists and tests them, and restores
// them with the stub's own run sequence.
//
// The command line is parsed by CLI11: one subcommand per job, each with its own options and
// --help. The option values are checked here, after parsing, so that every refusal reads the
// same whatever the library would have said; bad usage exits with 2, a failed job with 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
#include "control/run_sequence.h"
#include "packer/byte_source.h"
#include "packer/create_job.h"
#include "packer/inspect_commands.h"
#include "packer/options_and_label.h"
#include "packer/pack_stream.h"
#include "packer/path_filter.h"
#include "packer/printable_text.h"
#include "packer/progress_line.h"
#include "packer/stored_name.h"
#include "platform/startup.h"

namespace {

constexpr const char* kVersion = "wq4zip 2.0 (archive layout 2.0)";
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

constexpr const char* kSynopsis =
    "Usage: wq4zip create [OPTIONS] OUTPUT SOURCE...\n"
    "       wq4zip list [--long | --json] FILE\n"
    "       wq4zip test FILE\n"
    "       wq4zip extract [--into DIR] FILE [WORD...]\n";

void print_error(const std::string& message) {
  std::fprintf(stderr, "wq4zip: %s\n", message.c_str());
}

// A descriptor of 0, 1 and 2 that is closed gets /dev/null opened read-only: no file of the job
// takes its number, and writing standard output there fails, as it would have, and is reported.
void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// Writes standard output out; false, with the reason in *error, when the host did not take it
// all (a full device, a closed descriptor). The reason is the errno of the last failed call,
// which is the failed write's.
bool output_written(std::string* error) {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return true;
  const int error_number = errno;
  *error = std::string("cannot write standard output: ") +
           (error_number != 0 ? std::strerror(error_number) : "write error");
  return false;
}

// A command's status once its standard output is written out: kFailure, with a message on
// standard error, when it could not be.
int with_output_written(int status) {
  std::string error;
  if (output_written(&error)) return status;
  print_error(error);
  return kFailure;
}

int usage_error(const std::string& message) {
  print_error(message);
  std::fprintf(stderr, "Try 'wq4zip --help' for more information.\n");
  return kBadUsage;
}

// Text of several lines with every line after the first indented by n spaces.
std::string indented(std::string text, size_t n) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 1 + n) {
    text.insert(at + 1, n, ' ');
  }
  return text;
}

// The options of one command, as the help shows them: names and value word, then the
// description, which may run over several lines.
std::string option_lines(const CLI::App& command) {
  std::string text;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional()) continue;
    std::string names;
    for (const std::string& name : option->get_snames()) names += "-" + name + ", ";
    if (names.empty()) names = "    ";
    for (const std::string& name : option->get_lnames()) names += "--" + name + ", ";
    names.resize(names.size() - 2);
    if (!option->get_option_text().empty()) names += " " + option->get_option_text();
    std::string line = "  " + names;
    constexpr size_t kDescriptionColumn = 23;
    line += line.size() < kDescriptionColumn - 1
                ? std::string(kDescriptionColumn - line.size(), ' ')
                : "\n" + std::string(kDescriptionColumn, ' ');
    text += line + indented(option->get_description(), kDescriptionColumn) + "\n";
  }
  return text;
}

// The whole program's help, or one command's: the synopsis, what the command does, its options.
void show_help(const CLI::App& program, const CLI::App* command) {
  std::string text = kSynopsis;
  text += "\n";
  if (command == nullptr) {
    text += program.get_description() + "\n\n";
    for (const CLI::App* each : program.get_subcommands({})) {
      std::string name = "  " + each->get_name();
      name.resize(11, ' ');
      text += name + indented(each->get_description(), 11) + "\n";
    }
    text += "\nEach command takes --help for its own options.\n\n";
    text += option_lines(program);
  } else {
    text +=
        "wq4zip " + command->get_name() + ":\n  " + indented(command->get_description(), 2) + "\n";
    std::string options = option_lines(*command);
    if (!options.empty()) text += "\nOptions of " + command->get_name() + ":\n" + options;
  }
  std::fputs(text.c_str(), stdout);
}

// Where the stub is looked for when --stub is not given, in this order: next to this program
// (the build tree), then lib/wq4zip/ beside the bin/ that holds it (an installed prefix).
std::vector<std::string> stub_places() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {"wq4sfx"};
  std::filesystem::path directory =
      std::filesystem::path(std::string(path.data(), static_cast<size_t>(length))).parent_path();
  return {(directory / "wq4sfx").string(),
          (directory.parent_path() / "lib" / "wq4zip" / "wq4sfx").lexically_normal().string()};
}

// The first of those places that holds a file, or empty.
std::string default_stub() {
  for (const std::string& place : stub_places()) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "";
}

// What the command line gave create, before checking.
struct CreateWords {
  std::vector<std::string> paths;  // OUTPUT, then the SOURCEs
  std::string stub;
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
  bool quiet = false;
  bool verbose = false;
};

// An option that may be given again and again, one value each time.
CLI::Option* repeatable(CLI::Option* option) {
  return option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
}

void define_create(CLI::App& create, CreateWords& words) {
  create
      .add_option("--stub", words.stub,
                  "the stub to copy (default: wq4sfx next to wq4zip, else\n"
                  "../lib/wq4zip/wq4sfx from it)")
      ->option_text("FILE");
  create
      .add_option("--base", words.base,
                  "base part of the stored names, such as \\APP\\V2 (default: the\n"
                  "SOURCE directory's own name, \\app for /home/u/app; \\ for none)")
      ->option_text("TEXT");
  create
      .add_option("--options", words.options,
                  "options the extractor applies unless withdrawn: Q quiet,\n"
                  "D directories, P absolute directories, V volume label, I list\n"
                  "(default: D; --options '' stores none)")
      ->option_text("LETTERS");
  create.add_option("--label", words.label, "volume label, at most 24 characters")
      ->option_text("TEXT");
  repeatable(create.add_option("--exclude", words.excludes,
                               "leave out what matches PATTERN below SOURCE (repeatable):\n"
                               "'*.o' any component, 'docs/*.tmp' from SOURCE down"))
      ->option_text("PATTERN");
  repeatable(create.add_option("--include", words.includes,
                               "store only the files that match a PATTERN (repeatable);\n"
                               "--exclude still wins"))
      ->option_text("PATTERN");
  create
      .add_option("--files-from", words.files_from,
                  "store only the paths listed in FILE ('-': standard input), one a\n"
                  "line, each below a SOURCE (default SOURCE: the working directory)")
      ->option_text("FILE");
  create.add_flag("--null", words.null_separated,
                  "--files-from entries end with NUL, as find -print0 writes them");
  create.add_flag("-L,--follow-links", words.follow_links,
                  "store what symbolic links point to (default: pass them over)");
  create
      .add_option("--level", words.level,
                  "fast, default or best: how hard the encoder looks for matches")
      ->option_text("LEVEL");
  create.add_flag("-1", words.level_fast, "the same as --level fast");
  create.add_flag("-6", words.level_default, "the same as --level default");
  create.add_flag("-9", words.level_best, "the same as --level best");
  create
      .add_option("--literals", words.literals,
                  "binary, text, or auto (default: per file, the smaller stream)")
      ->option_text("MODE");
  create
      .add_option("--window", words.window,
                  "dictionary window: 1024, 2048 or 4096 bytes (default 4096)")
      ->option_text("SIZE");
  create
      .add_option("--threads", words.threads,
                  "threads that compress the files (default: one per online\n"
                  "processor); the file made is the same for any number")
      ->option_text("N");
  create.add_flag("-q,--quiet", words.quiet, "no progress line on a terminal");
  create.add_flag("-v,--verbose", words.verbose, "one line per stored file, then a summary");
  create.add_option("paths", words.paths)->option_text("OUTPUT SOURCE...");
}

// The encoder's effort from --level and -1, -6, -9; when more than one is given they must name
// the same level.
int check_level(const CLI::App& create, const CreateWords& words, ImplodeEffort* effort) {
  struct Level {
    const char* name;
    const char* flag;
    ImplodeEffort effort;
  };
  static constexpr Level kLevels[] = {{"fast", "-1", ImplodeEffort::kFast},
                                      {"default", "-6", ImplodeEffort::kDefault},
                                      {"best", "-9", ImplodeEffort::kBest}};
  const Level* chosen = nullptr;
  std::string chosen_by;  // the word that chose it
  if (create.count("--level") > 0) {
    for (const Level& level : kLevels) {
      if (words.level == level.name) chosen = &level;
    }
    if (chosen == nullptr) {
      return usage_error("bad --level '" + packer::printable(words.level) +
                         "': use fast, default or best (or -1, -6, -9)");
    }
    chosen_by = std::string("--level ") + chosen->name;
  }
  for (const Level& level : kLevels) {
    if (create.count(level.flag) == 0) continue;
    if (chosen != nullptr && chosen != &level) {
      return usage_error(chosen_by + " and " + level.flag + " disagree: give one level");
    }
    chosen = &level;
    chosen_by = level.flag;
  }
  if (chosen != nullptr) *effort = chosen->effort;
  return 0;
}

// The paths of --files-from: a file, or standard input for "-".
bool read_path_list(const std::string& from, bool nul_separated, std::vector<std::string>* paths,
                    std::string* error) {
  FILE* file = from == "-" ? stdin : std::fopen(from.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open --files-from " + packer::shown(from) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  bool failed = std::ferror(file) != 0;
  int error_number = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read --files-from " + packer::shown(from) + ": " + std::strerror(error_number);
    return false;
  }
  *paths = packer::split_path_list(text, nul_separated);
  return true;
}

// Checks create's words into a request; 0, or the usage error's status.
int check_create(const CLI::App& create, const CreateWords& words, packer::CreateRequest* request) {
  if (create.count("--base") > 0) {
    std::string base;
    packer::NameResult result = packer::base_from_text(words.base, &base);
    if (result != packer::NameResult::kOk) {
      return usage_error("bad --base '" + packer::printable(words.base) +
                         "': " + packer::describe(result));
    }
    request->base = base;
  }
  if (!packer::parse_option_letters(words.options, &request->stored_options)) {
    return usage_error("bad --options '" + packer::printable(words.options) +
                       "': use the letters Q, D, P, V and I");
  }
  switch (packer::check_label(words.label)) {
    case packer::LabelResult::kOk:
      break;
    case packer::LabelResult::kTooLong:
      return usage_error("--label: at most 24 characters");
    case packer::LabelResult::kControlCharacter:
      return usage_error("--label: no control characters");
  }
  request->label = words.label;
  if (words.literals.empty() || words.literals == "auto") {
    request->literals = packer::LiteralChoice::kAuto;
  } else if (words.literals == "binary") {
    request->literals = packer::LiteralChoice::kBinary;
  } else if (words.literals == "text") {
    request->literals = packer::LiteralChoice::kText;
  } else {
    return usage_error("bad --literals '" + packer::printable(words.literals) +
                       "': use binary, text or auto");
  }
  if (create.count("--window") > 0) {
    char* end = nullptr;
    unsigned long window = std::strtoul(words.window.c_str(), &end, 10);
    unsigned bits = end != words.window.c_str() && *end == '\0'
                        ? packer::dictionary_bits_for_window(window)
                        : 0;
    if (bits == 0) {
      return usage_error("bad --window '" + packer::printable(words.window) +
                         "': use 1024, 2048 or 4096");
    }
    request->dictionary_bits = bits;
  }
  if (create.count("--threads") > 0) {
    char* end = nullptr;
    unsigned long threads = std::strtoul(words.threads.c_str(), &end, 10);
    if (end == words.threads.c_str() || *end != '\0' || words.threads[0] == '-' || threads < 1 ||
        threads > packer::kMaxCreateThreads) {
      return usage_error("bad --threads '" + packer::printable(words.threads) +
                         "': use a number from 1 to " + std::to_string(packer::kMaxCreateThreads));
    }
    request->threads = static_cast<unsigned>(threads);
  }
  if (int status = check_level(create, words, &request->effort); status != 0) return status;
  for (const std::string& pattern : words.excludes) request->filter.exclude(pattern);
  for (const std::string& pattern : words.includes) request->filter.include(pattern);
  request->follow_links = words.follow_links;
  const bool listed = create.count("--files-from") > 0;
  if (words.null_separated && !listed) return usage_error("--null goes with --files-from");
  if (words.paths.empty() || (words.paths.size() < 2 && !listed)) {
    return usage_error("create needs OUTPUT and at least one SOURCE");
  }
  request->output = words.paths[0];
  request->sources.assign(words.paths.begin() + 1, words.paths.end());
  if (request->sources.empty()) request->sources.push_back(".");
  request->stub = words.stub.empty() ? default_stub() : words.stub;
  return 0;
}

// The progress line on a terminal: redrawn in place at most ten times a second, and wiped when
// the job ends, so that what follows starts on a clean line.
class ProgressLine {
 public:
  ~ProgressLine() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void show(const packer::CreateProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool last = progress.files_done == progress.files_total;
    if (shown_ && !last && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r%s\033[K", packer::progress_text(progress, seconds).c_str());
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

int run_create(const CLI::App& create, const CreateWords& words) {
  packer::CreateRequest request;
  if (int status = check_create(create, words, &request); status != 0) return status;
  std::string error;
  if (request.stub.empty()) {
    std::string places;
    for (const std::string& place : stub_places()) {
      places += (places.empty() ? "" : " nor ") + packer::shown(place);
    }
    print_error("cannot find the stub wq4sfx: neither " + places +
                " exists; install wq4zip with its stub, or name a stub with --stub FILE");
    return kFailure;
  }
  if (create.count("--files-from") > 0) {
    std::vector<std::string> paths;
    if (!read_path_list(words.files_from, words.null_separated, &paths, &error)) {
      print_error(error);
      return kFailure;
    }
    request.listed = std::move(paths);
  }
  std::optional<ProgressLine> line;
  if (!words.quiet && !words.verbose && isatty(STDERR_FILENO) == 1) line.emplace();
  request.warn = [&line](const std::string& message) {
    if (line) std::fputs("\r\033[K", stderr);
    print_error("warning: " + message);
  };
  if (line) request.advance = [&line](const packer::CreateProgress& p) { line->show(p); };
  if (words.verbose) {
    request.progress = [](const std::string& text) { std::printf("  %s\n", text.c_str()); };
  }

  // The summary and every line before it are written out before OUTPUT is put in place: when
  // standard output fails, the job fails and OUTPUT stays as it was.
  const std::string shown_output = packer::printable(request.output);
  const bool verbose = words.verbose;
  request.before_rename = [&shown_output, verbose](const packer::CreateFigures& figures,
                                                   std::string* failure) {
    if (verbose) {
      std::printf("%s: %u entries, %llu bytes packed into %llu; stub %llu bytes, file %llu bytes\n",
                  shown_output.c_str(), figures.entries,
                  static_cast<unsigned long long>(figures.unpacked_bytes),
                  static_cast<unsigned long long>(figures.packed_bytes),
                  static_cast<unsigned long long>(figures.stub_bytes),
                  static_cast<unsigned long long>(figures.file_bytes));
    }
    return output_written(failure);
  };

  packer::CreateFigures figures;
  bool created = packer::create_self_extractor(request, &figures, &error);
  line.reset();
  if (!created) {
    print_error(error);
    return kFailure;
  }
  return 0;
}

// list and test: one FILE, nothing else.
int run_inspect(
    const CLI::App& command, const std::vector<std::string>& files,
    const std::function<int(const packer::ByteSource&, packer::CommandOutput*)>& inspect) {
  if (files.size() != 1) return usage_error(command.get_name() + " needs exactly one FILE");
  const std::string& path = files[0];
  packer::FileSource source;
  std::string error;
  if (!source.open(path, &error)) {
    print_error(packer::printable(path) + ": " + error);
    return kFailure;
  }
  packer::CommandOutput output;
  int status = inspect(source, &output);
  errno = 0;
  std::fputs(output.out.c_str(), stdout);
  status = with_output_written(status);
  if (!output.err.empty()) print_error(packer::printable(path) + ": " + output.err);
  return status;
}

// extract --into DIR: DIR (made when missing) becomes drive C: for this run, and its root the
// target, so every plain word the user gives is a pattern. With /I among the words no target is
// passed: the listing presets its own, and would take C:\ for a pattern.
int map_into(const std::string& directory, std::vector<std::string>* words) {
  std::error_code failed;
  std::filesystem::create_directories(directory, failed);
  std::error_code ignored;
  if (!std::filesystem::is_directory(directory, ignored)) {
    print_error("--into " + packer::shown(directory) + ": " +
                (failed ? failed.message() : std::string("not a directory")) +
                "; name a directory that can be made or written");
    return kFailure;
  }
  if (directory.find(';') != std::string::npos) {
    print_error("--into " + packer::shown(directory) +
                ": a directory whose name holds ';' cannot be mapped as a drive; use another");
    return kFailure;
  }
  const char* table = std::getenv("WQ4SFX_DRIVES");
  std::string drives = (table == nullptr ? std::string() : std::string(table) + ";") +
                       "C=" + std::filesystem::absolute(directory).string();
  setenv("WQ4SFX_DRIVES", drives.c_str(), 1);
  const bool listing = std::any_of(words->begin() + 1, words->end(), [](const std::string& word) {
    return asks_for_listing(word.c_str());
  });
  if (!listing) words->insert(words->begin() + 1, "C:\\");
  return 0;
}

// The stub's own run, with FILE standing for the running stub: FILE and every word after it go
// to the stub unparsed, so its option words (/Q, -D, ...) reach it as they were typed.
int run_extract(std::vector<std::string> words, const std::optional<std::string>& into) {
  if (words.empty()) return usage_error("extract needs FILE");
  if (into) {
    if (int status = map_into(*into, &words); status != 0) return status;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int rc = platform_start(argv[0]);
  if (rc != 0) return rc;
  run_extractor(static_cast<int>(words.size()), argv.data());
}

// The name of the option that a parse error is about: CLI11 begins its message with it.
std::string option_in_error(const CLI::ParseError& error) {
  std::string text = error.what();
  size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

// The first word that no command or option took: an option word, or a misplaced word.
int refuse_extra(const std::vector<std::string>& extras, const char* what) {
  const std::string& word = extras.front();
  if (word.size() > 1 && word[0] == '-') {
    return usage_error("unknown option '" + packer::printable(word) + "'");
  }
  return usage_error(std::string("unknown ") + what + " '" + packer::printable(word) + "'");
}

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  CLI::App program("Makes and inspects self-extracting files for the wq4sfx stub.", "wq4zip");
  program.set_help_flag();
  program.allow_extras();
  program.require_subcommand(0, 1);
  program.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool help = false;
  bool version = false;
  program.add_flag("-h,--help", help, "show this text");
  program.add_flag("--version", version, "show the version");

  CLI::App* create = program.add_subcommand(
      "create",
      "write OUTPUT: a copy of the stub followed by an archive of every regular\n"
      "file below each SOURCE directory (or of a SOURCE that is a file)");
  CLI::App* list = program.add_subcommand(
      "list",
      "show FILE's trailer and one line per entry: size, packed size, space saved,\n"
      "date, path; then the totals");
  CLI::App* test = program.add_subcommand(
      "test", "decode every entry of FILE without writing anything; exit 1 if one is damaged");
  CLI::App* extract = program.add_subcommand(
      "extract", "restore FILE's entries as running FILE with the same WORDs would");

  CreateWords create_words;
  define_create(*create, create_words);
  std::vector<std::string> list_files;
  list->add_option("FILE", list_files);
  packer::ListSettings list_settings;
  list->add_flag("-l,--long", list_settings.long_names,
                 "add the stored name of each entry as stored");
  list->add_flag("--json", list_settings.json,
                 "one JSON document instead: the trailer, the entries and the totals");
  std::vector<std::string> test_files;
  test->add_option("FILE", test_files);
  extract->prefix_command();
  std::string into;
  extract
      ->add_option("--into", into,
                   "restore into DIR, an ordinary directory (made when missing),\n"
                   "which stands for the drive: the words after FILE are then\n"
                   "options and patterns")
      ->option_text("DIR");

  bool command_help = false;
  for (CLI::App* command : {create, list, test, extract}) {
    command->set_help_flag();
    command->allow_extras();
    command->add_flag("-h,--help", command_help, "show this text");
  }

  if (argc < 2) return usage_error("no command given");
  // The words after "--" are operands whatever they look like. CLI11 hands them to the parent
  // when a command's operands are already satisfied, so they are split off here and given to
  // the command below. extract passes every word after FILE to the stub as it stands.
  std::vector<std::string> operands;
  int parsed = argc;
  if (std::string_view(argv[1]) != "extract") {
    for (int i = 2; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--") {
        operands.assign(argv + i + 1, argv + argc);
        parsed = i;
        break;
      }
    }
  }
  try {
    program.parse(parsed, argv);
  } catch (const CLI::ArgumentMismatch& error) {
    return usage_error("option '" + option_in_error(error) + "' needs a value");
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }

  CLI::App* chosen = nullptr;
  for (CLI::App* command : {create, list, test, extract}) {
    if (command->parsed()) chosen = command;
  }
  if (chosen == nullptr) {
    if (help) {
      show_help(program, nullptr);
      return with_output_written(0);
    }
    if (version) {
      std::printf("%s\n", kVersion);
      return with_output_written(0);
    }
    if (!program.remaining().empty()) return refuse_extra(program.remaining(), "command");
    return usage_error("no command given");
  }
  if (command_help) {
    show_help(program, chosen);
    return with_output_written(0);
  }
  if (chosen == extract) {
    return run_extract(extract->remaining(), extract->count("--into") > 0
                                                 ? std::optional<std::string>(into)
                                                 : std::nullopt);
  }
  if (!chosen->remaining().empty()) return refuse_extra(chosen->remaining(), "word");
  if (chosen == create) {
    create_words.paths.insert(create_words.paths.end(), operands.begin(), operands.end());
    return run_create(*create, create_words);
  }
  if (chosen == list) {
    list_files.insert(list_files.end(), operands.begin(), operands.end());
    return run_inspect(*list, list_files,
                       [&](const packer::ByteSource& source, packer::CommandOutput* output) {
                         return packer::list_archive_with(source, output, list_settings);
                       });
  }
  test_files.insert(test_files.end(), operands.begin(), operands.end());
  return run_inspect(*test, test_files, packer::test_archive);
}
