/*
 * Writes a self-extracting file front to back into a sink: image bytes, an optional extension
 * block, the archive header, the entries and the trailer. stage_ enforces that order, and length_
 * counts the bytes appended so far, from which the stored offsets are taken. The block precedes
 * data it describes, so it is first written as a placeholder of full size and overwritten in place
 * once the entries and trailer are known. Both passes use the same encoder, which keeps their
 * layouts alike.
 */
#include "packer/archive_writer.h"

#include <cstring>

#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "packer/options_and_label.h"
#include "packer/stored_name.h"

namespace packer {

// A sink that keeps this default can take an archive without a block; with one, finish() ends in
// kWriteFailed.
bool ByteSink::write_at(uint64_t, std::span<const uint8_t>) { return false; }

// Overwrites only bytes already held and never grows the buffer. The first test keeps the
// subtraction from wrapping: with 10 bytes held, 3 bytes at offset 8 are refused because only 2
// remain.
bool MemorySink::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (offset > bytes_.size() || bytes_.size() - offset < bytes.size()) return false;
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool MemorySink::write(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

const char* describe(WriteResult result) {
  switch (result) {
    case WriteResult::kOk:
      return "ok";
    case WriteResult::kWriteFailed:
      return "write failed";
    case WriteResult::kFileTooLarge:
      return "the self-extracting file would reach 2 GiB, beyond what the extractor can seek";
    case WriteResult::kNameTooLong:
      return "a stored name is empty or longer than 255 characters";
    case WriteResult::kBadLabel:
      return "the volume label is longer than 24 characters or holds a control character";
    case WriteResult::kOutOfOrder:
      return "archive parts written out of order";
    case WriteResult::kBadBlock:
      return "a link target, directory name or setup command that the archive cannot hold";
  }
  return "unknown";
}

// Every append goes through here so that length_ stays equal to the next write offset; it moves
// only after the sink has accepted the bytes.
WriteResult ArchiveWriter::put(std::span<const uint8_t> bytes) {
  if (!sink_.write(bytes)) return WriteResult::kWriteFailed;
  length_ += bytes.size();
  return WriteResult::kOk;
}

// May be called repeatedly, since the stage stays kImage until begin_archive() succeeds.
WriteResult ArchiveWriter::write_image(std::span<const uint8_t> bytes) {
  if (stage_ != Stage::kImage) return WriteResult::kOutOfOrder;
  // Room for the header and the trailer must remain.
  if (length_ + bytes.size() + kHeaderSize + kTrailerSize >= kFileLimit) {
    return WriteResult::kFileTooLarge;
  }
  return put(bytes);
}

WriteResult ArchiveWriter::begin_archive() {
  if (stage_ != Stage::kImage) return WriteResult::kOutOfOrder;
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header + kHeaderMagicOffset, kArchiveMagic, kHeaderMagicSize);
  header[kHeaderVersionMajorOffset] = kArchiveVersionMajor;
  header[kHeaderVersionMinorOffset] = kArchiveVersionMinor;
  archive_offset_ = static_cast<uint32_t>(length_);  // below kFileLimit, see write_image
  // put() moves length_, so the offset had to be taken before this call.
  WriteResult result = put(header);
  if (result == WriteResult::kOk) stage_ = Stage::kEntries;
  return result;
}

// Reserves the block by encoding it with zero sizes and checksums for max_entries entries, the
// most it may have to describe. Length 0 asks for the natural size without padding, and there are
// no trailer bytes yet. finish() later fills the same room with the real values.
WriteResult ArchiveWriter::begin_archive(const BlockPlan& plan) {
  if (stage_ != Stage::kImage) return WriteResult::kOutOfOrder;
  std::vector<uint64_t> sizes(plan.max_entries);
  std::vector<uint32_t> crcs(plan.max_entries);
  std::vector<uint8_t> room = encode_block(plan, sizes, crcs, {}, 0);
  if (room.empty()) return WriteResult::kBadBlock;
  if (length_ + room.size() + kHeaderSize + kTrailerSize >= kFileLimit) {
    return WriteResult::kFileTooLarge;
  }
  const uint32_t offset = static_cast<uint32_t>(length_);
  WriteResult result = put(room);
  if (result != WriteResult::kOk) return result;
  // finish() trusts has_block_ to mean that block_length_ bytes lie at block_offset_, so it is set
  // only after the room was written.
  has_block_ = true;
  plan_ = plan;
  block_offset_ = offset;
  block_length_ = static_cast<uint32_t>(room.size());
  // The signature record comes first, so its place does not move with the entries' count.
  if (plan.signature) signature_at_ = uint64_t{offset} + kBlockHeaderSize + kRecordHeaderSize;
  return begin_archive();
}

WriteResult ArchiveWriter::add_entry(std::string_view stored_name, DosStamp stamp,
                                     EntryChecks checks, std::span<const uint8_t> stream,
                                     uint64_t unpacked_size) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  // The block's room was sized for max_entries, so a further entry would have no slot in it.
  if (has_block_ && entry_count_ >= plan_.max_entries) return WriteResult::kBadBlock;
  if (stored_name.empty() || stored_name.size() > kMaxStoredNameCharacters) {
    return WriteResult::kNameTooLong;
  }
  // The extra byte is the name's NUL, which name_length counts too: "a.txt" is stored with length
  // 6, and with a 100-byte stream the record takes 16 + 6 + 100 = 122 bytes.
  uint64_t record = kEntryHeaderSize + stored_name.size() + 1 + stream.size();
  if (length_ + record + kTrailerSize >= kFileLimit) return WriteResult::kFileTooLarge;

