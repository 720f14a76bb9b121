/*
 * Runs the writer over a sink and then either compares the sink's bytes with a literal file or
 * decodes them with the archive's own readers. The tests follow the writer's order of calls, which
 * is image pieces, begin_archive, entries, finish, and some break that order on purpose to see
 * what is refused. The first group works without a plan and covers the plain layout, the name,
 * label and size limits and the permission bits. The second group passes a BlockPlan and walks the
 * finished extension block record by record.
 */
#include "packer/archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/extension_block.h"
#include "archive/options.h"

namespace packer {
namespace {

// For tests that do not look at the checksum. The writer stores the CRC-32 it is given and does
// not compare it with the stream, so 0 will do.
constexpr EntryChecks kChecks = {0644, 0};

// Takes the characters alone, with no NUL, so bytes_of("ab") is a packed stream of 2 bytes.
std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ArchiveWriter, TinyArchiveHasTheLayoutBytes) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0x00, 0x06, 0x11, 0x22, 0x33};
  // Two pieces must join into one image of 4 bytes; archive_offset 4 in the trailer depends on
  // their sum.
  ASSERT_EQ(writer.write_image(bytes_of("ST")), WriteResult::kOk);
  ASSERT_EQ(writer.write_image(bytes_of("UB")), WriteResult::kOk);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  ASSERT_EQ(writer.add_entry("\\B/x", DosStamp{0x28A9, 0x5A2E}, {0755, 0xCAFEF00D}, stream),
            WriteResult::kOk);
  ASSERT_EQ(writer.finish(OPT_DIRS, "LBL"), WriteResult::kOk);

  std::vector<uint8_t> expected = {
      'S',  'T',  'U',  'B',               // the stub's image
      '-',  'Z',  'A',  'Z',  'O',  0x00,  // header: magic
      0x02, 0x00,                          // version 2.0
      0xED, 0x01,                          // entry: reserved1, permission bits 0755
      0x05, 0x00, 0x00, 0x00,              // packed_size 5
      0x0D, 0xF0, 0xFE, 0xCA,              // reserved2, the CRC-32
      0xA9, 0x28,                          // file_date 2000-05-09
      0x2E, 0x5A,                          // file_time 11:17:28
      0x05, 0x00,                          // name_length 5, NUL included
      '\\', 'B',  '/',  'x',  0x00,        // stored name
      0x00, 0x06, 0x11, 0x22, 0x33,        // packed data
      'W',  'Q',                           // trailer: reserved1, the wq4zip marker
      0x04, 0x00, 0x00, 0x00,              // stored_options OPT_DIRS
      0x01, 0x00, 0x00, 0x00,              // entry_count 1
      0x04, 0x00, 0x00, 0x00,              // archive_offset 4
      0x62, 0x00, 0x00, 0x00,              // reserved2: length 82 plus 16 for one entry
      'L',  'B',  'L',                     // volume_label, NUL-filled to 26 bytes
  };
  // The list above ends after the label's 3 characters, at byte 59, and the resize adds the 23
  // NULs of the label field: 4 image + 8 header + 26 entry + 44 trailer = 82.
  expected.resize(82, 0x00);
  EXPECT_EQ(sink.bytes(), expected);
  EXPECT_EQ(writer.length(), 82u);
  EXPECT_EQ(writer.entry_count(), 1u);
}

TEST(ArchiveWriter, WritesOnlyThePermissionBitsOfAMode) {
  struct Case {
    uint16_t given;
    uint16_t written;
  };
  // The last three carry the set-user-ID, set-group-ID and sticky bits, which must be dropped
  // while the lower nine bits stay: 04755 becomes 0755.
  const Case cases[] = {{0644, 0644}, {0600, 0600}, {04755, 0755}, {02750, 0750}, {01777, 0777}};
  for (const Case& c : cases) {
    MemorySink sink;
    ArchiveWriter writer(sink);
    ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
    ASSERT_EQ(writer.add_entry("\\a/b", kEarliestStamp, {c.given, 7}, bytes_of("xyz")),
              WriteResult::kOk);
    uint8_t header_bytes[kEntryHeaderSize];
    // No image was written, so the header lies at 0 and the first entry's header directly after
    // it.
    std::copy_n(sink.bytes().begin() + kHeaderSize, kEntryHeaderSize, header_bytes);
    EntryHeader header = decode_entry_header(header_bytes);
    EXPECT_EQ(header.reserved1, c.written) << std::oct << c.given;
    EXPECT_EQ(header.reserved2, 7u);
  }
}

