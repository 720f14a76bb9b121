#include "packer/archive_writer.h"

#include <cstring>

#include "archive/wq4zip_fields.h"
#include "packer/options_and_label.h"
#include "packer/stored_name.h"

namespace packer {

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
  }
  return "unknown";
}

WriteResult ArchiveWriter::put(std::span<const uint8_t> bytes) {
  if (!sink_.write(bytes)) return WriteResult::kWriteFailed;
  length_ += bytes.size();
  return WriteResult::kOk;
}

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
  WriteResult result = put(header);
  if (result == WriteResult::kOk) stage_ = Stage::kEntries;
  return result;
}

WriteResult ArchiveWriter::add_entry(std::string_view stored_name, DosStamp stamp,
                                     EntryChecks checks, std::span<const uint8_t> stream) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  if (stored_name.empty() || stored_name.size() > kMaxStoredNameCharacters) {
    return WriteResult::kNameTooLong;
  }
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
  if (result == WriteResult::kOk) ++entry_count_;
  return result;
}

WriteResult ArchiveWriter::finish(uint32_t stored_options, std::string_view label) {
  if (stage_ != Stage::kEntries) return WriteResult::kOutOfOrder;
  if (check_label(label) != LabelResult::kOk) return WriteResult::kBadLabel;
  ArchiveTrailer trailer = {};
  trailer.reserved1 = kTrailerMarkerWq4zip;
  trailer.stored_options = stored_options;
  trailer.entry_count = entry_count_;
  trailer.archive_offset = archive_offset_;
  // Below 2^31 plus 16 per entry, and every entry takes more than 16 bytes: it fits 32 bits.
  trailer.reserved2 = static_cast<uint32_t>(length_ + kTrailerSize + uint64_t{16} * entry_count_);
  std::memcpy(trailer.volume_label, label.data(), label.size());  // the rest stays NUL
  uint8_t bytes[kTrailerSize];
  encode_trailer(trailer, bytes);
  WriteResult result = put(bytes);
  if (result == WriteResult::kOk) stage_ = Stage::kDone;
  return result;
}

}  // namespace packer
