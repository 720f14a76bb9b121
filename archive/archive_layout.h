// The byte layout of the archive that travels at the end of a self-extracting file.
//
// Format notes:
// - The file is: the extractor's executable image (any length), then at archive_offset an
//   8-byte ArchiveHeader, then entry_count entry records back to back, then the 44-byte
//   ArchiveTrailer as the file's last bytes. Nothing in the image points at the archive: the
//   reader finds it from the far end, through the trailer.
// - All integers are little-endian and unsigned; the records are packed (no field is aligned).
//   They are read from and written to bytes through the offsets below, never by casting a buffer
//   to a struct.
// - An entry record is an EntryHeader, the stored name (name_length bytes, its NUL included),
//   then packed_size bytes holding one compressed stream.
// - A stored name has the form \base\dirs/rel\path: one forward slash divides the base part from
//   the relative part, whose last component is the file's own name.
// - Dates and times are DOS words: date bits 0-4 day, 5-8 month, 9-15 years since 1980; time
//   bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
// - Files made by wq4zip carry kTrailerMarkerWq4zip in the trailer's reserved1 (0 in files made
//   elsewhere). Only in such a file do the entries' reserved fields mean something: reserved1
//   holds the file's permission bits (read, write and execute for owner, group and others, the
//   low 9 bits of its mode; the upper 7 bits are written as 0 and ignored when read) and
//   reserved2 the CRC-32 of its unpacked bytes (the polynomial of zip and gzip). In any other
//   file they are not read at all.
#pragma once

#include <cstddef>
#include <cstdint>

// ArchiveHeader: "-ZAZO" and a NUL, then two version bytes that the reader does not interpret.
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kHeaderMagicOffset = 0;
inline constexpr size_t kHeaderMagicSize = 6;
inline constexpr size_t kHeaderVersionMajorOffset = 6;
inline constexpr size_t kHeaderVersionMinorOffset = 7;
inline constexpr char kArchiveMagic[kHeaderMagicSize] = "-ZAZO";  // five characters and a NUL
inline constexpr uint8_t kArchiveVersionMajor = 2;
inline constexpr uint8_t kArchiveVersionMinor = 0;

// EntryHeader, 16 bytes.
inline constexpr size_t kEntryHeaderSize = 16;
inline constexpr size_t kEntryReserved1Offset = 0;    // 16 bits, permission bits when marked
inline constexpr size_t kEntryPackedSizeOffset = 2;   // 32 bits
inline constexpr size_t kEntryReserved2Offset = 6;    // 32 bits, CRC-32 when marked
inline constexpr size_t kEntryFileDateOffset = 10;    // 16 bits, DOS date
inline constexpr size_t kEntryFileTimeOffset = 12;    // 16 bits, DOS time
inline constexpr size_t kEntryNameLengthOffset = 14;  // 16 bits, the NUL included
// What reserved1 holds in files without the marker, as the earlier tool wrote them.
inline constexpr uint16_t kEntryReserved1Value = 10;
// The bits of a marked entry's reserved1 that hold permission bits (rwxrwxrwx).
inline constexpr uint16_t kEntryPermissionBitsMask = 0777;

// The stored name is read into a buffer of 256 bytes: 255 characters and the NUL.
inline constexpr size_t kStoredNameSize = 256;

// ArchiveTrailer, 44 bytes, the file's last bytes.
inline constexpr size_t kTrailerSize = 44;
inline constexpr size_t kTrailerReserved1Offset = 0;       // 16 bits, 0 or the marker
inline constexpr size_t kTrailerOptionsOffset = 2;         // 32 bits, option bits
inline constexpr size_t kTrailerEntryCountOffset = 6;      // 32 bits
inline constexpr size_t kTrailerArchiveOffsetOffset = 10;  // 32 bits, offset of the header
inline constexpr size_t kTrailerReserved2Offset = 14;      // 32 bits, file length + 16 per entry
inline constexpr size_t kTrailerLabelOffset = 18;          // 26 bytes, NUL-terminated text
inline constexpr size_t kTrailerLabelSize = 26;
// The trailer's reserved1 in files made by wq4zip: the bytes "WQ" as they lie in the file.
inline constexpr uint16_t kTrailerMarkerWq4zip = 0x5157;

struct ArchiveHeader {
  uint8_t magic[kHeaderMagicSize];
  uint8_t version_major;
  uint8_t version_minor;
};

struct EntryHeader {
  uint16_t reserved1;
  uint32_t packed_size;
  uint32_t reserved2;
  uint16_t file_date;
  uint16_t file_time;
  uint16_t name_length;
};

struct ArchiveTrailer {
  uint16_t reserved1;
  uint32_t stored_options;
  uint32_t entry_count;
  uint32_t archive_offset;
  uint32_t reserved2;
  char volume_label[kTrailerLabelSize];  // may lack a NUL: every use stays within the field
};

EntryHeader decode_entry_header(const uint8_t (&bytes)[kEntryHeaderSize]);
void encode_entry_header(const EntryHeader& header, uint8_t (&bytes)[kEntryHeaderSize]);
ArchiveTrailer decode_trailer(const uint8_t (&bytes)[kTrailerSize]);
void encode_trailer(const ArchiveTrailer& trailer, uint8_t (&bytes)[kTrailerSize]);

// The length of the trailer's label text: up to its NUL, at most the whole field.
size_t trailer_label_length(const ArchiveTrailer& trailer);
