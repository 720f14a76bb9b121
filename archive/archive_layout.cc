#include "archive/archive_layout.h"

#include <cstring>

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

EntryHeader decode_entry_header(const uint8_t (&bytes)[kEntryHeaderSize]) {
  EntryHeader h;
  h.reserved1 = get16(bytes + kEntryReserved1Offset);
  h.packed_size = get32(bytes + kEntryPackedSizeOffset);
  h.reserved2 = get32(bytes + kEntryReserved2Offset);
  h.file_date = get16(bytes + kEntryFileDateOffset);
  h.file_time = get16(bytes + kEntryFileTimeOffset);
  h.name_length = get16(bytes + kEntryNameLengthOffset);
  return h;
}

void encode_entry_header(const EntryHeader& h, uint8_t (&bytes)[kEntryHeaderSize]) {
  put16(bytes + kEntryReserved1Offset, h.reserved1);
  put32(bytes + kEntryPackedSizeOffset, h.packed_size);
  put32(bytes + kEntryReserved2Offset, h.reserved2);
  put16(bytes + kEntryFileDateOffset, h.file_date);
  put16(bytes + kEntryFileTimeOffset, h.file_time);
  put16(bytes + kEntryNameLengthOffset, h.name_length);
}

ArchiveTrailer decode_trailer(const uint8_t (&bytes)[kTrailerSize]) {
  ArchiveTrailer t;
  t.reserved1 = get16(bytes + kTrailerReserved1Offset);
  t.stored_options = get32(bytes + kTrailerOptionsOffset);
  t.entry_count = get32(bytes + kTrailerEntryCountOffset);
  t.archive_offset = get32(bytes + kTrailerArchiveOffsetOffset);
  t.reserved2 = get32(bytes + kTrailerReserved2Offset);
  std::memcpy(t.volume_label, bytes + kTrailerLabelOffset, kTrailerLabelSize);
  return t;
}

void encode_trailer(const ArchiveTrailer& t, uint8_t (&bytes)[kTrailerSize]) {
  put16(bytes + kTrailerReserved1Offset, t.reserved1);
  put32(bytes + kTrailerOptionsOffset, t.stored_options);
  put32(bytes + kTrailerEntryCountOffset, t.entry_count);
  put32(bytes + kTrailerArchiveOffsetOffset, t.archive_offset);
  put32(bytes + kTrailerReserved2Offset, t.reserved2);
  std::memcpy(bytes + kTrailerLabelOffset, t.volume_label, kTrailerLabelSize);
}

size_t trailer_label_length(const ArchiveTrailer& trailer) {
  return strnlen(trailer.volume_label, kTrailerLabelSize);
}
