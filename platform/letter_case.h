// The host system's letter case: names and option words compare with only a to z folded, and
// drive letters name drives in either case.
#pragma once

#include <cstdint>

// The letter folded to upper case when it is one of a to z; every other byte value, 0x80 and
// above included, is itself.
constexpr char fold_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The drive number of a drive letter in either case, as the Dos* calls count drives (1 = A,
// 26 = Z), or 0 for a byte that is no letter a to z.
constexpr uint16_t drive_number_of(char letter) {
  const char c = fold_letter(letter);
  return (c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c - 'A' + 1) : uint16_t{0};
}

// The letter of a drive number from 1 (A) to 26 (Z).
constexpr char drive_letter_of(uint16_t number) { return static_cast<char>('A' + number - 1); }
