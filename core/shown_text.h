// Text that the run prints on behalf of the archive or the user: names, paths, labels.
//
// A byte from 1 to 31 or 127 in such text could move the cursor, clear the terminal or forge a
// line of the run's output; it is printed as '?'. Every other byte is printed as it is.
#pragma once

#include <cstddef>

// Whether the byte is one that printed text shows as '?'.
[[nodiscard]] constexpr bool is_control_byte(unsigned char byte) {
  return (byte >= 1 && byte <= 31) || byte == 127;
}

// Prints the text (up to its NUL) on standard output, each control byte as '?'.
void print_shown(const char* text);
// The same for at most length bytes, stopping early at a NUL.
void print_shown(const char* text, size_t length);
