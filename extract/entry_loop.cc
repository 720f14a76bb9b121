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
#include "extract/file_writer.h"
#include "extract/parallel_restore.h"
#include "extract/patterns.h"
#include "extract/repeated_paths.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"
#include "platform/startup.h"

namespace {

// Replaces the name's last forward slash by a backslash.
void slash_to_backslash(char* name) {
  char* slash = std::strrchr(name, '/');
  if (slash != nullptr) *slash = '\\';
}

// Forms the output path of a stored name under the target directory; false when it does not fit.
bool form_output_path(const char* target, char* name, char (&out)[kOutputPathSize]) {
  size_t target_length = strnlen(target, kOutputPathSize);
  if (target_length >= kOutputPathSize) return false;
  std::memcpy(out, target, target_length + 1);
  const char* tail;
  if ((run_state.options & OPT_DIRS) && (run_state.options & OPT_ABSOLUTE)) {
    if (target_length > 3) out[3] = '\0';
    slash_to_backslash(name);
    tail = name[0] == '\\' ? name + 1 : name;
  } else if (run_state.options & OPT_DIRS) {
    const char* slash = std::strrchr(name, '/');
    tail = slash ? slash + 1 : name;
  } else {
    slash_to_backslash(name);
    const char* backslash = std::strrchr(name, '\\');
    tail = backslash ? backslash + 1 : name;
  }
  size_t used = std::strlen(out);
  size_t more = std::strlen(tail);
  if (used + more >= kOutputPathSize) return false;
  std::memcpy(out + used, tail, more + 1);
  return true;
}

// Every directory and file of the entries is created beneath the target directory, or beneath its
// drive's root when the run restores absolute directories. A root that cannot be opened is
// reported by the first call beneath it, with the file it was for.
void contain_writes(const char* target) {
  char root[kOutputPathSize];
  const size_t length = strnlen(target, sizeof root - 1);
  std::memcpy(root, target, length);
  root[length] = '\0';
  if ((run_state.options & OPT_DIRS) && (run_state.options & OPT_ABSOLUTE) && length > 3) {
    root[3] = '\0';
  }
  (void)platform_set_write_root(root);
}

// With more than one decoding thread, entries are decoded side by side and committed in order
// (parallel_restore.h); their unnamed files wait in the write root. A test writes nothing, and a
// run that keeps existing files must see each path as the entries before it left it.
bool start_decoding_threads() {
  if ((run_state.options & OPT_INFO) || run_state.test_only || run_state.keep_existing ||
      platform_decode_threads() < 2) {
    return false;
  }
  return start_parallel_restore(platform_decode_threads());
}

}  // namespace

void print_exploding_line(const char* output_path) {
  if (run_state.options & OPT_QUIET) return;
  std::printf("Exploding: ");
  print_shown(output_path);
  std::printf("\n");
}

void print_testing_line(const char* output_path) {
  if (run_state.options & OPT_QUIET) return;
  std::printf("Testing:   ");
  print_shown(output_path);
  std::printf("\n");
}

void print_kept_line(const char* output_path) {
  std::printf("Kept:      ");
  print_shown(output_path);
  std::printf(" (it exists)\n");
}

int extract_all(const char* target_directory) {
  forget_output_paths();
  if (!(run_state.options & OPT_INFO) && !run_state.test_only) contain_writes(target_directory);
  const bool parallel = start_decoding_threads();
  // Where the next record starts; the walk only moves forward from the first.
  uint32_t record_at = run_state.trailer.archive_offset + static_cast<uint32_t>(kHeaderSize);
  uint32_t selected = 0;
  for (uint32_t handled = 0; handled < run_state.trailer.entry_count; ++handled) {
    EntryHeader header;
    char name[kStoredNameSize];
    read_entry_record(handled + 1, &header, name);
    const uint32_t data_at =
        record_at + static_cast<uint32_t>(kEntryHeaderSize) + header.name_length;
    record_at = data_at + header.packed_size;

    if (is_selected(name) != 0) {
      skip_packed_data(header.packed_size);
      continue;
    }
    ++selected;
    if (run_state.options & OPT_INFO) {
      std::printf("File: %6lu ", static_cast<unsigned long>(selected));
      print_shown(name);
      std::printf("\n");
      skip_packed_data(header.packed_size);
      continue;
    }

    const size_t name_length = std::strlen(name);
    if (name_refusal(name, name_length) != NameRefusal::kNone) {
      fatal_message(kMsgInvalidFileName, name);
    }
    char shown[kStoredNameSize];
    std::memcpy(shown, name, sizeof shown);
    char output_path[kOutputPathSize];
    if (!form_output_path(target_directory, name, output_path)) {
      fatal_message(kMsgInvalidFileName, shown);
    }
    FILESTATUS dates = {};
    dates.last_write_date = header.file_date;
    dates.last_write_time = header.file_time;
    if (run_state.machine_mode != 0) {
      dates.creation_date = dates.last_access_date = header.file_date;
      dates.creation_time = dates.last_access_time = header.file_time;
    }
    const EntryChecks checks = entry_checks(header);
    const bool marked = carries_wq4zip_marker(run_state.trailer);
    if (run_state.test_only) {
      print_testing_line(output_path);
      check_entry(output_path, header.packed_size, marked ? &checks : nullptr);
      continue;
    }
    if (run_state.keep_existing && platform_output_path_taken(output_path)) {
      print_kept_line(output_path);
      skip_packed_data(header.packed_size);
      continue;
    }
    note_output_path(output_path);
    if (parallel) {
      // The line, the directories and the file come when the entry is committed.
      restore_in_parallel(output_path, dates, marked ? &checks : nullptr, data_at,
                          header.packed_size);
      skip_packed_data(header.packed_size);
      continue;
    }

    print_exploding_line(output_path);
    if (run_state.options & OPT_DIRS) make_directories(output_path);

    int result = extract_entry(output_path, header.packed_size, &dates, marked ? &checks : nullptr);
    if (result != 0) return result;
  }
  if (parallel) finish_parallel_restore();
  if (run_state.test_only) {
    std::printf("Tested %lu %s: all whole.\n", static_cast<unsigned long>(selected),
                selected == 1 ? "file" : "files");
  }
  return 0;
}
