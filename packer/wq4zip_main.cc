// wq4zip: makes self-extracting files for the wq4sfx stub, lists and tests them, and restores
// them with the stub's own run sequence.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/run_sequence.h"
#include "packer/byte_source.h"
#include "packer/create_job.h"
#include "packer/inspect_commands.h"
#include "packer/options_and_label.h"
#include "packer/pack_stream.h"
#include "packer/printable_text.h"
#include "packer/stored_name.h"
#include "platform/startup.h"

namespace {

constexpr const char* kVersion = "wq4zip 2.0 (archive layout 2.0)";
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "Usage: wq4zip create [OPTIONS] OUTPUT SOURCE...\n"
    "       wq4zip list FILE\n"
    "       wq4zip test FILE\n"
    "       wq4zip extract FILE [WORD...]\n"
    "\n"
    "Makes and inspects self-extracting files for the wq4sfx stub.\n"
    "\n"
    "  create   write OUTPUT: a copy of the stub followed by an archive of every regular\n"
    "           file below each SOURCE directory (or of a SOURCE that is a file)\n"
    "  list     show FILE's trailer and one line per entry: packed size, date, stored name\n"
    "  test     decode every entry of FILE without writing anything; exit 1 if one is damaged\n"
    "  extract  restore FILE's entries as running FILE with the same WORDs would\n"
    "\n"
    "Options of create:\n"
    "  --stub FILE        the stub to copy (default: wq4sfx next to wq4zip)\n"
    "  --base TEXT        base part of the stored names, such as \\APP\\V2 (default: each\n"
    "                     SOURCE directory's absolute path, with '/' as '\\')\n"
    "  --options LETTERS  options the extractor applies unless withdrawn: Q quiet,\n"
    "                     D directories, P absolute directories, V volume label, I list\n"
    "  --label TEXT       volume label, at most 24 characters\n"
    "  --literals MODE    binary, text, or auto (default: per file, the smaller stream)\n"
    "  --window SIZE      dictionary window: 1024, 2048 or 4096 bytes (default 4096)\n"
    "  -v, --verbose      one line per stored file, then a summary\n"
    "\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n";

void print_error(const std::string& message) {
  std::fprintf(stderr, "wq4zip: %s\n", message.c_str());
}

int usage_error(const std::string& message) {
  print_error(message);
  std::fprintf(stderr, "Try 'wq4zip --help' for more information.\n");
  return kBadUsage;
}

int show_help() {
  std::fputs(kUsage, stdout);
  return 0;
}

bool is_help(std::string_view word) { return word == "-h" || word == "--help"; }

// The stub that lies next to this program.
std::string default_stub() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "wq4sfx";
  std::string self(path.data(), static_cast<size_t>(length));
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/wq4sfx";
}