  EntryHeader header;
  set_entry_checks(&header, checks.permission_bits, checks.crc);
  header.packed_size = static_cast<uint32_t>(stream.size());
  header.file_date = stamp.date;
  header.file_time = stamp.time;
  header.name_length = static_cast<uint16_t>(stored_name.size() + 1);
  uint8_t header_bytes[kEntryHeaderSize];
  encode_entry_header(header, header_bytes);

  // Header and name go out together; the stream, which may be large, on its own.
  std::vector<uint8_t> front(header_bytes, header_bytes + kEntryHeaderSize);
  front.insert(front.end(), stored_name.begin(), stored_name.end());
  front.push_back(0);
  WriteResult result = put(front);
  if (result == WriteResult::kOk) result = put(stream);
  if (result != WriteResult::kOk) return result;
  // Counted only when the whole record is out. The two lists below grow in step with this count,
  // so the block gets one size and one checksum per entry.
  ++entry_count_;
  if (has_block_) {
    unpacked_sizes_.push_back(unpacked_size);
    // Covers the entry header, the name and its NUL, but not the packed stream.
    entry_crcs_.push_back(crc32_update(kCrc32Start, front.data(), front.size()));
  }
  return result;
}

// The trailer is encoded first because the block's checksum starts with its bytes; then the block
// is overwritten, and the trailer is appended last.
WriteResult ArchiveWriter::finish(uint32_t stored_options, std::string_view label) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  if (check_label(label) != LabelResult::kOk) return WriteResult::kBadLabel;
  // Without a block, reserved2 is the length before the trailer, plus the trailer, plus 16 per
  // entry: 1000 bytes and 3 entries give 1000 + 44 + 48 = 1092. With a block it is the block's
  // offset.
  ArchiveTrailer trailer = {};
  trailer.reserved1 = kTrailerMarkerWq4zip;
  trailer.stored_options = stored_options;
  trailer.entry_count = entry_count_;
  trailer.archive_offset = archive_offset_;
  // Below 2^31 plus 16 per entry, and every entry takes more than 16 bytes: it fits 32 bits.
  trailer.reserved2 =
      has_block_ ? block_offset_
                 : static_cast<uint32_t>(length_ + kTrailerSize + uint64_t{16} * entry_count_);
  std::memcpy(trailer.volume_label, label.data(), label.size());  // the rest stays NUL
  uint8_t bytes[kTrailerSize];
  encode_trailer(trailer, bytes);
  if (has_block_) {
    std::vector<uint8_t> block =
        encode_block(plan_, unpacked_sizes_, entry_crcs_, bytes, block_length_);
    // The header follows the block directly, so the size must match the reserved room exactly.
    // This also catches the empty vector that encode_block() returns on failure.
    if (block.size() != block_length_) return WriteResult::kBadBlock;
    if (!sink_.write_at(block_offset_, block)) return WriteResult::kWriteFailed;
  }
  WriteResult result = put(bytes);
  if (result == WriteResult::kOk) stage_ = Stage::kDone;
  return result;
}

