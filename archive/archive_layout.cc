/*
 * Converts entry headers and the archive trailer between their packed bytes and plain structs, one
 * field at a time through the named offsets. Each decoder and its encoder name the same offsets,
 * so a field that moves or changes width must be changed in both. Values pass through unjudged: a
 * decoded entry header still has to go through entry_header_fault before its lengths are used.
 */
#include "archive/archive_layout.h"

#include <cstring>

#include "archive/little_endian.h"
EntryHeader decode_entry_header(const uint8_t (&bytes)[kEntryHeaderSize]) {
  EntryHeader h;
  h.reserved1 = get_le16(bytes + kEntryReserved1Offset);
  h.packed_size = get_le32(bytes + kEntryPackedSizeOffset);
  h.reserved2 = get_le32(bytes + kEntryReserved2Offset);
  h.file_date = get_le16(bytes + kEntryFileDateOffset);
  h.file_time = get_le16(bytes + kEntryFileTimeOffset);
  h.name_length = get_le16(bytes + kEntryNameLengthOffset);
  return h;
}

// The six fields cover all 16 bytes without a gap, so the buffer needs no clearing first.
void encode_entry_header(const EntryHeader& h, uint8_t (&bytes)[kEntryHeaderSize]) {
  put_le16(bytes + kEntryReserved1Offset, h.reserved1);
  put_le32(bytes + kEntryPackedSizeOffset, h.packed_size);
  put_le32(bytes + kEntryReserved2Offset, h.reserved2);
  put_le16(bytes + kEntryFileDateOffset, h.file_date);
  put_le16(bytes + kEntryFileTimeOffset, h.file_time);
  put_le16(bytes + kEntryNameLengthOffset, h.name_length);
}

ArchiveTrailer decode_trailer(const uint8_t (&bytes)[kTrailerSize]) {
  ArchiveTrailer t;
  t.reserved1 = get_le16(bytes + kTrailerReserved1Offset);
  t.stored_options = get_le32(bytes + kTrailerOptionsOffset);
  t.entry_count = get_le32(bytes + kTrailerEntryCountOffset);
  t.archive_offset = get_le32(bytes + kTrailerArchiveOffsetOffset);
  t.reserved2 = get_le32(bytes + kTrailerReserved2Offset);
  // The whole 26-byte field is copied, bytes after a NUL included, so encoding a decoded trailer
  // gives the same 44 bytes back.
  std::memcpy(t.volume_label, bytes + kTrailerLabelOffset, kTrailerLabelSize);
  return t;
}

void encode_trailer(const ArchiveTrailer& t, uint8_t (&bytes)[kTrailerSize]) {
  put_le16(bytes + kTrailerReserved1Offset, t.reserved1);
  put_le32(bytes + kTrailerOptionsOffset, t.stored_options);
  put_le32(bytes + kTrailerEntryCountOffset, t.entry_count);
  put_le32(bytes + kTrailerArchiveOffsetOffset, t.archive_offset);
  put_le32(bytes + kTrailerReserved2Offset, t.reserved2);
  std::memcpy(bytes + kTrailerLabelOffset, t.volume_label, kTrailerLabelSize);
}

size_t trailer_label_length(const ArchiveTrailer& trailer) {
  // With no NUL in the field the answer is 26; strlen would read on past it.
  return strnlen(trailer.volume_label, kTrailerLabelSize);
}
