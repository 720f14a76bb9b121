// The help texts of wq4zip: the whole program's and each command's, drawn from the command line's
// definitions.
#pragma once

#include <CLI/CLI.hpp>

namespace packer {

// Writes to standard output the synopsis, then for a null command what the program does, its
// commands and options, else what that command does and its options.
void show_help(const CLI::App& program, const CLI::App* command);

}  // namespace packer
