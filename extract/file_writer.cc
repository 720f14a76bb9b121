#include "extract/file_writer.h"

#include "codec/explode.h"
#include "core/fatal.h"
#include "core/run_state.h"

uint16_t read_packed(void*, uint8_t* buffer, uint16_t* count) {
  if (run_state.packed_remaining == 0) return 0;
  uint16_t amount = *count;
  if (amount > run_state.packed_remaining)
    amount = static_cast<uint16_t>(run_state.packed_remaining);
  run_state.packed_remaining -= amount;
  const uint16_t got = checked_read(run_state.archive, buffer, amount);
  run_state.last_delivery = buffer;
  run_state.last_delivery_size = got;
  return got;
}

uint16_t write_unpacked(void*, uint8_t* buffer, uint16_t* count) {
  const uint16_t written = checked_write(run_state.output, buffer, *count);
  if (run_state.output_checked) {
    run_state.output_crc = crc32_update(run_state.output_crc, buffer, written);
  }
  return written;
}

namespace {

// The archive bytes read at a time when the packed bytes after a stream are checked.
constexpr uint16_t kSpareReadSize = 2048;

// The run's own archive handle: a failed read ends the run.
bool read_spare(void*, uint8_t* buffer, uint16_t count) {
  checked_read(run_state.archive, buffer, count);
  return true;
}

}  // namespace

bool spare_bytes_are_zero(const uint8_t* last_delivery, uint16_t last_size, uint16_t last_used,
                          uint32_t* packed_remaining, SpareRead read, void* reader) {
  for (uint16_t i = last_used; i < last_size; ++i) {
    if (last_delivery[i] != 0) return false;
  }
  uint8_t spare[kSpareReadSize];
  while (*packed_remaining != 0) {
    uint16_t amount = kSpareReadSize;
    if (amount > *packed_remaining) amount = static_cast<uint16_t>(*packed_remaining);
    *packed_remaining -= amount;
    if (!read(reader, spare, amount)) return true;
    for (uint16_t i = 0; i < amount; ++i) {
      if (spare[i] != 0) return false;
    }
  }
  return true;
}

int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates,
                  const EntryChecks* checks) {
  run_state.packed_remaining = packed_size;
  run_state.output_checked = checks != nullptr;
  run_state.output_crc = kCrc32Start;
  uint16_t action = 0;
  APIRET rc =
      DosOpen(output_path, &run_state.output, &action, 0, 0, kCreateIfNew | kReplaceIfExists,
              kFailOnError | kShareDenyRead | kAccessReadWrite | kLocalitySequential, 0);
  if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), output_path);

  run_state.last_delivery = nullptr;
  run_state.last_delivery_size = 0;
  uint16_t last_used = 0;
  ExplodeStatus status =
      explode(read_packed, write_unpacked, nullptr, run_state.work_area, &last_used);
  if (status != ExplodeStatus::kOk && status != ExplodeStatus::kShortHeader) {
    fatal_message(kMsgExplodeError, static_cast<int>(status), output_path);
  }
  // An end code before the packed data is used up, with anything but zeros after it (which some
  // compressors write), means the stream was cut short or damaged: the file would be short.
  if (status == ExplodeStatus::kOk &&
      !spare_bytes_are_zero(run_state.last_delivery, run_state.last_delivery_size, last_used,
                            &run_state.packed_remaining, read_spare, nullptr)) {
    fatal_message(kMsgExplodeError, static_cast<int>(ExplodeStatus::kBadData), output_path);
  }
  // Bytes behind the end code that the decoder never asked for. The packed size is below 2 GiB
  // (the record reader refuses larger), so one relative seek passes them.
  if (run_state.packed_remaining != 0) {
    checked_seek(run_state.archive, static_cast<int32_t>(run_state.packed_remaining),
                 kSeekFromCurrent);
    run_state.packed_remaining = 0;
  }

  // The platform gathers the writes into large blocks; the last goes out here, so that its
  // failure is a write error of this entry, and so that a file with a wrong CRC holds all that
  // was written.
  rc = DosBufReset(run_state.output);
  if (rc != 0) fatal_message(kMsgWriteError, static_cast<int>(rc));
  if (checks != nullptr) {
    if (run_state.output_crc != checks->crc) fatal_message(kMsgCrcError, output_path);
    rc = DosSetFilePermissions(run_state.output, checks->permission_bits);
    if (rc != 0) fatal_message(kMsgSetPermissionsError, static_cast<int>(rc), output_path);
  }
  rc = DosSetFileInfo(run_state.output, kFileInfoLevelStandard, dates, kFileStatusSize);
  if (rc != 0) fatal_message(kMsgSetDateError, static_cast<int>(rc));
  // The file gets its name only now, whole and stamped.
  rc = DosClose(run_state.output);
  if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), output_path);
  return 0;
}
