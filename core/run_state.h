// The run state: the one process-wide set of values that every step of a run reads and fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_layout.h"
#include "archive/options.h"
#include "platform/doscalls.h"

// The target directory: an absolute path ending in a backslash, or ".\" in information mode.
inline constexpr size_t kTargetDirectorySize = 1024;
// Pointer slots of the selection list: 1023 patterns and the null slot that ends the list.
inline constexpr size_t kSelectionSlots = 1024;

struct RunState {
  ExtractOptions options;                       // command line, then the trailer merge
  ExtractOptions undo_mask;                     // undo words: stored options to withdraw
  ExtractOptions set_aside;                     // stored OPT_ABSOLUTE, OPT_VOLUME not taken
  const char* archive_path;                     // the program's own file (platform's text)
  HFILE archive;                                // read-only, open from open_archive to the end
  ArchiveTrailer trailer;                       // read by open_archive; outlives the handle
  char target_directory[kTargetDirectorySize];  // empty until a target is named
  const char* selection_list[kSelectionSlots];  // command-line words; ends at a null slot
  bool pattern_matched[kSelectionSlots];        // per selection pattern: an entry matched it
  uint8_t machine_mode;                         // 0 real mode, nonzero protected mode
  bool test_only;                               // decode and check every entry, write nothing
  bool keep_existing;                           // an entry whose output path is taken is kept
  bool no_setup_command;                        // the stored setup command is withdrawn
  bool keep_temporary_target;                   // a target made for the setup command stays
};

extern RunState run_state;

// Zeroes the run state, as at start-up.
void reset_run_state();
