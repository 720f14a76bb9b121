// The option bits of a run and of the trailer's stored options, and the letters that name them.
#pragma once

#include <cstddef>
#include <cstdint>

// The run's option word. The trailer's stored options and the undo mask use the same bits.
using ExtractOptions = uint32_t;
inline constexpr ExtractOptions OPT_QUIET = 0x02;     // no "Exploding" lines
inline constexpr ExtractOptions OPT_DIRS = 0x04;      // recreate directories
inline constexpr ExtractOptions OPT_ABSOLUTE = 0x08;  // from the drive's root; with OPT_DIRS only
inline constexpr ExtractOptions OPT_VOLUME = 0x20;    // set the volume label
inline constexpr ExtractOptions OPT_INFO = 0x40;      // list instead of restoring

// One option letter: the stub's words /Q /D /P /V /I set its bits, the words -Q -D -P -V withdraw
// them from the stored options, and the archiving tool stores them by the same letters.
struct OptionLetter {
  char letter;          // upper case; either case names it
  ExtractOptions bits;  // P stands for directories from the drive's root: both bits
  bool undoable;        // whether a "-" word withdraws it (every letter but I)
};
inline constexpr OptionLetter kOptionLetters[] = {
    {'Q', OPT_QUIET, true},  {'D', OPT_DIRS, true},  {'P', OPT_DIRS | OPT_ABSOLUTE, true},
    {'V', OPT_VOLUME, true}, {'I', OPT_INFO, false},
};

// The entry of kOptionLetters for the letter (either case), or null when it names no option.
[[nodiscard]] const OptionLetter* find_option_letter(char letter);
