/*
 * Checks how the signature record is found in a file and how its payload is encoded and decoded.
 * The helpers build small files in memory, record by record, with a fault put in on request. The
 * first test hands such files to find_signature_record and compares the result and, when found,
 * the place. The second needs no file: it reads an encoded payload back, then damages copies that
 * decoding must refuse.
 */
#include "packer/embedded_signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"

namespace packer {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kImageSize = 16;  // the stand-in for the stub's image

// A record: type, payload length, payload.
Bytes record(uint16_t type, Bytes payload) {
  uint8_t header[kRecordHeaderSize];
  encode_record_header({type, static_cast<uint32_t>(payload.size())}, header);
  Bytes bytes(kRecordHeaderSize + payload.size());
  std::memcpy(bytes.data(), header, kRecordHeaderSize);
  // An empty payload's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!payload.empty())
    std::memcpy(bytes.data() + kRecordHeaderSize, payload.data(), payload.size());
  return bytes;
}

// A file of an image, a block of these records (none at all without_block), an archive header
// without entries and a trailer, marked unless said otherwise. length_error is added to the
// block's stored length.
std::string file_with(const std::vector<Bytes>& records, bool with_block = true, bool marked = true,
                      int length_error = 0) {
  Bytes bytes(kImageSize, 0x7F);
  const auto block_offset = static_cast<uint32_t>(bytes.size());
  if (with_block) {
    // Room for the header is left in front: the length it stores counts the header too and is
    // known only once the records are in.
    Bytes block(kBlockHeaderSize);
    for (const Bytes& each : records) block.insert(block.end(), each.begin(), each.end());
    uint8_t header[kBlockHeaderSize];
    // The sum is made in int so that a negative length_error works too; with 1, the header claims
    // one byte more than the block has.
    encode_block_header(static_cast<uint32_t>(static_cast<int>(block.size()) + length_error),
                        header);
    std::memcpy(block.data(), header, kBlockHeaderSize);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  ArchiveTrailer trailer = {};
  trailer.archive_offset = static_cast<uint32_t>(bytes.size());
  // The marker is set independently of the block's offset, so an unmarked file can still carry a
  // whole block with its offset stored.
  trailer.reserved1 = marked ? kTrailerMarkerWq4zip : 0;
  trailer.reserved2 = with_block ? block_offset : trailer.archive_offset + kHeaderSize + 44;
  bytes.insert(bytes.end(), kArchiveMagic, kArchiveMagic + kHeaderMagicSize);
  bytes.push_back(kArchiveVersionMajor);
  bytes.push_back(kArchiveVersionMinor);
  uint8_t trailer_bytes[kTrailerSize];
  encode_trailer(trailer, trailer_bytes);
  bytes.insert(bytes.end(), trailer_bytes, trailer_bytes + kTrailerSize);
  return std::string(bytes.begin(), bytes.end());
}

TEST(EmbeddedSignature, TheRecordIsFoundAndEverythingElseToldApart) {
  // Zeros name no known algorithm, yet the record must be found: the search goes by type and
  // length and leaves the content to decode_signature_payload.
  const Bytes signature(kSignaturePayload, 0);
  const Bytes padding(10, 0);
  struct Case {
    const char* what;
    std::string file;
    SignatureRecordResult result;
  };
  // Type 7 is the signature record. The raw bytes of "record past the block" are a bare record
  // header, type 7 and length 255 in little-endian order, with no payload behind it.
  const Case cases[] = {
      {"after padding", file_with({record(kRecordPadding, padding), record(7, signature)}),
       SignatureRecordResult::kFound},
      {"no block", file_with({}, false), SignatureRecordResult::kNoBlock},
      {"not marked", file_with({record(7, signature)}, true, false),
       SignatureRecordResult::kNoBlock},
      {"no signature record", file_with({record(kRecordPadding, padding)}),
       SignatureRecordResult::kNoRecord},
      {"two of them", file_with({record(7, signature), record(7, signature)}),
       SignatureRecordResult::kBadRecord},
      {"one byte short", file_with({record(7, Bytes(kSignaturePayload - 1))}),
       SignatureRecordResult::kBadRecord},
      {"block length wrong", file_with({record(7, signature)}, true, true, 1),
       SignatureRecordResult::kDamagedBlock},
      {"record past the block", file_with({Bytes{7, 0, 0xFF, 0, 0, 0}}),
       SignatureRecordResult::kDamagedBlock},
      {"shorter than a trailer", std::string(kTrailerSize - 1, '\0'),
       SignatureRecordResult::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignatureRecordPlace place;
    EXPECT_EQ(find_signature_record(MemorySource(c.file), &place), c.result);
    if (c.result == SignatureRecordResult::kFound) {
      // Before the payload lie the 16 image bytes, the block header, the padding record's header
      // and its 10 bytes, and the signature record's own header.
      EXPECT_EQ(place.payload_offset,
                kImageSize + kBlockHeaderSize + 2 * kRecordHeaderSize + padding.size());
      EXPECT_EQ(place.payload_length, kSignaturePayload);
    }
  }
}

// Every byte of the payload means something: the padding after the comment must be zeros, the
// comment must end within its field, the algorithm must be known.
TEST(EmbeddedSignature, PayloadRoundTripsAndStrayBytesAreRefused) {
  minisign::Signature signature;
  for (size_t i = 0; i < sizeof signature.signature; ++i) signature.signature[i] = uint8_t(i);
  signature.key_id[0] = 0xAB;
  signature.global_signature[63] = 0xCD;
  signature.trusted_comment = "timestamp:1\tfile:setup\thashed";
  uint8_t payload[kSignaturePayload];
  encode_signature_payload(signature, payload);
  minisign::Signature read;
  ASSERT_TRUE(decode_signature_payload(payload, &read));
  EXPECT_EQ(read.trusted_comment, signature.trusted_comment);
  EXPECT_EQ(std::memcmp(read.signature, signature.signature, sizeof read.signature), 0);
  EXPECT_EQ(read.key_id[0], 0xAB);
  EXPECT_EQ(read.global_signature[63], 0xCD);
  EXPECT_TRUE(read.prehashed);

  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // The algorithm case turns "ED" into "EX", which is neither of the two known algorithms.
  const Case cases[] = {
      {"padding", kSignaturePayload - 1, 1},
      {"comment without its NUL", kSignatureCommentOffset + 255, 'x'},
      {"algorithm", kSignatureAlgorithmOffset + 1, 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t changed[kSignaturePayload];
    std::memcpy(changed, payload, sizeof changed);
    if (c.offset == kSignatureCommentOffset + 255) {
      // One changed byte would leave the other NULs after the short comment, so the whole field is
      // filled to leave none.
      std::memset(changed + kSignatureCommentOffset, 'x', kSignatureCommentSize);
    }
    changed[c.offset] = c.value;
    EXPECT_FALSE(decode_signature_payload(changed, &read));
  }
  // A comment too long for the field is cut to what it holds, its NUL kept.
  signature.trusted_comment = std::string(300, 'c');
  // The buffer still holds the first payload, so the new comment must overwrite the old one and
  // its zeros.
  encode_signature_payload(signature, payload);
  ASSERT_TRUE(decode_signature_payload(payload, &read));
  EXPECT_EQ(read.trusted_comment, std::string(kSignatureCommentSize - 1, 'c'));
}

}  // namespace
}  // namespace packer
