#include "packer/options_and_label.h"

#include <cinttypes>
#include <cstdio>

#include "archive/options.h"
#include "packer/printable_text.h"

namespace packer {

bool parse_option_letters(std::string_view letters, uint32_t* options) {
  uint32_t bits = 0;
  for (char c : letters) {
    const OptionLetter* option = find_option_letter(c);
    if (option == nullptr) return false;
    bits |= option->bits;
  }
  *options = bits;
  return true;
}

namespace {

// Whether a letter's bits are all set and no wider letter holding them is set as well: both bits
// of P show as P alone, not as D and P.
bool letter_shows(const OptionLetter& option, uint32_t options) {
  if ((options & option.bits) != option.bits) return false;
  for (const OptionLetter& wider : kOptionLetters) {
    bool holds = wider.bits != option.bits && (wider.bits & option.bits) == option.bits;
    if (holds && (options & wider.bits) == wider.bits) return false;
  }
  return true;
}

}  // namespace

std::string option_letters(uint32_t options) {
  std::string letters;
  uint32_t known = 0;
  for (const OptionLetter& option : kOptionLetters) {
    if (!letter_shows(option, options)) continue;
    letters += option.letter;
    known |= option.bits;
  }
  uint32_t other = options & ~known;
  if (other != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, other);
    if (!letters.empty()) letters += ' ';
    letters += "other bits ";
    letters += hex;
  }
  return letters.empty() ? "none" : letters;
}

LabelResult check_label(std::string_view label) {
  if (label.size() > kMaxLabelCharacters) return LabelResult::kTooLong;
  for (char c : label) {
    if (is_control(c)) return LabelResult::kControlCharacter;
  }
  return LabelResult::kOk;
}

}  // namespace packer
