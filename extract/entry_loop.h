// The walk over the archive's entries: listing, selecting, naming and restoring each one.
//
// Format notes:
// - A stored name \base\dirs/rel\path gives three output paths under the target directory T
//   (X: being T's drive): without directories T + own name; with directories T + rel\path; with
//   absolute directories X:\ + base\dirs\rel\path, the slash read as a backslash.
// - A stored name with a ".." component (either slash read as a separator) could name a file
//   outside the target, and one with a control byte (1 to 31, 127) a file that no listing shows
//   truly; either is refused before anything is created for it. So is an output path
//   too long for its 256-byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The output path buffer: 255 characters and the NUL.
inline constexpr size_t kOutputPathSize = 256;

// Walks every entry of the trailer in stored order with the target directory, every directory
// and file that it creates contained beneath the target directory (or its drive's root, with
// absolute directories). Returns 0 after the last entry, or the first nonzero result of the file
// writer. In a test run (run_state.test_only) each selected entry is checked as it would be
// restored and nothing is written; a summary line follows the last. With run_state.keep_existing
// an entry whose output path is taken is passed over. The output paths written are remembered
// (repeated_paths.h).
int extract_all(const char* target_directory);

// Prints an entry's "Exploding" line (not in quiet mode), control bytes of the path as '?'.
void print_exploding_line(const char* output_path);
// The same for an entry checked in a test run ("Testing"), and for one passed over because
// something stands at its path ("Kept", also in quiet mode).
void print_testing_line(const char* output_path);
void print_kept_line(const char* output_path);
