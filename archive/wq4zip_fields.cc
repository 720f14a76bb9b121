#include "archive/wq4zip_fields.h"

#include <libdeflate.h>

bool carries_wq4zip_marker(const ArchiveTrailer& trailer) {
  return trailer.reserved1 == kTrailerMarkerWq4zip;
}

uint16_t entry_permission_bits(const EntryHeader& header) {
  return static_cast<uint16_t>(header.reserved1 & kEntryPermissionBitsMask);
}

uint32_t entry_crc(const EntryHeader& header) { return header.reserved2; }

EntryChecks entry_checks(const EntryHeader& header) {
  return EntryChecks{entry_permission_bits(header), entry_crc(header)};
}

void set_entry_checks(EntryHeader* header, uint32_t file_mode, uint32_t crc) {
  header->reserved1 = static_cast<uint16_t>(file_mode & kEntryPermissionBitsMask);
  header->reserved2 = crc;
}

// libdeflate's CRC-32 takes the value so far and gives the next one, the initial value and the
// final complement handled inside, which is this function's own contract.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count) {
  return libdeflate_crc32(crc, bytes, count);
}