TEST(ArchiveWriter, EmptyArchiveIsHeaderAndTrailer) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  ASSERT_EQ(writer.finish(0, ""), WriteResult::kOk);
  ASSERT_EQ(sink.bytes().size(), kHeaderSize + kTrailerSize);
  uint8_t trailer_bytes[kTrailerSize];
  std::copy(sink.bytes().begin() + kHeaderSize, sink.bytes().end(), trailer_bytes);
  ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  EXPECT_EQ(trailer.reserved1, kTrailerMarkerWq4zip);
  EXPECT_EQ(trailer.entry_count, 0u);
  EXPECT_EQ(trailer.archive_offset, 0u);
  // The length plus 16 for each entry, with no entries to add: 8 + 44 = 52.
  EXPECT_EQ(trailer.reserved2, kHeaderSize + kTrailerSize);
  EXPECT_EQ(trailer_label_length(trailer), 0u);
}

TEST(ArchiveWriter, RefusesPartsOutOfOrder) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0, 6, 0, 0};
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, kChecks, stream), WriteResult::kOutOfOrder);
  EXPECT_EQ(writer.finish(0, ""), WriteResult::kOutOfOrder);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  EXPECT_EQ(writer.write_image(stream), WriteResult::kOutOfOrder);
  EXPECT_EQ(writer.begin_archive(), WriteResult::kOutOfOrder);
  ASSERT_EQ(writer.finish(0, ""), WriteResult::kOk);
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, kChecks, stream), WriteResult::kOutOfOrder);
  // Only the accepted begin_archive and finish left bytes behind; a refused step that wrote even
  // part of a record would show here.
  EXPECT_EQ(sink.bytes().size(), kHeaderSize + kTrailerSize);
}

TEST(ArchiveWriter, RefusesNamesAbove255CharactersAndLabelsAbove24) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  const std::vector<uint8_t> stream = {0, 6, 0, 0};
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  // 3 characters of base and slash plus 252 make 255, the longest name allowed; with its NUL it
  // fills 256 bytes.
  std::string longest = "\\a/" + std::string(252, 'n');
  EXPECT_EQ(writer.add_entry(longest, kEarliestStamp, kChecks, stream), WriteResult::kOk);
  EXPECT_EQ(writer.add_entry(longest + "n", kEarliestStamp, kChecks, stream),
            WriteResult::kNameTooLong);
  EXPECT_EQ(writer.add_entry("", kEarliestStamp, kChecks, stream), WriteResult::kNameTooLong);
  // A refused label must leave the writer where it was, so that the next finish with a good label
  // still succeeds.
  EXPECT_EQ(writer.finish(0, std::string(25, 'L')), WriteResult::kBadLabel);
  EXPECT_EQ(writer.finish(0, std::string(24, 'L')), WriteResult::kOk);
  // The two refused names must not be counted, or the trailer would announce more entries than
  // there are records.
  EXPECT_EQ(writer.entry_count(), 1u);
}

// Takes any number of bytes and keeps none.
class DiscardingSink final : public ByteSink {
 public:
  // Lets the size test pass 2 GiB through the writer without holding it. It does not override
  // write_at, which is enough here because the archive has no block to fill in at the end.
  bool write(std::span<const uint8_t>) override { return true; }
};

