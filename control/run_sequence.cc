#include "control/run_sequence.h"

#include <cstdio>

#include "control/command_line.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "core/shown_text.h"
#include "extract/archive_reader.h"
#include "extract/entry_loop.h"
#include "extract/patterns.h"
#include "extract/repeated_paths.h"
#include "extract/target_directory.h"
#include "extract/tree_records.h"
#include "extract/volume_label.h"
#include "platform/doscalls.h"
#include "platform/setup_process.h"
#include "platform/startup.h"

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 9605;
// The status of a run whose setup command could not be started, as a shell gives it for a
// command found but not run.
constexpr uint32_t kCommandNotStarted = 126;

// One line for each stored option that the command line did not confirm. A listing writes
// nothing, so nothing was set aside for it; nor was /V when the diskette rule sets the label.
void print_set_aside_options() {
  if ((run_state.options & OPT_INFO) || run_state.test_only) return;
  if (run_state.set_aside & OPT_ABSOLUTE) {
    std::printf(
        "The archive asks for /P; give /P on the command line to restore at its stored "
        "paths.\n");
  }
  if ((run_state.set_aside & OPT_VOLUME) &&
      !diskette_rule_sets_label(run_state.target_directory, run_state.trailer)) {
    std::printf("The archive asks for /V; give /V on the command line to set its volume label.\n");
  }
}

// One line on standard error when entries of this run took the output path of an earlier one and
// so replaced its file: with the stored directories they would have stayed apart.
void report_repeated_paths() {
  const uint32_t repeats = repeated_output_paths();
  if (repeats == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s%lu %s the output path of an earlier one and replaced its file",
               output_paths_overflowed() ? "At least " : "", static_cast<unsigned long>(repeats),
               repeats == 1 ? "entry took" : "entries took");
  if (!(run_state.options & OPT_DIRS)) {
    std::fprintf(stderr, "; /D restores the stored directories, which keep them apart");
  }
  std::fprintf(stderr, ".\n");
}

// The archive's setup command, when the run is to start it after a whole restore.
char setup_command[kSetupCommandSize];

// Where the files go when the archive brings a command and no word names a target: a new private
// directory, which a supervising process removes when the run is over (setup_process.h).
void restore_into_private_directory() {
  char host_directory[kDosPathSize];
  char form[kAbsolutePathSize];
  if (!platform_make_private_directory(host_directory, sizeof host_directory)) {
    std::fprintf(stderr, "No private directory can be made for the setup command in $TMPDIR.\n");
    DosExit(kCommandNotStarted);
  }
  if (!platform_drive_form_of_host_path(host_directory, form, sizeof form)) {
    (void)platform_remove_tree(host_directory);
    fatal_message(kMsgInvalidTarget, host_directory);
  }
  if (platform_supervise_private_directory(host_directory, run_state.keep_temporary_target) != 0) {
    std::fprintf(stderr, "The setup command cannot be started.\n");
    DosExit(kCommandNotStarted);
  }
  set_target_directory(form, run_state.target_directory);
}

// Prints the command and runs it in the target; its status ends the run.
[[noreturn]] void run_setup_command() {
  std::printf("Running:   ");
  print_shown(setup_command);
  std::printf("\n");
  int status = 0;
  const APIRET rc = platform_run_command(setup_command, run_state.target_directory, &status);
  if (rc != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "The setup command cannot be started (rc=%d).\n", static_cast<int>(rc));
    DosExit(kCommandNotStarted);
  }
  DosExit(static_cast<uint32_t>(status));
}

}  // namespace

void run_extractor(int argc, char** argv) {
  reset_run_state();
  (void)DosGetMachineMode(&run_state.machine_mode);
  if (asks_for_version(argc, argv)) {
    std::printf("wq4sfx %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionBuild);
    DosExit(0);
  }

  std::printf("WQ4ZIP %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionBuild);
  std::printf("Self-extracting archive, restored by wq4sfx for POSIX hosts.\n\n");

  parse_command_line(argc, argv);

  int rc = open_archive(run_state.archive_path);
  // A setup command runs after a restore alone, never after a listing or a test.
  const bool reads_only = (run_state.options & OPT_INFO) || run_state.test_only;
  // A listing shows it, so that the receiver can read what a restore would run; damage in the
  // block ends a restore (message 12 for entry 0, the block's number) and leaves a listing as it
  // always was.
  // The block is walked once, here; what it holds beside the command is judged after the header.
  const StoredCommand found = rc == 0 ? read_tree_block(setup_command) : StoredCommand::kNone;
  const StoredCommand stored =
      (run_state.options & OPT_INFO) || !reads_only ? found : StoredCommand::kNone;
  if (stored == StoredCommand::kDamaged && !reads_only) fatal_message(kMsgDamagedEntry, 0UL);
  const bool has_command = stored == StoredCommand::kFound;
  const bool runs_command = has_command && !reads_only && !run_state.no_setup_command;
  if (run_state.target_directory[0] == '\0' && !reads_only) {
    if (!runs_command) show_usage();
    restore_into_private_directory();
  }
  if (rc != 0) fatal_message(kMsgOpenArchiveError, rc, run_state.archive_path);
  print_set_aside_options();
  rc = check_archive_header();
  if (rc != 0) fatal_message(kMsgVersionError, rc);
  prepare_tree_records(run_state.target_directory);
  if (seek_first_entry() != 0) DosExit(1);

  int result = extract_all(run_state.target_directory);
  if (result == 0) restore_tree_records(run_state.target_directory);
  (void)DosClose(run_state.archive);

  const ArchiveTrailer& trailer = run_state.trailer;
  int label_length = static_cast<int>(trailer_label_length(trailer));
  if ((run_state.options & OPT_INFO) && label_length > 0) {
    std::printf("Volume:      ");
    print_shown(trailer.volume_label, static_cast<size_t>(label_length));
    std::printf("\n");
  }
  if ((run_state.options & OPT_INFO) && has_command) {
    std::printf("Command:     ");
    print_shown(setup_command);
    std::printf("\n");
  }
  if (!run_state.test_only)
    label_target_drive(run_state.options, run_state.target_directory, trailer);
  report_repeated_paths();
  report_unmatched_patterns();
  if (result == 0 && runs_command) run_setup_command();
  DosExit(static_cast<uint32_t>(result));
}
