// The walk over the archive's entries: listing, selecting, naming and restoring each one.
//
// Format notes:
// - Output paths are formed from the stored names as output_path.h describes.
// - A stored name with a ".." component (either slash read as a separator) could name a file
//   outside the target, and one with a control byte (1 to 31, 127) a file that no listing shows
//   truly; either is refused before anything is created for it. So is an output path
//   too long for its 256-byte buffer.
// - An entry that fails ends the run with its message, after every entry before it is whole and
//   named; nothing of the failed entry, or of any later one, is named.
#pragma once

// Walks every entry of the trailer in stored order with the target directory, every directory
// and file that it creates contained beneath the target directory (or its drive's root, with
// absolute directories). Returns 0 after the last entry; a failure ends the run with its message.
// In a test run (run_state.test_only) each selected entry is checked as it would be restored and
// nothing is written; a summary line follows the last. With run_state.keep_existing an entry
// whose output path is taken is passed over. The output paths written are remembered
// (repeated_paths.h).
int extract_all(const char* target_directory);