TEST(ArchiveWriter, KeepsTheWholeFileBelowTwoGiB) {
  DiscardingSink sink;
  ArchiveWriter writer(sink);
  static const std::vector<uint8_t> megabyte(1 << 20);
  // The largest image that leaves room for a header and a trailer below 2^31.
  const uint64_t image = kFileLimit - 1 - kHeaderSize - kTrailerSize - 30;
  // The image is 2^31 - 83 bytes, so the last of its 2048 pieces is 83 bytes short of a megabyte.
  for (uint64_t written = 0; written < image;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(megabyte.size(), image - written));
    ASSERT_EQ(writer.write_image(std::span(megabyte).first(piece)), WriteResult::kOk);
    written += piece;
  }
  // The image with 31 more bytes would itself still be below 2^31. It is refused because the
  // header and trailer to come, 52 bytes, would bring the file to exactly 2^31.
  EXPECT_EQ(writer.write_image(std::span(megabyte).first(31)), WriteResult::kFileTooLarge);
  ASSERT_EQ(writer.begin_archive(), WriteResult::kOk);
  // A record of 16 + 6 + 8 = 30 bytes still fits; one byte more would not, nor would a second.
  const std::vector<uint8_t> stream(9);
  EXPECT_EQ(writer.add_entry("\\a/bc", kEarliestStamp, kChecks, stream),
            WriteResult::kFileTooLarge);
  EXPECT_EQ(writer.add_entry("\\a/bc", kEarliestStamp, kChecks, std::span(stream).first(8)),
            WriteResult::kOk);
  EXPECT_EQ(writer.add_entry("\\a/b", kEarliestStamp, kChecks, std::span(stream).first(4)),
            WriteResult::kFileTooLarge);
  // The trailer must still fit after the last accepted entry, since each earlier step had to leave
  // room for it.
  EXPECT_EQ(writer.finish(0, ""), WriteResult::kOk);
  EXPECT_EQ(writer.length(), kFileLimit - 1);
}

}  // namespace
}  // namespace packer

