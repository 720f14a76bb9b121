// What a self-extracting file's extension block holds, read whole for list and test: links,
// empty directories, the unpacked sizes, the checksums and the other records, each checked by
// the block's own rules (archive/extension_block.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "packer/byte_source.h"

namespace packer {

struct BlockLink {
  std::string name;  // the link's stored name, without its NUL
  std::string target;
};
struct BlockDirectory {
  std::string name;  // the directory's stored name, without its NUL
  uint16_t permission_bits;
};

struct BlockContents {
  bool present = false;                  // the trailer places a block
  BlockFault fault = BlockFault::kNone;  // the first fault met; the fields before it are kept
  std::vector<BlockLink> links;
  std::vector<BlockDirectory> directories;
  std::optional<int32_t> utc_offset;
  std::optional<std::vector<uint64_t>> unpacked_sizes;  // one per entry
  // The checksum record: the CRC-32 of trailer and block as stored, and one per entry.
  std::optional<uint32_t> stored_block_crc;
  std::vector<uint32_t> stored_entry_crcs;
  uint32_t block_crc = 0;  // the same CRC-32 computed from the bytes, when the record is there
};

// Reads the block that the trailer places, if any; false only when the file cannot be read.
// A block that is not there or whose records do not hold together gives fault.
[[nodiscard]] bool read_block(const ByteSource& source, const ArchiveTrailer& trailer,
                              BlockContents* contents);

}  // namespace packer
