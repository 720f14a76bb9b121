// The host system's letter case: names and option words compare with only a to z folded.
#pragma once

// The letter folded to upper case when it is one of a to z; every other byte value, 0x80 and
// above included, is itself.
constexpr char fold_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