// Returns the complete block, or an empty vector when a record cannot be encoded or the length
// cannot be met. A length of 0 means whatever size the records need; otherwise padding fills up to
// it.
std::vector<uint8_t> encode_block(const BlockPlan& plan, std::span<const uint64_t> unpacked_sizes,
                                  std::span<const uint32_t> entry_crcs,
                                  std::span<const uint8_t> trailer_bytes, uint32_t length) {
  // Leaves room for the block header, which is encoded last because it holds the final size.
  std::vector<uint8_t> block(kBlockHeaderSize);
  bool ok = true;
  // Appends one record made by `encode` into room of `most` bytes.
  auto add = [&](size_t most, auto encode) {
    // After one failure the later calls do nothing, so the result can be checked once after a run
    // of records.
    if (!ok) return;
    const size_t at = block.size();
    // Growing may move the storage, so the output pointer is taken only afterwards. The room is an
    // upper bound; the block is then cut back to what the encoder used, with 0 meaning failure.
    block.resize(at + most);
    const size_t made = encode(block.data() + at, most);
    ok = made != 0;
    block.resize(at + made);
  };
  if (plan.signature) {
    add(kRecordHeaderSize + kSignaturePayload, [](uint8_t* out, size_t room) {
      return encode_zero_record(kRecordSignature, kSignaturePayload, out, room);
    });
  }
  add(kRecordHeaderSize + kUtcOffsetPayload, [&](uint8_t* out, size_t room) {
    return encode_utc_offset_record(plan.utc_offset, out, room);
  });
  for (const BlockLink& link : plan.links) {
    add(kRecordHeaderSize + kMaxLinkPayload, [&](uint8_t* out, size_t room) {
      return encode_link_record(link.stored_name.data(), link.stored_name.size(),
                                link.target.data(), link.target.size(), out, room);
    });
  }
  for (const BlockDirectory& directory : plan.directories) {
    add(kRecordHeaderSize + kDirectoryNameOffset + kStoredNameSize, [&](uint8_t* out, size_t room) {
      return encode_directory_record(directory.stored_name.data(), directory.stored_name.size(),
                                     directory.permission_bits, out, room);
    });
  }
  if (!plan.setup_command.empty()) {
    add(kRecordHeaderSize + plan.setup_command.size(), [&](uint8_t* out, size_t room) {
      return encode_text_record(kRecordSetupCommand, plan.setup_command.data(),
                                plan.setup_command.size(), out, room);
    });
  }
  const uint64_t sizes_length = uint64_t{kUnpackedSizeWidth} * unpacked_sizes.size();
  // One slot more than there are entries: slot 0 is for the checksum of the block, and entry i
  // uses slot i + 1.
  const uint64_t checks_length = uint64_t{kChecksumWidth} * (1 + entry_crcs.size());
  // Computed in 64 bits and bounded here, so the casts to 32 bits below lose nothing.
  if (!ok || sizes_length + checks_length + block.size() + 2 * kRecordHeaderSize >= kFileLimit) {
    return {};
  }
  // Taken before add() grows the block; the payload begins one record header further on.
  size_t sizes_at = block.size() + kRecordHeaderSize;
  add(kRecordHeaderSize + sizes_length, [&](uint8_t* out, size_t room) {
    return encode_zero_record(kRecordUnpackedSizes, static_cast<uint32_t>(sizes_length), out, room);
  });
  size_t checks_at = block.size() + kRecordHeaderSize;
  add(kRecordHeaderSize + checks_length, [&](uint8_t* out, size_t room) {
    return encode_zero_record(kRecordChecksum, static_cast<uint32_t>(checks_length), out, room);
  });
  if (!ok) return {};
  for (size_t i = 0; i < unpacked_sizes.size(); ++i) {
    put_le64(block.data() + sizes_at + kUnpackedSizeWidth * i, unpacked_sizes[i]);
  }
  for (size_t i = 0; i < entry_crcs.size(); ++i) {
    put_le32(block.data() + checks_at + kChecksumWidth * (i + 1), entry_crcs[i]);
  }
  // Fewer entries than reserved leave a gap. With 8-byte sizes and 4-byte checksums, 7 entries in
  // room for 10 leave 3 * 12 = 36 bytes, which one padding record fills, its own header included.
  // A gap too small for a record header cannot be filled and is refused.
  if (length > block.size()) {
    const size_t padding = length - block.size();
    if (padding < kRecordHeaderSize) return {};
    add(padding, [&](uint8_t* out, size_t room) {
      return encode_zero_record(kRecordPadding, static_cast<uint32_t>(room - kRecordHeaderSize),
                                out, room);
    });
  } else if (length != 0 && length < block.size()) {
    return {};
  }
  uint8_t header[kBlockHeaderSize];
  encode_block_header(static_cast<uint32_t>(block.size()), header);
  std::memcpy(block.data(), header, kBlockHeaderSize);
  // The checksum runs over the trailer's bytes and then on through the block, which ties the two
  // together. Sizes, entry checksums, padding and block header must be in place by now, and slot 0
  // is filled only after the sum is known.
  uint32_t crc = crc32_update(kCrc32Start, trailer_bytes.data(), trailer_bytes.size());
  if (checksum_block(crc, block.data(), static_cast<uint32_t>(block.size()), &crc) !=
      BlockFault::kNone) {
    return {};
  }
  put_le32(block.data() + checks_at, crc);
  return block;
}

}  // namespace packer
