// Text that the run prints on behalf of the archive or the user: names, paths, labels.
//
// Every byte that a terminal could take as a control (archive/terminal_text.h: C0, DEL, C1 raw
// or in UTF-8, the bidirectional controls) could move the cursor, clear the terminal, forge a
// line of the run's output or reorder what it shows; it is printed as '?'. Every other byte is
// printed as it is.
#pragma once

#include <cstddef>
#include <cstdio>

#include "archive/terminal_text.h"

// Prints the text (up to its NUL) on standard output, each byte of a control as '?'.
void print_shown(const char* text);
// The same for at most length bytes, stopping early at a NUL.
void print_shown(const char* text, size_t length);
// The text (up to its NUL) on the stream, each byte of a control as '?'.
void print_shown(std::FILE* stream, const char* text);
