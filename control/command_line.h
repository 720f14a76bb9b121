// The command line: option words, undo words, the target directory and the selection patterns.
//
// A word whose first character is "/" or "-" is an option word; every other word is a plain
// word. On POSIX a word that begins with "/" and holds a second "/" is a host path and a plain
// word: as the target it stands for the drive form of the drive that holds it (/tmp/out is
// C:\tmp\out with C: mapped to /). The first plain word names the target directory (unless /I has preset it to ".\"), the
// others are patterns. Options act wherever they stand: all option words are read before the
// first plain word is used. Undo words (-Q, -D, -P, -V) withdraw options stored in the archive,
// never options given on the command line.
#pragma once

// Fills the run state from the argument words (the first, the program's name, is skipped). Shows
// the usage text when there are no words or no target; ends the run with message 7 when the
// target cannot be set up, and with message 13 when there are more patterns than the list holds.
void parse_command_line(int argc, char** argv);

// Whether the word is an option word that asks for the listing instead of a restore (/I or -I,
// either case): with it the target is preset and every plain word is a pattern.
[[nodiscard]] bool asks_for_listing(const char* word);

// Prints the usage text and ends the run with status 1003.
[[noreturn]] void show_usage();

inline constexpr int kUsageStatus = 1003;
