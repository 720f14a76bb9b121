// What the wq4zip marker adds to the layout, shared by the stub and the archiving tool: whether
// a trailer carries the marker, the meaning of a marked entry's two reserved fields, and the
// CRC-32 that the second of them holds.
//
// Format notes (the layout is in archive_layout.h):
// - The marker is the trailer's reserved1 equal to kTrailerMarkerWq4zip. Without it the entries'
//   reserved fields are not read at all, whatever they hold.
// - A marked entry's reserved1 holds permission bits, rwxrwxrwx in its low 9 bits. The bits above
//   them are ignored, so set-user-ID, set-group-ID and sticky bits can never be restored.
// - A marked entry's reserved2 holds the CRC-32 (reflected polynomial 0xEDB88320, the one of zip
//   and gzip, initial value and final complement included) of the file's unpacked bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_layout.h"

// Whether the trailer carries the marker of files made by wq4zip.
[[nodiscard]] bool carries_wq4zip_marker(const ArchiveTrailer& trailer);

// What a marked entry holds besides its stream.
struct EntryChecks {
  uint16_t permission_bits;  // rwxrwxrwx; nothing above them
  uint32_t crc;              // CRC-32 of the unpacked bytes
};
// The checks of a marked entry, read from its header (the permission bits within
// kEntryPermissionBitsMask).
[[nodiscard]] EntryChecks entry_checks(const EntryHeader& header);

// A marked entry's permission bits: reserved1 within kEntryPermissionBitsMask.
[[nodiscard]] uint16_t entry_permission_bits(const EntryHeader& header);
// A marked entry's CRC-32 of the unpacked bytes.
[[nodiscard]] uint32_t entry_crc(const EntryHeader& header);
// Fills a marked entry's two fields: the permission bits of a host file mode (its low 9 bits,
// nothing above) and the CRC-32 of the file's bytes.
void set_entry_checks(EntryHeader* header, uint32_t file_mode, uint32_t crc);

// The CRC-32 of bytes given in pieces: begin with kCrc32Start and feed each piece in order with
// the value so far; the value after the last piece is the CRC of them all (0 for no bytes).
inline constexpr uint32_t kCrc32Start = 0;
[[nodiscard]] uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count);
