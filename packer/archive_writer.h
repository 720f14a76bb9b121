// The image writer: a self-extracting file's bytes in order, the stub's image, then the archive.
//
// Format notes (the byte layout is in archive/archive_layout.h):
// - The writer holds the layout's limits that the stub relies on: a stored name of at most 255
//   characters and its NUL, and every offset the stub seeks to (archive_offset, each record,
//   each packed_size) below 2^31, because its seeks take a signed 32-bit distance. The whole
//   file is kept below 2^31 bytes, which covers all of them at once.
// - Every file it writes carries the wq4zip marker in the trailer's reserved1, and each entry
//   its permission bits in reserved1 and the CRC-32 of its unpacked bytes in reserved2
//   (archive/wq4zip_fields.h). The trailer's reserved2, which the stub does not read, is the
//   file's length plus 16 for each entry, so that the same tree gives the same file byte for
//   byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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
};

// A sink that keeps everything in memory.
class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t> bytes) override;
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
};
[[nodiscard]] const char* describe(WriteResult result);

// Writes a self-extracting file in order: the stub's image (in as many pieces as wanted), the
// header, the entry records, the trailer. Nothing is written for a step that is refused.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink& sink) : sink_(sink) {}

  [[nodiscard]] WriteResult write_image(std::span<const uint8_t> bytes);
  [[nodiscard]] WriteResult begin_archive();
  // The checks' permission bits are written within kEntryPermissionBitsMask, nothing above.
  [[nodiscard]] WriteResult add_entry(std::string_view stored_name, DosStamp stamp,
                                      EntryChecks checks, std::span<const uint8_t> stream);
  [[nodiscard]] WriteResult finish(uint32_t stored_options, std::string_view label);

  uint64_t length() const { return length_; }
  uint32_t entry_count() const { return entry_count_; }

 private:
  enum class Stage : uint8_t { kImage, kEntries, kDone };
  [[nodiscard]] WriteResult put(std::span<const uint8_t> bytes);

  ByteSink& sink_;
  Stage stage_ = Stage::kImage;
  uint64_t length_ = 0;          // bytes written so far
  uint32_t archive_offset_ = 0;  // where the header begins
  uint32_t entry_count_ = 0;
};

}  // namespace packer
