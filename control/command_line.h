// The command line: option words, undo words, the host's own words, the target directory and the
// selection patterns.
//
// A word whose first character is "/" or "-" is an option word; every other word is a plain
// word. On POSIX a word that begins with "/" and holds a second "/" is a host path and a plain
// word: as the target it stands for the drive form of the drive that holds it (/tmp/out is
// C:\tmp\out with C: mapped to /). The first plain word names the target directory (unless /I
// has preset it to ".\"), the others are patterns. Options act wherever they stand: all option
// words are read before the first plain word is used. Undo words (-Q, -D, -P, -V) withdraw
// options stored in the archive, never options given on the command line; -R withdraws the
// archive's setup command.
//
// A word that begins with "--" is the POSIX host's own (every option word of the system is "/"
// or "-" and one letter, "/?" or "/H...", so none of them begins with "--"). They are spelled
// exactly, in lower case: --help, --version, --list (as /I), --test (every entry decoded and
// checked, nothing written; plain words are then patterns, as with /I), --target DIR (the next
// word, whatever it is, names the target; plain words are then all patterns), --quiet (as /Q),
// --no-overwrite, --no-run and --keep. Any other "--" word is named in one line and the usage
// text follows.
#pragma once

// Fills the run state from the argument words (the first, the program's name, is skipped). Shows
// the usage text when there are no words and for a word that asks for it or that it does not
// know; ends the run with message 7 when the target cannot be set up, and with message 13 when
// there are more patterns than the list holds. Leaves the target directory empty when no word
// names it, outside listing and test mode: the run then decides (run_sequence.h).
void parse_command_line(int argc, char** argv);

// Whether the word asks for a listing or a test instead of a restore (/I or -I in either case,
// --list, --test): with it the target is preset and every plain word is a pattern.
[[nodiscard]] bool asks_for_listing(const char* word);

// Whether the words ask for the version line (--version, not as the directory of --target).
[[nodiscard]] bool asks_for_version(int argc, char** argv);

// Prints the usage text and ends the run with status 1003.
[[noreturn]] void show_usage();

inline constexpr int kUsageStatus = 1003;
