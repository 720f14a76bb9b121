/*
 * Reads the extension block in one piece and sorts its records into a BlockContents. read_block
 * finds the block through the trailer, checks that it lies within the file, then steps from record
 * to record and hands each to take_record. Two kinds of failure are kept apart: false means the
 * bytes could not be read, while a malformed block returns true with fault set.
 */
#include "packer/block_contents.h"

#include <cstring>

#include "archive/wq4zip_fields.h"

namespace packer {

namespace {

// One record's payload into contents; the fault of a payload that does not fit its type.
BlockFault take_record(const RecordHeader& record, const uint8_t* payload, uint32_t entry_count,
                       BlockContents* contents) {
  switch (record.type) {
    case kRecordSymbolicLink: {
      LinkRecord link;
      const BlockFault fault = decode_link_record(payload, record.length, &link);
      if (fault != BlockFault::kNone) return fault;
      // The lengths count the NUL, which the strings leave out: a name_length of 5 gives 4
      // characters.
      contents->links.push_back({std::string(link.name, link.name_length - 1u),
                                 std::string(link.target, link.target_length - 1u)});
      return BlockFault::kNone;
    }
    case kRecordEmptyDirectory: {
      DirectoryRecord directory;
      const BlockFault fault = decode_directory_record(payload, record.length, &directory);
      if (fault != BlockFault::kNone) return fault;
      contents->directories.push_back(
          {std::string(directory.name, directory.name_length - 1u), directory.permission_bits});
      return BlockFault::kNone;
    }
    case kRecordUtcOffset: {
      if (record.length != kUtcOffsetPayload) return BlockFault::kBadLength;
      uint8_t bytes[kUtcOffsetPayload];
      std::memcpy(bytes, payload, sizeof bytes);
      contents->utc_offset = decode_utc_offset(bytes);
      return BlockFault::kNone;
    }
    case kRecordUnpackedSizes: {
      // Multiplied in 64 bits, because 2^29 entries of 8 bytes make 2^32, which 32 bits would turn
      // into 0. The test comes before the vector is made, so its size is bounded by a record that
      // is really there.
      if (record.length != uint64_t{kUnpackedSizeWidth} * entry_count) {
        return BlockFault::kBadLength;
      }
      std::vector<uint64_t> sizes(entry_count);
      for (uint32_t i = 0; i < entry_count; ++i) {
        sizes[i] = get_le64(payload + kUnpackedSizeWidth * i);
      }
      contents->unpacked_sizes = std::move(sizes);
      return BlockFault::kNone;
    }
    case kRecordChecksum: {
      // The block's own CRC-32 comes first, then one for each entry, so two entries need 4 * (1 +
      // 2) = 12 bytes.
      if (record.length != uint64_t{kChecksumWidth} * (1u + entry_count)) {
        return BlockFault::kBadLength;
      }
      contents->stored_block_crc = get_le32(payload);
      contents->stored_entry_crcs.resize(entry_count);
      for (uint32_t i = 0; i < entry_count; ++i) {
        contents->stored_entry_crcs[i] = get_le32(payload + kChecksumWidth * (i + 1u));
      }
      return BlockFault::kNone;
    }
    default:
      // The setup command, the signature, padding and types to come: other commands read them.
      return BlockFault::kNone;
  }
}

}  // namespace

bool read_block(const ByteSource& source, const ArchiveTrailer& trailer, BlockContents* contents) {
  *contents = BlockContents{};
  const BlockPlace place = block_place(trailer);
  if (!place.present) return true;
  contents->present = true;
  const uint64_t size = source.size();
  // The block must end at or before the trailer. The size is tested first because the subtraction
  // would wrap for a file shorter than a trailer.
  if (size < kTrailerSize || uint64_t{place.offset} + place.length > size - kTrailerSize) {
    contents->fault = BlockFault::kNoBlock;
    return true;
  }
  std::vector<uint8_t> block(place.length);
  if (!source.read_at(place.offset, block.data(), block.size())) return false;
  uint8_t header[kBlockHeaderSize];
  std::memcpy(header, block.data(), kBlockHeaderSize);
  if (!is_block_header(header, place)) {
    contents->fault = BlockFault::kNoBlock;
    return true;
  }
  uint32_t at = kBlockHeaderSize;
  while (at < place.length) {
    RecordHeader record;
    const uint8_t* payload = nullptr;
    BlockFault fault = next_record(block.data(), place.length, &at, &record, &payload);
    if (fault == BlockFault::kNone)
      fault = take_record(record, payload, trailer.entry_count, contents);
    if (fault != BlockFault::kNone) {
      contents->fault = fault;
      return true;
    }
  }
  // Reached only when the whole walk met no fault. A difference between the two values is not a
  // fault here; both are left for the caller to compare.
  if (contents->stored_block_crc) {
    uint8_t trailer_bytes[kTrailerSize];
    if (!source.read_at(size - kTrailerSize, trailer_bytes, kTrailerSize)) return false;
    const uint32_t crc = crc32_update(kCrc32Start, trailer_bytes, kTrailerSize);
    if (checksum_block(crc, block.data(), place.length, &contents->block_crc) !=
        BlockFault::kNone) {
      contents->fault = BlockFault::kPastEnd;
    }
  }
  return true;
}

}  // namespace packer
