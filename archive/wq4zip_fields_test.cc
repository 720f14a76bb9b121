/*
 * Checks how the marker is recognised and stored, how permission bits and the CRC pass through an
 * entry's reserved fields, and that the CRC-32 is the expected one. The field tests fill zeroed
 * structs, so each result depends only on the values set. The CRC tests compare known values
 * first, then feeding in pieces against one call.
 */
#include "archive/wq4zip_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(Wq4zipFields, OnlyTheMarkerValueMarksATrailer) {
  struct Case {
    uint16_t reserved1;
    bool marked;
  };
  // Only an exact match counts: all bits set, or a single bit off the marker, is not enough.
  const Case cases[] = {{0, false},
                        {kTrailerMarkerWq4zip, true},
                        {0xFFFF, false},
                        {kTrailerMarkerWq4zip ^ 1, false},
                        {kEntryReserved1Value, false}};
  for (const Case& c : cases) {
    ArchiveTrailer trailer = {};
    trailer.reserved1 = c.reserved1;
    EXPECT_EQ(carries_wq4zip_marker(trailer), c.marked) << c.reserved1;
  }
}

TEST(Wq4zipFields, TheMarkerLiesInTheFileAsTheLettersWQ) {
  ArchiveTrailer trailer = {};
  trailer.reserved1 = kTrailerMarkerWq4zip;
  uint8_t bytes[kTrailerSize];
  encode_trailer(trailer, bytes);
  // Fields are stored low byte first, so 'W' is the marker's low byte and 'Q' its high byte.
  EXPECT_EQ(bytes[kTrailerReserved1Offset], 'W');
  EXPECT_EQ(bytes[kTrailerReserved1Offset + 1], 'Q');
}

TEST(Wq4zipFields, PermissionBitsAreTheLowNineBitsOnly) {
  struct Case {
    uint32_t file_mode;  // as given to set_entry_checks
    uint16_t stored;     // reserved1 as written
  };
  const Case cases[] = {
      {0100755, 0755},  // a regular file's st_mode: the type bits dropped
      {0644, 0644},    {0600, 0600}, {0, 0}, {04755, 0755},  // set-user-ID dropped
      {02755, 0755},                                         // set-group-ID dropped
      {01777, 0777},                                         // sticky dropped
  };
  for (const Case& c : cases) {
    EntryHeader header = {};
    // The CRC argument is an arbitrary pattern; it shows that masking the mode leaves the second
    // field alone.
    set_entry_checks(&header, c.file_mode, 0x12345678);
    EXPECT_EQ(header.reserved1, c.stored) << std::oct << c.file_mode;
    EXPECT_EQ(header.reserved2, 0x12345678u);
    EXPECT_EQ(entry_permission_bits(header), c.stored);
    EXPECT_EQ(entry_crc(header), 0x12345678u);
  }
}

TEST(Wq4zipFields, BitsAboveTheNineAreIgnoredWhenRead) {
  const uint16_t stored[] = {0xFFFF, 07777, 04755, kEntryReserved1Value};
  // The header is filled directly, without set_entry_checks, so the mask on reading is tested by
  // itself: 04755 & 0777 is 0755.
  const uint16_t read[] = {0777, 0777, 0755, 012};
  for (size_t i = 0; i < std::size(stored); ++i) {
    EntryHeader header = {};
    header.reserved1 = stored[i];
    EXPECT_EQ(entry_permission_bits(header), read[i]) << std::oct << stored[i];
  }
}

TEST(Crc32, GivesTheCheckValuesOfTheZipPolynomial) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32_update(kCrc32Start, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
  }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
  std::vector<uint8_t> bytes(10000);
  // The i / 7 term keeps the bytes from simply repeating every 256, so misplaced pieces are
  // likelier to show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  const uint32_t whole = crc32_update(kCrc32Start, bytes.data(), bytes.size());
  // Most sizes don't divide 10000: 7 leaves a last piece of 4 bytes, 4096 one of 1808 and 9999 a
  // single byte, which is why the length is limited by std::min.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{9999}}) {
    uint32_t crc = kCrc32Start;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      crc = crc32_update(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(crc, whole) << piece;
  }
}

}  // namespace
