// The image writer: a self-extracting file's bytes in order, the stub's image, then the archive.
//
// Format notes (the byte layout is in archive/archive_layout.h):
// - The writer holds the layout's limits that the stub relies on: a stored name of at most 255
//   characters and its NUL, and every offset the stub seeks to (archive_offset, each record,
//   each packed_size) below 2^31, because its seeks take a signed 32-bit distance. The whole
//   file is kept below 2^31 bytes, which covers all of them at once.
// - Every file it writes carries the wq4zip marker in the trailer's reserved1, and each entry
//   its permission bits in reserved1 and the CRC-32 of its unpacked bytes in reserved2
//   (archive/wq4zip_fields.h).
// - With a BlockPlan, the extension block (archive/extension_block.h) goes between the image and
//   the header and the trailer's reserved2 holds its offset. The block's size is fixed when the
//   archive begins, for plan.max_entries entries; its unpacked sizes and checksums are known
//   only at the end, so finish writes the block's bytes over the room it reserved (the sink
//   must be able to write at an offset). Room left by fewer entries than planned becomes a
//   padding record. Without a plan there is no block and reserved2 is the file's length plus
//   16 for each entry, as earlier files hold. Either way the same tree gives the same file byte
//   for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/wq4zip_fields.h"
#include "packer/dos_stamp.h"

namespace packer {

// Everything the stub reads must lie below this offset.
inline constexpr uint64_t kFileLimit = uint64_t{1} << 31;

// Where the bytes of a self-extracting file go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual bool write(std::span<const uint8_t> bytes) = 0;
  // Writes over bytes already written, at an offset from the first; false where the sink cannot.
  [[nodiscard]] virtual bool write_at(uint64_t offset, std::span<const uint8_t> bytes);
};

// A sink that keeps everything in memory.
class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t> bytes) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> bytes) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

enum class WriteResult : uint8_t {
  kOk,
  kWriteFailed,   // the sink refused the bytes
  kFileTooLarge,  // the file would reach 2^31 bytes
  kNameTooLong,   // a stored name above 255 characters (or an empty one)
  kBadLabel,      // see check_label
  kOutOfOrder,    // records before the header, or anything after the trailer
  kBadBlock,      // a link, directory or command that the block cannot hold, or more entries
                  // than the plan has room for
};
[[nodiscard]] const char* describe(WriteResult result);

// What the extension block holds besides what the entries give (their unpacked sizes and
// checksums).
struct BlockLink {
  std::string stored_name;
  std::string target;  // the link's text, at most 255 characters
};
struct BlockDirectory {
  std::string stored_name;
  uint16_t permission_bits;
};
struct BlockPlan {
  uint32_t max_entries = 0;  // the most entries the archive will hold
  std::vector<BlockLink> links;
  std::vector<BlockDirectory> directories;
  int32_t utc_offset = 0;     // seconds east of UTC of the stored dates
  std::string setup_command;  // empty: none
  bool signature = false;     // reserve a signature record (zeros until signed)
};

// Writes a self-extracting file in order: the stub's image (in as many pieces as wanted), the
// header, the entry records, the trailer. Nothing is written for a step that is refused.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink& sink) : sink_(sink) {}

  [[nodiscard]] WriteResult write_image(std::span<const uint8_t> bytes);
  [[nodiscard]] WriteResult begin_archive();
  // The extension block, then the header.
  [[nodiscard]] WriteResult begin_archive(const BlockPlan& plan);
  // The checks' permission bits are written within kEntryPermissionBitsMask, nothing above.
  [[nodiscard]] WriteResult add_entry(std::string_view stored_name, DosStamp stamp,
                                      EntryChecks checks, std::span<const uint8_t> stream,
                                      uint64_t unpacked_size = 0);
  [[nodiscard]] WriteResult finish(uint32_t stored_options, std::string_view label);

  uint64_t length() const { return length_; }
  uint32_t entry_count() const { return entry_count_; }
  // Where the signature record's payload lies in the file (kSignaturePayload bytes), once the
  // archive has begun with a plan that asks for one; 0 otherwise.
  uint64_t signature_payload_offset() const { return signature_at_; }

 private:
  enum class Stage : uint8_t { kImage, kEntries, kDone };
  [[nodiscard]] WriteResult put(std::span<const uint8_t> bytes);

  ByteSink& sink_;
  Stage stage_ = Stage::kImage;
  uint64_t length_ = 0;          // bytes written so far
  uint32_t archive_offset_ = 0;  // where the header begins
  uint32_t entry_count_ = 0;
  bool has_block_ = false;
  BlockPlan plan_;
  uint32_t block_offset_ = 0;
  uint32_t block_length_ = 0;
  uint64_t signature_at_ = 0;
  std::vector<uint64_t> unpacked_sizes_;  // one per entry
  std::vector<uint32_t> entry_crcs_;      // CRC-32 of each entry's header and name
};

// The extension block's bytes for a plan and what the entries gave: the links, directories,
// offset, command, unpacked sizes, checksums (the first over trailer_bytes and the block) and the
// signature's zeros, padded to `length` bytes when it is given and larger. Empty when a record
// cannot be encoded or the records exceed `length`.
std::vector<uint8_t> encode_block(const BlockPlan& plan, std::span<const uint64_t> unpacked_sizes,
                                  std::span<const uint32_t> entry_crcs,
                                  std::span<const uint8_t> trailer_bytes, uint32_t length);

}  // namespace packer
