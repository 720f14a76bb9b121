#include "extract/setup_command.h"

#include <cstring>

#include "core/fatal.h"
#include "core/run_state.h"

StoredCommand read_setup_command(char (&command)[kSetupCommandSize]) {
  const BlockPlace place = block_place(run_state.trailer);
  if (!place.present) return StoredCommand::kNone;
  checked_seek(run_state.archive, static_cast<int32_t>(place.offset), kSeekFromStart);
  uint8_t block_header[kBlockHeaderSize];
  checked_read(run_state.archive, block_header, kBlockHeaderSize);
  // Without its header the bytes there are no block, and the file restores as one without it.
  if (!is_block_header(block_header, place)) return StoredCommand::kNone;
  uint32_t at = kBlockHeaderSize;
  while (at < place.length) {
    if (!record_fits(at, 0, place.length)) return StoredCommand::kDamaged;
    uint8_t bytes[kRecordHeaderSize];
    checked_read(run_state.archive, bytes, kRecordHeaderSize);
    const RecordHeader record = decode_record_header(bytes);
    if (!record_fits(at, record.length, place.length) || record.length > 0x7FFFFFFFu) {
      return StoredCommand::kDamaged;
    }
    at += static_cast<uint32_t>(kRecordHeaderSize) + record.length;
    if (record.type != kRecordSetupCommand) {
      checked_seek(run_state.archive, static_cast<int32_t>(record.length), kSeekFromCurrent);
      continue;
    }
    if (record.length == 0 || record.length > kMaxSetupCommand) {
      return StoredCommand::kDamaged;
    }
    const uint16_t length = static_cast<uint16_t>(record.length);
    checked_read(run_state.archive, command, length);
    if (std::memchr(command, '\0', length) != nullptr) {
      return StoredCommand::kDamaged;
    }
    command[length] = '\0';
    return StoredCommand::kFound;
  }
  return StoredCommand::kNone;
}
