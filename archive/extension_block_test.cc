/*
 * Checks the extension block from the outside in: where the trailer places it, what its header
 * must say, how records are encoded and read back, how a walk and a checksum run over them, and
 * which link targets and names are accepted. link_record and block_of build the bytes that the
 * later tests read, damage or cut. The encoders report failure by returning 0, which the tests see
 * as an empty record. The last two tests need no block and work on stored names alone.
 */
#include "archive/extension_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/wq4zip_fields.h"

namespace {

ArchiveTrailer trailer_with(uint16_t reserved1, uint32_t archive_offset, uint32_t reserved2) {
  ArchiveTrailer trailer = {};
  trailer.reserved1 = reserved1;
  trailer.archive_offset = archive_offset;
  trailer.reserved2 = reserved2;
  return trailer;
}

// A block of the given records, its header in front.
std::vector<uint8_t> block_of(const std::vector<std::vector<uint8_t>>& records) {
  // The header's space is reserved first and filled last, because the length it states counts the
  // header and all records.
  std::vector<uint8_t> block(kBlockHeaderSize);
  for (const auto& record : records) block.insert(block.end(), record.begin(), record.end());
  uint8_t header[kBlockHeaderSize];
  encode_block_header(static_cast<uint32_t>(block.size()), header);
  std::memcpy(block.data(), header, kBlockHeaderSize);
  return block;
}

std::vector<uint8_t> link_record(const std::string& name, const std::string& target) {
  // The buffer is cut to what the encoder returned, so a refused record gives an empty vector that
  // callers can test by its size.
  std::vector<uint8_t> out(kRecordHeaderSize + kMaxLinkPayload);
  size_t n = encode_link_record(name.data(), name.size(), target.data(), target.size(), out.data(),
                                out.size());
  out.resize(n);
  return out;
}

TEST(ExtensionBlock, TheTrailerPlacesABlockOnlyBeforeTheArchiveWhenMarked) {
  struct Case {
    const char* what;
    uint16_t reserved1;
    uint32_t archive_offset;
    uint32_t reserved2;
    bool present;
  };
  // The length is archive_offset - reserved2: 1000 - 992 = 8 just holds a header, while 1000 - 993
  // = 7 does not. With 5044 the unsigned subtraction would wrap to a huge length, so that case
  // must be refused before the result is used. The last case shows that offset 0 is a valid place,
  // so it can't stand for "no block".
  const Case cases[] = {
      {"a block of 100 bytes", kTrailerMarkerWq4zip, 1000, 900, true},
      {"the smallest block, its header alone", kTrailerMarkerWq4zip, 1000, 992, true},
      {"no room for a header", kTrailerMarkerWq4zip, 1000, 993, false},
      {"reserved2 at the header itself", kTrailerMarkerWq4zip, 1000, 1000, false},
      {"file length plus 16 per entry, as older files hold", kTrailerMarkerWq4zip, 1000, 5044,
       false},
      {"not marked", 0, 1000, 900, false},
      {"a block at the file's first byte", kTrailerMarkerWq4zip, 64, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockPlace place = block_place(trailer_with(c.reserved1, c.archive_offset, c.reserved2));
    EXPECT_EQ(place.present, c.present);
    // Offset and length are checked only for a block that is present; for an absent one this test
    // promises nothing about them.
    if (c.present) {
      EXPECT_EQ(place.offset, c.reserved2);
      EXPECT_EQ(place.length, c.archive_offset - c.reserved2);
    }
  }
}

TEST(ExtensionBlock, AHeaderMustHoldTheMagicAndTheLengthThePlaceGives) {
  const BlockPlace place = {true, 900, 100};
  uint8_t bytes[kBlockHeaderSize];
  encode_block_header(100, bytes);
  EXPECT_EQ(std::memcmp(bytes, "WQ4X", 4), 0);
  EXPECT_TRUE(is_block_header(bytes, place));
  // The magic is intact here, so only the length, 101 against the place's 100, can cause the
  // refusal.
  encode_block_header(101, bytes);
  EXPECT_FALSE(is_block_header(bytes, place));
  // Encoding again undoes the previous change, so that each check meets exactly one fault.
  encode_block_header(100, bytes);
  bytes[kBlockMagicOffset + 3] = 'Y';
  EXPECT_FALSE(is_block_header(bytes, place));
  encode_block_header(100, bytes);
  // The bytes are right for a length of 100; the place's present flag alone makes the answer
  // false.
  EXPECT_FALSE(is_block_header(bytes, BlockPlace{false, 900, 100}));
}

TEST(ExtensionBlock, ALinkRecordReadsBackAndEveryShorterPayloadFails) {
  const std::vector<uint8_t> record = link_record("\\app/lib\\libx.so", "libx.so.1");
  // Each text has two bytes in front and its NUL behind: the name takes 16 + 1 bytes and the
  // target 9 + 1, so the payload is 31 bytes.
  ASSERT_EQ(record.size(), kRecordHeaderSize + 2 + 17 + 2 + 10);
  uint8_t header_bytes[kRecordHeaderSize];
  std::memcpy(header_bytes, record.data(), kRecordHeaderSize);
  const RecordHeader header = decode_record_header(header_bytes);
  EXPECT_EQ(header.type, kRecordSymbolicLink);
  ASSERT_EQ(header.length, record.size() - kRecordHeaderSize);
  const uint8_t* payload = record.data() + kRecordHeaderSize;
  LinkRecord link;
  ASSERT_EQ(decode_link_record(payload, header.length, &link), BlockFault::kNone);
  EXPECT_STREQ(link.name, "\\app/lib\\libx.so");
  EXPECT_EQ(link.name_length, 17);
  EXPECT_STREQ(link.target, "libx.so.1");
  EXPECT_EQ(link.target_length, 10);
  // The bytes past the shortened length are still in the vector, so the decoder must fail by the
  // length it is given. Lengths 0 to 30 are tried, which cuts every part of the payload, down to
  // the target's NUL.
  for (uint32_t length = 0; length < header.length; ++length) {
    EXPECT_NE(decode_link_record(payload, length, &link), BlockFault::kNone) << length;
  }
}

TEST(ExtensionBlock, LinkAndDirectoryNamesMustBeEndedTextsOfAtMost255Characters) {
  EXPECT_EQ(link_record("", "t").size(), 0u);
  EXPECT_EQ(link_record("\\a/b", "").size(), 0u);
  // 256 characters are one too many and 255 are the most that fit the rule; the NUL is not
  // counted.
  EXPECT_EQ(link_record("\\a/b", std::string(256, 't')).size(), 0u);
  EXPECT_NE(link_record("\\a/b", std::string(255, 't')).size(), 0u);
  // The buffer has room for a 256-character name, so the 0 comes from the name's length and not
  // from lack of space.
  uint8_t out[400];
  EXPECT_EQ(encode_directory_record(std::string(256, 'd').data(), 256, 0755, out, sizeof out), 0u);

  struct Case {
    const char* what;
    size_t byte;  // in the payload of link_record("\\a/b", "t")
    uint8_t value;
  };
  // In this payload the name lies at bytes 2 to 5 with its NUL at 6, and the target at byte 9 with
  // its NUL at 10. The stated lengths stay as they were, so only the texts themselves are wrong.
  const Case cases[] = {
      {"the name's NUL replaced", 2 + 4, 'x'},
      {"a NUL inside the name", 2 + 1, 0},
      {"the target's NUL replaced", 2 + 5 + 2 + 1, 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = link_record("\\a/b", "t");
    record[kRecordHeaderSize + c.byte] = c.value;
    LinkRecord link;
    EXPECT_EQ(decode_link_record(record.data() + kRecordHeaderSize,
                                 static_cast<uint32_t>(record.size() - kRecordHeaderSize), &link),
              BlockFault::kBadName);
  }
}

TEST(ExtensionBlock, ADirectoryRecordKeepsOnlyThePermissionBits) {
  uint8_t out[64];
  const char name[] = "\\app/var\\empty";
  // The mode has file type and sticky bits above 0777, and these must not reach the record. sizeof
  // name - 1 leaves out the NUL, which the encoder adds itself, as the size below shows.
  const size_t n = encode_directory_record(name, sizeof name - 1, 041777, out, sizeof out);
  ASSERT_EQ(n, kRecordHeaderSize + 4 + sizeof name);
  DirectoryRecord directory;
  ASSERT_EQ(decode_directory_record(out + kRecordHeaderSize,
                                    static_cast<uint32_t>(n - kRecordHeaderSize), &directory),
            BlockFault::kNone);
  EXPECT_EQ(directory.permission_bits, 0777);
  EXPECT_STREQ(directory.name, name);
  // One byte too little room gives 0 rather than a record cut short.
  EXPECT_EQ(encode_directory_record(name, sizeof name - 1, 0700, out, n - 1), 0u);
}

TEST(ExtensionBlock, TheUtcOffsetIsSignedSecondsEastOfUtc) {
  // 45 * 60 + 12 * 3600 is 45900, an offset of 12:45 hours. The two extremes show that the whole
  // signed 32-bit range comes back unchanged, with no check for a plausible offset.
  for (int32_t seconds : {0, 3600, -18000, 45 * 60 + 12 * 3600, INT32_MIN, INT32_MAX}) {
    uint8_t out[kRecordHeaderSize + kUtcOffsetPayload];
    ASSERT_EQ(encode_utc_offset_record(seconds, out, sizeof out), sizeof out);
    uint8_t payload[kUtcOffsetPayload];
    std::memcpy(payload, out + kRecordHeaderSize, kUtcOffsetPayload);
    EXPECT_EQ(decode_utc_offset(payload), seconds);
  }
}

TEST(ExtensionBlock, AWalkPassesOverUnknownTypesAndStopsAtARecordPastTheEnd) {
  uint8_t unknown[kRecordHeaderSize + 3];
  ASSERT_EQ(encode_zero_record(999, 3, unknown, sizeof unknown), sizeof unknown);
  const std::vector<uint8_t> block = block_of(
      {std::vector<uint8_t>(unknown, unknown + sizeof unknown), link_record("\\a/b", "c")});
  std::vector<uint16_t> types;
  uint32_t at = kBlockHeaderSize;
  const uint32_t length = static_cast<uint32_t>(block.size());
  while (at < length) {
    RecordHeader header;
    const uint8_t* payload;
    // next_record moves at past the record it returns, and the loop relies on that to end. The
    // ASSERT leaves the test on a fault, so a walk that can't advance doesn't repeat forever.
    ASSERT_EQ(next_record(block.data(), length, &at, &header, &payload), BlockFault::kNone);
    types.push_back(header.type);
  }
  EXPECT_EQ(types, (std::vector<uint16_t>{999, kRecordSymbolicLink}));
  // Cut anywhere inside a record, the walk fails rather than reading past the end.
  for (uint32_t cut = kBlockHeaderSize + 1; cut < length; ++cut) {
    // A cut here leaves the first record whole and nothing after it, which is a valid shorter
    // block.
    if (cut == kBlockHeaderSize + sizeof unknown) continue;  // a record boundary
    uint32_t walk = kBlockHeaderSize;
    BlockFault fault = BlockFault::kNone;
    while (fault == BlockFault::kNone && walk < cut) {
      RecordHeader header;
      const uint8_t* payload;
      // The block stays whole in memory and only the length passed shrinks. Early cuts fault at
      // the first record; later ones pass it and fault at the second.
      fault = next_record(block.data(), cut, &walk, &header, &payload);
    }
    EXPECT_EQ(fault, BlockFault::kPastEnd) << cut;
  }
}

TEST(ExtensionBlock, TheChecksumTakesTheChecksumAndSignaturePayloadsAsZeros) {
  uint8_t checksum[kRecordHeaderSize + 8];
  ASSERT_NE(encode_zero_record(kRecordChecksum, 8, checksum, sizeof checksum), 0u);
  uint8_t signature[kRecordHeaderSize + kSignaturePayload];
  ASSERT_NE(encode_zero_record(kRecordSignature, kSignaturePayload, signature, sizeof signature),
            0u);
  std::vector<uint8_t> block = block_of(
      {link_record("\\a/b", "c"), std::vector<uint8_t>(checksum, checksum + sizeof checksum),
       std::vector<uint8_t>(signature, signature + sizeof signature)});
  const uint32_t length = static_cast<uint32_t>(block.size());
  uint32_t zeros = 0;
  ASSERT_EQ(checksum_block(kCrc32Start, block.data(), length, &zeros), BlockFault::kNone);
  // The payloads are zeros already, so the result must equal a plain CRC over the whole block,
  // header included.
  EXPECT_EQ(zeros, crc32_update(kCrc32Start, block.data(), block.size()));

  std::vector<uint8_t> filled = block;
  // The signature record is last, so the block's last byte is in its payload, and the byte just
  // before that record ends the checksum's payload.
  filled[length - 1] = 0x5A;                     // in the signature
  filled[length - sizeof signature - 1] = 0xA5;  // in the checksum
  uint32_t crc = 0;
  ASSERT_EQ(checksum_block(kCrc32Start, filled.data(), length, &crc), BlockFault::kNone);
  EXPECT_EQ(crc, zeros);
  // Payload byte 3 is the 'a' of "\\a/b". Changing it leaves the lengths alone, so the walk still
  // succeeds and only the CRC differs.
  filled[kBlockHeaderSize + kRecordHeaderSize + 3] ^= 1;  // the link's name
  ASSERT_EQ(checksum_block(kCrc32Start, filled.data(), length, &crc), BlockFault::kNone);
  EXPECT_NE(crc, zeros);
}

TEST(ExtensionBlock, ALinkTargetStaysBeneathTheRootOrNot) {
  struct Case {
    const char* name;
    bool whole_name;
    const char* target;
    bool beneath;
  };
  // The depth counts the directories above the link: 1 for "lib\\docs", so one ".." reaches the
  // root and a second leaves it. The base before the '/' counts only with whole_name, which raises
  // "\\app/link" from 0 to 1. A ".." after a named component is refused even where plain counting
  // would stay beneath the root.
  const Case cases[] = {
      {"\\app/lib\\libx.so", false, "libx.so.1", true},
      {"\\app/lib\\docs", false, "../share/doc", true},
      {"\\app/lib\\docs", false, "../../etc", false},
      {"\\app/link", false, "../x", false},
      {"\\app/link", false, "/etc/passwd", false},
      {"\\app/link", false, "a/../../x", false},
      {"\\app/link", false, "./a//b/./c", true},
      {"\\app/link", false, "./a//b/./../c", false},  // "b" may be a link nearer the root
      {"\\app/lib\\docs", false, "./../share/doc", true},
      {"\\app/link", true, "../x", true},  // at its absolute path, one level below the root
      {"\\app/link", true, "../../x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    EXPECT_EQ(link_target_stays_beneath(c.target, stored_name_depth(c.name, c.whole_name)),
              c.beneath);
  }
}

TEST(ExtensionBlock, ANameLiesBeneathALinkWhenTheLinksComponentsBeginIt) {
  struct Case {
    const char* name;
    const char* link;
    bool whole_name;
    bool beneath;
  };
  // Without whole_name only the parts after the '/' are compared, so different bases can still
  // match. With it, "\\app\\a/b" is taken as app, a, b and begins with the link's app, a.
  const Case cases[] = {
      {"\\app/a\\b", "\\app/a", false, true},
      {"\\app/A\\x\\b", "\\other/a", false, true},  // another base, folded letters
      {"\\app/a", "\\app/a", false, false},         // the link itself
      {"\\app/ab\\c", "\\app/a", false, false},     // a longer component
      {"\\app/a", "\\app/a\\b", false, false},      // above the link
      {"\\app/b\\a", "\\app/a", false, false},
      {"\\app\\a/b", "\\app/a", true, true},  // at absolute paths: base and relative part
      {"\\app\\a/b", "\\app/a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " beneath " + c.link);
    EXPECT_EQ(lies_beneath_link(c.name, c.link, c.whole_name), c.beneath);
  }
}

}  // namespace
