#include "control/run_sequence.h"

#include <cstdio>

#include "extract/archive_reader.h"
#include "control/command_line.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "extract/entry_loop.h"
#include "extract/volume_label.h"
#include "platform/doscalls.h"

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 9605;
}  // namespace

void run_extractor(int argc, char** argv) {
  reset_run_state();
  (void)DosGetMachineMode(&run_state.machine_mode);

  std::printf("WQ4ZIP %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionBuild);
  std::printf("Self-extracting archive, restored by wq4sfx for POSIX hosts.\n\n");

  parse_command_line(argc, argv);

  int rc = open_archive(run_state.archive_path);
  if (rc != 0) fatal_message(kMsgOpenArchiveError, rc, run_state.archive_path);
  rc = check_archive_header();
  if (rc != 0) fatal_message(kMsgVersionError, rc);
  if (seek_first_entry() != 0) DosExit(1);

  int result = extract_all(run_state.target_directory);
  (void)DosClose(run_state.archive);

  const ArchiveTrailer& trailer = run_state.trailer;
  int label_length = static_cast<int>(trailer_label_length(trailer));
  if ((run_state.options & OPT_INFO) && label_length > 0) {
    std::printf("Volume:      %.*s\n", label_length, trailer.volume_label);
  }
  label_target_drive(run_state.options, run_state.target_directory, trailer);
  DosExit(static_cast<uint32_t>(result));
}
