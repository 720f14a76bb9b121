#include "extract/entry_check.h"

#include "codec/explode.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "extract/file_writer.h"

namespace {

// The decoder's output, counted into the CRC and dropped.
uint16_t take_unpacked(void*, uint8_t* buffer, uint16_t* count) {
  run_state.output_crc = crc32_update(run_state.output_crc, buffer, *count);
  return *count;
}

// The run's own archive handle: a failed read ends the run.
bool read_spare(void*, uint8_t* buffer, uint16_t count) {
  checked_read(run_state.archive, buffer, count);
  return true;
}

}  // namespace

void check_entry(const char* path, uint32_t packed_size, const EntryChecks* checks) {
  run_state.packed_remaining = packed_size;
  run_state.output_crc = kCrc32Start;
  run_state.last_delivery = nullptr;
  run_state.last_delivery_size = 0;
  uint16_t last_used = 0;
  const ExplodeStatus status =
      explode(read_packed, take_unpacked, nullptr, run_state.work_area, &last_used);
  if (status != ExplodeStatus::kOk && status != ExplodeStatus::kShortHeader) {
    fatal_message(kMsgExplodeError, static_cast<int>(status), path);
  }
  if (status == ExplodeStatus::kOk &&
      !spare_bytes_are_zero(run_state.last_delivery, run_state.last_delivery_size, last_used,
                            &run_state.packed_remaining, read_spare, nullptr)) {
    fatal_message(kMsgExplodeError, static_cast<int>(ExplodeStatus::kBadData), path);
  }
  if (run_state.packed_remaining != 0) {
    checked_seek(run_state.archive, static_cast<int32_t>(run_state.packed_remaining),
                 kSeekFromCurrent);
    run_state.packed_remaining = 0;
  }
  if (checks != nullptr && run_state.output_crc != checks->crc) {
    fatal_message(kMsgCrcError, path);
  }
}
