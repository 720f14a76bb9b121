// An entry's output path: formed from its stored name under the target directory, and shown in
// the entry's line ("Exploding", "Testing" or "Kept").
//
// Format notes:
// - A stored name \base\dirs/rel\path gives three output paths under the target directory T
//   (X: being T's drive): without directories T + own name; with directories T + rel\path; with
//   absolute directories X:\ + base\dirs\rel\path, the slash read as a backslash.
#pragma once

#include <cstddef>

// The output path buffer: 255 characters and the NUL.
inline constexpr size_t kOutputPathSize = 256;

// Forms the output path of a stored name under the target directory by the run's options
// (name's slash may be rewritten on the way); false when it does not fit.
[[nodiscard]] bool form_output_path(const char* target, char* name, char (&out)[kOutputPathSize]);

// Prints an entry's "Exploding" line (not in quiet mode), control bytes of the path as '?'.
void print_exploding_line(const char* output_path);
// The same for an entry checked in a test run ("Testing"), and for one passed over because
// something stands at its path ("Kept", also in quiet mode).
void print_testing_line(const char* output_path);
void print_kept_line(const char* output_path);
