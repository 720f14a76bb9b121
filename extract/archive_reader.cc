#include "extract/archive_reader.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_rules.h"
#include "core/fatal.h"
#include "core/run_state.h"

int open_archive(const char* archive_path) {
  uint16_t action = 0;
  APIRET rc = DosOpen(archive_path, &run_state.archive, &action, 0, 0, kOpenIfExists,
                      kFailOnError | kShareDenyNone | kAccessReadOnly | kLocalitySequential, 0);
  if (rc != 0) return rc;
  uint32_t length = checked_seek(run_state.archive, 0, kSeekFromEnd);
  if (!trailer_within_reach(length)) fatal_message(kMsgSeekError, kErrorInvalidParameter);
  // A file shorter than the trailer asks for a position before its start, which the seek refuses.
  checked_seek(run_state.archive, static_cast<int32_t>(length - kTrailerSize), kSeekFromStart);
  uint8_t bytes[kTrailerSize];
  checked_read(run_state.archive, bytes, kTrailerSize);
  run_state.trailer = decode_trailer(bytes);
  // A stored OPT_ABSOLUTE would write at paths the archive chose, a stored OPT_VOLUME would
  // relabel the user's drive: each takes effect only when the command line gives it too.
  const ExtractOptions stored = run_state.trailer.stored_options & ~run_state.undo_mask;
  run_state.set_aside = stored & kOptionsNeedingTheWord & ~run_state.options;
  run_state.options |= stored & ~run_state.set_aside;
  return 0;
}

int check_archive_header() {
  checked_seek(run_state.archive, static_cast<int32_t>(run_state.trailer.archive_offset),
               kSeekFromStart);
  uint8_t magic[kHeaderMagicSize];
  checked_read(run_state.archive, magic, kHeaderMagicSize);
  if (std::memcmp(magic, kArchiveMagic, kHeaderMagicSize) != 0) {
    std::printf("ERROR: not a ZAZO file \n");
    return kWrongMagic;
  }
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  checked_read(run_state.archive, &version_major, 1);
  checked_read(run_state.archive, &version_minor, 1);
  return 0;
}

int seek_first_entry() {
  uint32_t first = run_state.trailer.archive_offset + static_cast<uint32_t>(kHeaderSize);
  uint32_t at = checked_seek(run_state.archive, static_cast<int32_t>(first), kSeekFromStart);
  return at == first ? 0 : 1;
}

namespace {

// Reads exactly count bytes of the archive; false, with the failure in *outcome, when it cannot.
bool read_exactly(void* buffer, uint16_t count, EntryOutcome* outcome) {
  uint16_t got = 0;
  const APIRET rc = DosRead(run_state.archive, buffer, count, &got);
  if (rc == 0 && got == count) return true;
  note_fault(outcome, EntryFault::kRead, rc);
  return false;
}

}  // namespace

EntryOutcome read_entry_record(uint32_t number, EntryHeader* header,
                               char (&name)[kStoredNameSize]) {
  EntryOutcome outcome = kEntryRestored;
  const EntryOutcome damaged = {EntryFault::kDamaged, static_cast<int>(number)};
  uint8_t bytes[kEntryHeaderSize];
  if (!read_exactly(bytes, kEntryHeaderSize, &outcome)) return outcome;
  *header = decode_entry_header(bytes);
  if (entry_header_fault(*header) != RecordFault::kNone) return damaged;
  if (!read_exactly(name, header->name_length, &outcome)) return outcome;
  if (stored_name_fault(name, header->name_length) != RecordFault::kNone) return damaged;
  return outcome;
}

EntryOutcome skip_packed_data(uint32_t packed_size) {
  uint32_t at = 0;
  const APIRET rc =
      DosChgFilePtr(run_state.archive, static_cast<int32_t>(packed_size), kSeekFromCurrent, &at);
  if (rc != 0) return EntryOutcome{EntryFault::kSeek, rc};
  return kEntryRestored;
}
