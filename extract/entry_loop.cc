#include "extract/entry_loop.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "core/shown_text.h"
#include "extract/archive_reader.h"
#include "extract/entry_check.h"
#include "extract/entry_outcome.h"
#include "extract/file_writer.h"
#include "extract/output_path.h"
#include "extract/parallel_restore.h"
#include "extract/patterns.h"
#include "extract/repeated_paths.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"
#include "platform/startup.h"

namespace {

// Every directory and file of the entries is created beneath the target directory, or beneath its
// drive's root when the run restores absolute directories. A root that cannot be opened (a file,
// a dangling link, a directory that could not be made) is reported before the first entry that
// would be written beneath it: its result is returned.
APIRET contain_writes(const char* target) {
  char root[kOutputPathSize];
  const size_t length = strnlen(target, sizeof root - 1);
  std::memcpy(root, target, length);
  root[length] = '\0';
  if ((run_state.options & OPT_DIRS) && (run_state.options & OPT_ABSOLUTE) && length > 3) {
    root[3] = '\0';
  }
  return platform_set_write_root(root);
}

// With more than one decoding thread, entries are decoded side by side and committed in order
// (parallel_restore.h); their unnamed files wait in the write root. A test writes nothing, and a
// run that keeps existing files must see each path as the entries before it left it.
bool start_decoding_threads(ParallelRestore& engine) {
  if ((run_state.options & OPT_INFO) || run_state.test_only || run_state.keep_existing ||
      platform_decode_threads() < 2) {
    return false;
  }
  return engine.start(platform_decode_threads());
}

// Ends the run at a failure of the walk itself (text: what its message names), after every entry
// handed over before it is finished; an earlier entry that fails then gives its own message.
[[noreturn]] void walk_failed(ParallelRestore* engine, const EntryOutcome& outcome,
                              const char* text) {
  if (engine != nullptr) {
    const EntryOutcome earlier = engine->finish();
    if (earlier.fault != EntryFault::kNone) report_entry_fault(earlier, engine->failed_path());
  }
  report_entry_fault(outcome, text);
}

}  // namespace

int extract_all(const char* target_directory) {
  forget_output_paths();
  APIRET write_root = 0;
  if (!(run_state.options & OPT_INFO) && !run_state.test_only) {
    write_root = contain_writes(target_directory);
  }
  ParallelRestore threads;
  ParallelRestore* engine = start_decoding_threads(threads) ? &threads : nullptr;
  // Where the next record starts; the walk only moves forward from the first.
  uint32_t record_at = run_state.trailer.archive_offset + static_cast<uint32_t>(kHeaderSize);
  uint32_t selected = 0;
  for (uint32_t handled = 0; handled < run_state.trailer.entry_count; ++handled) {
    EntryHeader header;
    char name[kStoredNameSize];
    EntryOutcome outcome = read_entry_record(handled + 1, &header, name);
    if (outcome.fault != EntryFault::kNone) walk_failed(engine, outcome, "");
    const uint32_t data_at =
        record_at + static_cast<uint32_t>(kEntryHeaderSize) + header.name_length;
    record_at = data_at + header.packed_size;

    // An entry that is not restored is passed over.
    bool passed_over = !is_selected(name);
    if (!passed_over) ++selected;
    if (!passed_over && (run_state.options & OPT_INFO)) {
      std::printf("File: %6lu ", static_cast<unsigned long>(selected));
      print_shown(name);
      std::printf("\n");
      passed_over = true;
    }
    if (passed_over) {
      outcome = skip_packed_data(header.packed_size);
      if (outcome.fault != EntryFault::kNone) walk_failed(engine, outcome, "");
      continue;
    }

    const EntryOutcome refused = {EntryFault::kInvalidName, 0};
    const size_t name_length = std::strlen(name);
    if (name_refusal(name, name_length) != NameRefusal::kNone) {
      walk_failed(engine, refused, name);
    }
    char shown[kStoredNameSize];
    std::memcpy(shown, name, sizeof shown);
    char output_path[kOutputPathSize];
    if (!form_output_path(target_directory, name, output_path)) {
      walk_failed(engine, refused, shown);
    }
    FILESTATUS dates = {};
    dates.last_write_date = header.file_date;
    dates.last_write_time = header.file_time;
    if (run_state.machine_mode != 0) {
      dates.creation_date = dates.last_access_date = header.file_date;
      dates.creation_time = dates.last_access_time = header.file_time;
    }
    const EntryChecks checks = entry_checks(header);
    const EntryChecks* checked = carries_wq4zip_marker(run_state.trailer) ? &checks : nullptr;
    if (run_state.test_only) {
      print_testing_line(output_path);
      check_entry(output_path, header.packed_size, checked);
      continue;
    }
    // The same message for any number of decoding threads, before anything of the entry shows
    // (no entry has been handed over yet).
    if (write_root != 0) {
      if (engine != nullptr) (void)engine->finish();
      fatal_message(kMsgInvalidTarget, target_directory);
    }
    if (run_state.keep_existing && platform_output_path_taken(output_path)) {
      print_kept_line(output_path);
      outcome = skip_packed_data(header.packed_size);
      if (outcome.fault != EntryFault::kNone) walk_failed(engine, outcome, "");
      continue;
    }
    note_output_path(output_path);
    if (engine != nullptr && !engine->restore_at_once(header.packed_size)) {
      // The line, the directories and the file come when the entry is committed.
      outcome = engine->hand_over(output_path, dates, checked, data_at, header.packed_size);
      if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, engine->failed_path());
      outcome = skip_packed_data(header.packed_size);
      if (outcome.fault != EntryFault::kNone) walk_failed(engine, outcome, "");
      continue;
    }

    print_exploding_line(output_path);
    if (run_state.options & OPT_DIRS) make_directories(output_path);
    (void)extract_entry(output_path, header.packed_size, &dates, checked);
  }
  if (engine != nullptr) {
    const EntryOutcome outcome = engine->finish();
    if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, engine->failed_path());
  }
  if (run_state.test_only) {
    // Nothing selected (patterns that matched nothing, often a target word that a test takes as
    // a pattern) proves nothing whole.
    if (selected == 0) {
      std::printf("Tested no file.\n");
    } else {
      std::printf("Tested %lu %s: all whole.\n", static_cast<unsigned long>(selected),
                  selected == 1 ? "file" : "files");
    }
  }
  return 0;
}