namespace packer {
namespace {

TEST(ArchiveWriter, ABlockLiesBeforeTheHeaderWithItsRecordsFilledInAtTheEnd) {
  MemorySink sink;
  ArchiveWriter writer(sink);
  BlockPlan plan;
  // The missing entry leaves 12 bytes free, 8 of its unpacked size and 4 of its checksum, and the
  // padding record's own header comes out of those 12.
  plan.max_entries = 3;  // one fewer is written: its room becomes padding
  plan.links = {{"\\B/l", "x"}};
  plan.directories = {{"\\B/d", 0700}};
  plan.utc_offset = -3600;
  plan.signature = true;
  ASSERT_EQ(writer.write_image(bytes_of("STUB")), WriteResult::kOk);
  ASSERT_EQ(writer.begin_archive(plan), WriteResult::kOk);
  // The unpacked size 7 differs from the stream's 2 bytes, so a writer that stored the packed
  // length instead would fail below.
  ASSERT_EQ(writer.add_entry("\\B/x", kEarliestStamp, kChecks, bytes_of("ab"), 7),
            WriteResult::kOk);
  ASSERT_EQ(writer.add_entry("\\B/y", kEarliestStamp, kChecks, bytes_of("c"), 9), WriteResult::kOk);
  ASSERT_EQ(writer.finish(0, ""), WriteResult::kOk);

  const std::vector<uint8_t>& file = sink.bytes();
  uint8_t trailer_bytes[kTrailerSize];
  std::copy(file.end() - kTrailerSize, file.end(), trailer_bytes);
  const ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  const BlockPlace place = block_place(trailer);
  ASSERT_TRUE(place.present);
  EXPECT_EQ(place.offset, 4u);
  // The payload's offset counts from the start of the file: 4 bytes of image, the block's header,
  // then the header of the signature record, which comes first.
  EXPECT_EQ(writer.signature_payload_offset(), 4u + kBlockHeaderSize + kRecordHeaderSize);
  uint8_t header[kBlockHeaderSize];
  std::copy(file.begin() + 4, file.begin() + 4 + kBlockHeaderSize, header);
  ASSERT_TRUE(is_block_header(header, place));
  EXPECT_EQ(
      std::string(file.begin() + trailer.archive_offset, file.begin() + trailer.archive_offset + 5),
      std::string("-ZAZO"));

  const uint8_t* block = file.data() + place.offset;
  std::vector<uint16_t> types;
  std::vector<uint8_t> checksum;
  uint32_t at = kBlockHeaderSize;
  while (at < place.length) {
    RecordHeader record;
    const uint8_t* payload;
    // next_record moves at past the record it returns. The assertion also ends the loop on a
    // fault, where at might not move on.
    ASSERT_EQ(next_record(block, place.length, &at, &record, &payload), BlockFault::kNone);
    types.push_back(record.type);
    if (record.type == kRecordUnpackedSizes) {
      ASSERT_EQ(record.length, 16u);
      EXPECT_EQ(get_le64(payload), 7u);
      EXPECT_EQ(get_le64(payload + 8), 9u);
    }
    if (record.type == kRecordChecksum) checksum.assign(payload, payload + record.length);
    if (record.type == kRecordPadding) {
      EXPECT_EQ(record.length, 12u - kRecordHeaderSize);
    }
  }
  EXPECT_EQ(types, (std::vector<uint16_t>{kRecordSignature, kRecordUtcOffset, kRecordSymbolicLink,
                                          kRecordEmptyDirectory, kRecordUnpackedSizes,
                                          kRecordChecksum, kRecordPadding}));
  // One CRC-32 for trailer and block and one for each of the two entries: 4 * (1 + 2) = 12 bytes.
  ASSERT_EQ(checksum.size(), 12u);
  uint32_t expected = 0;
  // The trailer's CRC-32 is the starting value for the block's, so the order is trailer first,
  // then block; the other order gives another number.
  ASSERT_EQ(checksum_block(crc32_update(kCrc32Start, trailer_bytes, kTrailerSize), block,
                           place.length, &expected),
            BlockFault::kNone);
  EXPECT_EQ(get_le32(checksum.data()), expected);
  const uint8_t* first = file.data() + trailer.archive_offset + kHeaderSize;
  // Covers the entry's header and the 5 bytes of its name with the NUL, but not the packed data
  // after them.
  EXPECT_EQ(get_le32(checksum.data() + 4), crc32_update(kCrc32Start, first, kEntryHeaderSize + 5));
  EXPECT_EQ(writer.add_entry("\\B/z", kEarliestStamp, kChecks, bytes_of("c")),
            WriteResult::kOutOfOrder);
}

TEST(ArchiveWriter, ABlockRefusesWhatItCannotHold) {
  struct Case {
    const char* what;
    BlockPlan plan;
  };
  const Case cases[] = {
      {"a link target of 256 characters",
       {1, {{"\\B/l", std::string(256, 't')}}, {}, 0, "", false}},
      {"an empty link target", {1, {{"\\B/l", ""}}, {}, 0, "", false}},
      {"a command of 4097 bytes", {1, {}, {}, 0, std::string(4097, 'c'), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    ArchiveWriter writer(sink);
    // The refusal must come from begin_archive, before a byte is written, because the block's room
    // is fixed there.
    EXPECT_EQ(writer.begin_archive(c.plan), WriteResult::kBadBlock);
    EXPECT_TRUE(sink.bytes().empty());
  }
  MemorySink sink;
  ArchiveWriter writer(sink);
  ASSERT_EQ(writer.begin_archive(BlockPlan{1, {}, {}, 0, "", false}), WriteResult::kOk);
  ASSERT_EQ(writer.add_entry("\\B/x", kEarliestStamp, kChecks, bytes_of("a")), WriteResult::kOk);
  // The plan reserved room for one entry, so a second has no place for its unpacked size and
  // checksum.
  EXPECT_EQ(writer.add_entry("\\B/y", kEarliestStamp, kChecks, bytes_of("a")),
            WriteResult::kBadBlock);
}

}  // namespace
}  // namespace packer