int run_create(int argc, char** argv) {
  packer::CreateRequest request;
  bool verbose = false;
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view word = argv[i];
    if (options_done || word.size() < 2 || word[0] != '-') {
      positional.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (is_help(word)) return show_help();
    if (word == "-v" || word == "--verbose") {
      verbose = true;
      continue;
    }
    // Long options with a value: --name=VALUE or --name VALUE.
    std::string_view name = word;
    std::string value;
    bool has_value = false;
    size_t equals = word.find('=');
    if (word.starts_with("--") && equals != std::string_view::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      has_value = true;
    }
    static constexpr std::string_view kWithValue[] = {"--stub",  "--base",     "--options",
                                                      "--label", "--literals", "--window"};
    bool known = false;
    for (std::string_view option : kWithValue) known = known || name == option;
    if (!known) return usage_error("unknown option '" + packer::printable(word) + "'");
    if (!has_value) {
      if (i + 1 >= argc) return usage_error("option '" + std::string(name) + "' needs a value");
      value = argv[++i];
    }

    if (name == "--stub") {
      request.stub = value;
    } else if (name == "--base") {
      std::string base;
      packer::NameResult result = packer::base_from_text(value, &base);
      if (result != packer::NameResult::kOk) {
        return usage_error("bad --base '" + packer::printable(value) +
                           "': " + packer::describe(result));
      }
      request.base = base;
    } else if (name == "--options") {
      if (!packer::parse_option_letters(value, &request.stored_options)) {
        return usage_error("bad --options '" + packer::printable(value) +
                           "': use the letters Q, D, P, V and I");
      }
    } else if (name == "--label") {
      switch (packer::check_label(value)) {
        case packer::LabelResult::kOk:
          break;
        case packer::LabelResult::kTooLong:
          return usage_error("--label: at most 24 characters");
        case packer::LabelResult::kControlCharacter:
          return usage_error("--label: no control characters");
      }
      request.label = value;
    } else if (name == "--literals") {
      if (value == "binary") {
        request.literals = packer::LiteralChoice::kBinary;
      } else if (value == "text") {
        request.literals = packer::LiteralChoice::kText;
      } else if (value == "auto") {
        request.literals = packer::LiteralChoice::kAuto;
      } else {
        return usage_error("bad --literals '" + packer::printable(value) +
                           "': use binary, text or auto");
      }
    } else if (name == "--window") {
      char* end = nullptr;
      unsigned long window = std::strtoul(value.c_str(), &end, 10);
      unsigned bits =
          end != value.c_str() && *end == '\0' ? packer::dictionary_bits_for_window(window) : 0;
      if (bits == 0) {
        return usage_error("bad --window '" + packer::printable(value) +
                           "': use 1024, 2048 or 4096");
      }
      request.dictionary_bits = bits;
    }
  }
  if (positional.size() < 2) return usage_error("create needs OUTPUT and at least one SOURCE");
  request.output = positional[0];
  request.sources.assign(positional.begin() + 1, positional.end());
  if (request.stub.empty()) request.stub = default_stub();
  request.warn = [](const std::string& message) { print_error("warning: " + message); };
  if (verbose) {
    request.progress = [](const std::string& line) { std::printf("  %s\n", line.c_str()); };
  }

  packer::CreateFigures figures;
  std::string error;
  if (!packer::create_self_extractor(request, &figures, &error)) {
    print_error(error);
    return kFailure;
  }
  if (verbose) {
    std::printf("%s: %u entries, %llu bytes packed into %llu; stub %llu bytes, file %llu bytes\n",
                packer::printable(request.output).c_str(), figures.entries,
                static_cast<unsigned long long>(figures.unpacked_bytes),
                static_cast<unsigned long long>(figures.packed_bytes),
                static_cast<unsigned long long>(figures.stub_bytes),
                static_cast<unsigned long long>(figures.file_bytes));
  }
  return 0;
}

// list and test: one FILE, nothing else.
int run_inspect(const char* command, int argc, char** argv,
                int (*inspect)(const packer::ByteSource&, packer::CommandOutput*)) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && is_help(word)) {
      return show_help();
    } else if (!options_done && word.size() > 1 && word[0] == '-') {
      return usage_error("unknown option '" + packer::printable(word) + "'");
    } else {
      positional.emplace_back(word);
    }
  }
  if (positional.size() != 1) return usage_error(std::string(command) + " needs exactly one FILE");
  const std::string& path = positional[0];
  packer::FileSource source;
  std::string error;
  if (!source.open(path, &error)) {
    print_error(packer::printable(path) + ": " + error);
    return kFailure;
  }
  packer::CommandOutput output;
  int status = inspect(source, &output);
  std::fputs(output.out.c_str(), stdout);
  std::fflush(stdout);
  if (!output.err.empty()) print_error(packer::printable(path) + ": " + output.err);
  return status;
}

// The stub's own run, with FILE standing for the running stub.
int run_extract(int argc, char** argv) {
  if (argc < 1) return usage_error("extract needs FILE");
  if (is_help(argv[0])) return show_help();
  int rc = platform_start(argv[0]);
  if (rc != 0) return rc;
  run_extractor(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  std::string_view command = argv[1];
  if (is_help(command)) return show_help();
  if (command == "--version") {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (command == "create") return run_create(argc - 2, argv + 2);
  if (command == "list") return run_inspect("list", argc - 2, argv + 2, packer::list_archive);
  if (command == "test") return run_inspect("test", argc - 2, argv + 2, packer::test_archive);
  if (command == "extract") return run_extract(argc - 2, argv + 2);
  return usage_error("unknown command '" + packer::printable(command) + "'");
}
