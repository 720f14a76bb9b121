/*
 * Builds the help in one string and writes it with a single fputs. After the fixed synopsis,
 * show_help takes one of two ways: the table of commands with the program's options, or one
 * command's description with its own. Both take their option table from option_lines, and indented
 * lines up descriptions of several lines. Names and descriptions come from the CLI::App objects,
 * while the synopsis is plain text that has to be kept in step by hand.
 */
#include "packer/command_help.h"

#include <cstdio>
#include <string>

namespace packer {

namespace {

constexpr const char* kSynopsis =
    "Usage: wq4zip create [OPTIONS] OUTPUT SOURCE...\n"
    "       wq4zip list [--long | --json] FILE\n"
    "       wq4zip test FILE\n"
    "       wq4zip extract [--into DIR] FILE [WORD...]\n"
    "       wq4zip keygen [-p PUBKEY] [-s SECKEY] [-W] [--force]\n"
    "       wq4zip sign [--detached] SECKEY FILE\n"
    "       wq4zip verify --key PUBKEY [--detached SIG] FILE\n";

// Text of several lines with every line after the first indented by n spaces.
std::string indented(std::string text, size_t n) {
  // The step of 1 + n passes the newline and the spaces just inserted, so the search goes on at
  // the next line's own text.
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
    // Four spaces take the place of "-x, ", so that long names line up with or without a short
    // one.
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

}  // namespace

void show_help(const CLI::App& program, const CLI::App* command) {
  std::string text = kSynopsis;
  text += "\n";
  if (command == nullptr) {
    text += program.get_description() + "\n\n";
    // The empty filter selects the defined commands; called without an argument, CLI11 would
    // return the parsed ones.
    for (const CLI::App* each : program.get_subcommands({})) {
      std::string name = "  " + each->get_name();
      // This pads short names but would also cut one of more than 9 characters.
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

}  // namespace packer
