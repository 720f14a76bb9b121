#include "extract/file_writer.h"

#include "core/fatal.h"
#include "core/run_state.h"
#include "codec/explode.h"

uint16_t read_packed(uint8_t* buffer, uint16_t* count) {
  if (run_state.packed_remaining == 0) return 0;
  uint16_t amount = *count;
  if (amount > run_state.packed_remaining) amount = static_cast<uint16_t>(run_state.packed_remaining);
  run_state.packed_remaining -= amount;
  return checked_read(run_state.archive, buffer, amount);
}

uint16_t write_unpacked(uint8_t* buffer, uint16_t* count) {
  return checked_write(run_state.output, buffer, *count);
}

int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates) {
  run_state.packed_remaining = packed_size;
  uint16_t action = 0;
  APIRET rc = DosOpen(output_path, &run_state.output, &action, 0, 0,
                      kCreateIfNew | kReplaceIfExists,
                      kFailOnError | kShareDenyRead | kAccessReadWrite | kLocalitySequential, 0);
  if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), output_path);

  ExplodeStatus status = explode(read_packed, write_unpacked, run_state.work_area);
  if (status != ExplodeStatus::kOk && status != ExplodeStatus::kShortHeader) {
    fatal_message(kMsgExplodeError, static_cast<int>(status), output_path);
  }
  // Bytes behind the end code that the decoder never asked for. The packed size is below 2 GiB
  // (the record reader refuses larger), so one relative seek passes them.
  if (run_state.packed_remaining != 0) {
    checked_seek(run_state.archive, static_cast<int32_t>(run_state.packed_remaining),
                 kSeekFromCurrent);
    run_state.packed_remaining = 0;
  }

  // The platform gathers the writes into large blocks; the last goes out here, so that its
  // failure is a write error of this entry.
  rc = DosBufReset(run_state.output);
  if (rc != 0) fatal_message(kMsgWriteError, static_cast<int>(rc));
  rc = DosSetFileInfo(run_state.output, kFileInfoLevelStandard, dates, kFileStatusSize);
  if (rc != 0) fatal_message(kMsgSetDateError, static_cast<int>(rc));
  // The file gets its name only now, whole and stamped.
  rc = DosClose(run_state.output);
  if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), output_path);
  return 0;
}
