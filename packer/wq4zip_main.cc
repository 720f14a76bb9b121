// wq4zip: makes self-extracting files for the wq4sfx stub, lists and tests them, and restores
// them with the stub's own run sequence.
//
// The command line is parsed by CLI11: one subcommand per job, each with its own options and
// --help. The option values are checked by each command, after parsing, so that every refusal
// reads the same whatever the library would have said; bad usage exits with 2, a failed job
// with 1. This file parses and dispatches; each command's work lives in its own unit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/command_help.h"
#include "packer/command_status.h"
#include "packer/create_command.h"
#include "packer/extract_command.h"
#include "packer/inspect_commands.h"
#include "packer/printable_text.h"
#include "packer/signing_commands.h"

namespace {

using packer::usage_error;
using packer::with_output_written;

constexpr const char* kVersion = "wq4zip 2.0 (archive layout 2.0)";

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
  CLI::App* keygen = program.add_subcommand(
      "keygen", "make a key pair for signing, in minisign's formats: PUBKEY and SECKEY");
  CLI::App* sign = program.add_subcommand("sign", "sign FILE with the secret key SECKEY");
  CLI::App* verify = program.add_subcommand(
      "verify", "check FILE's signature against the public key PUBKEY; exit 1 unless it holds");

  packer::CreateWords create_words;
  packer::define_create(*create, create_words);
  std::vector<std::string> list_files;
  list->add_option("FILE", list_files);
  packer::ListSettings list_settings;
  list->add_flag("-l,--long", list_settings.long_names,
                 "add the base part of each stored name, before its path");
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

  packer::KeygenWords keygen_words;
  packer::define_keygen(*keygen, keygen_words);
  packer::SignWords sign_words;
  packer::define_sign(*sign, sign_words);
  packer::VerifyWords verify_words;
  packer::define_verify(*verify, verify_words);

  bool command_help = false;
  const std::initializer_list<CLI::App*> commands = {create, list, test,  extract,
                                                     keygen, sign, verify};
  for (CLI::App* command : commands) {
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
  for (CLI::App* command : commands) {
    if (command->parsed()) chosen = command;
  }
  if (chosen == nullptr) {
    if (help) {
      packer::show_help(program, nullptr);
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
    packer::show_help(program, chosen);
    return with_output_written(0);
  }
  if (chosen == extract) {
    return packer::run_extract(extract->remaining(), extract->count("--into") > 0
                                                         ? std::optional<std::string>(into)
                                                         : std::nullopt);
  }
  if (!chosen->remaining().empty()) return refuse_extra(chosen->remaining(), "word");
  if (chosen == create) {
    create_words.paths.insert(create_words.paths.end(), operands.begin(), operands.end());
    return packer::run_create(*create, create_words);
  }
  if (chosen == keygen) return packer::run_keygen(*keygen, keygen_words);
  if (chosen == sign) {
    sign_words.operands.insert(sign_words.operands.end(), operands.begin(), operands.end());
    return packer::run_sign(*sign, sign_words);
  }
  if (chosen == verify) {
    verify_words.files.insert(verify_words.files.end(), operands.begin(), operands.end());
    return packer::run_verify(*verify, verify_words);
  }
  if (chosen == list) {
    list_files.insert(list_files.end(), operands.begin(), operands.end());
    return packer::run_inspect(
        list->get_name(), list_files,
        [&](const packer::ByteSource& source, packer::CommandOutput* output) {
          return packer::list_archive_with(source, output, list_settings);
        });
  }
  test_files.insert(test_files.end(), operands.begin(), operands.end());
  return packer::run_inspect(test->get_name(), test_files, packer::test_archive);
}
