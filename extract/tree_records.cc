#include "extract/tree_records.h"

#include <cstdint>
#include <cstring>

#include "archive/entry_rules.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "extract/archive_reader.h"
#include "extract/entry_outcome.h"
#include "extract/output_path.h"
#include "extract/patterns.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"

namespace {

// The largest payload read into memory whole: a link record (a directory record is smaller).
inline constexpr size_t kPayloadBufferSize = kMaxLinkPayload;
// Bytes of other payloads fed to the checksum at a time.
inline constexpr uint16_t kChunkSize = 4096;
// Entry checksums read from the checksum record at a time: 256 of 4 bytes.
inline constexpr uint32_t kChecksumsPerRead = 256;

// What the block holds, found by prepare_tree_records.
struct TreeRecords {
  bool present;               // a block was found and read
  uint32_t offset;            // of the block from the file's first byte
  uint32_t length;            // the block's length
  bool has_checksum;          // a checksum record was found
  uint32_t checksum_at;       // where its payload lies in the file
  uint32_t stored_block_crc;  // its first CRC, over the trailer and the block
  uint32_t links;             // link records
  uint32_t directories;       // directory records
};
TreeRecords tree;

[[noreturn]] void damaged_block() { fatal_message(kMsgDamagedEntry, 0UL); }

void seek_to(uint32_t offset) {
  checked_seek(run_state.archive, static_cast<int32_t>(offset), kSeekFromStart);
}

void read_bytes(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const uint16_t piece = count < kChunkSize ? static_cast<uint16_t>(count) : kChunkSize;
    checked_read(run_state.archive, out, piece);
    out += piece;
    count -= piece;
  }
}

// Feeds crc with `count` bytes from the file's current position.
uint32_t crc_of_file_bytes(uint32_t crc, uint32_t count) {
  uint8_t chunk[kChunkSize];
  while (count > 0) {
    const uint16_t piece = count < kChunkSize ? static_cast<uint16_t>(count) : kChunkSize;
    checked_read(run_state.archive, chunk, piece);
    crc = crc32_update(crc, chunk, piece);
    count -= piece;
  }
  return crc;
}

// Whether the tree records take part in this run: with the stored directories only, and not in a
// listing, which shows the entries alone.
bool restores_tree() {
  return (run_state.options & OPT_DIRS) != 0 && (run_state.options & OPT_INFO) == 0;
}

// A record's stored name judged as an entry's: its output path under the target, or message 11.
// False when the patterns do not select it.
bool output_path_of(const char* stored_name, size_t name_length, const char* target_directory,
                    char (&path)[kOutputPathSize]) {
  char name[kStoredNameSize];
  std::memcpy(name, stored_name, name_length);
  if (!is_selected(name)) return false;
  if (name_refusal(name, std::strlen(name)) != NameRefusal::kNone) {
    fatal_message(kMsgInvalidFileName, name);
  }
  char shown[kStoredNameSize];
  std::memcpy(shown, name, sizeof shown);
  if (!form_output_path(target_directory, name, path)) fatal_message(kMsgInvalidFileName, shown);
  return true;
}

// Reads the payload of a link or directory record into buffer; damage when it cannot be one.
void read_small_payload(const RecordHeader& header, uint8_t (&buffer)[kPayloadBufferSize]) {
  if (header.length > kPayloadBufferSize) damaged_block();
  read_bytes(buffer, header.length);
}

// The passes over the block: the first checks every record and feeds the block's CRC; after the
// files, one makes the directories and one the links.
enum class Pass : uint8_t { kCheck, kDirectories, kLinks };

// One pass over the block's records from its first; returns crc fed with the block (kCheck).
uint32_t walk_block(const char* target_directory, Pass pass, uint32_t crc) {
  seek_to(tree.offset + static_cast<uint32_t>(kBlockHeaderSize));
  uint32_t at = kBlockHeaderSize;
  uint8_t payload[kPayloadBufferSize];
  while (at < tree.length) {
    if (!record_fits(at, 0, tree.length)) damaged_block();
    uint8_t header_bytes[kRecordHeaderSize];
    checked_read(run_state.archive, header_bytes, kRecordHeaderSize);
    const RecordHeader header = decode_record_header(header_bytes);
    if (!record_fits(at, header.length, tree.length)) damaged_block();
    const uint32_t payload_at = tree.offset + at + static_cast<uint32_t>(kRecordHeaderSize);
    at += static_cast<uint32_t>(kRecordHeaderSize) + header.length;
    if (pass == Pass::kCheck) crc = crc32_update(crc, header_bytes, kRecordHeaderSize);

    if (header.type == kRecordSymbolicLink) {
      read_small_payload(header, payload);
      if (pass == Pass::kCheck) crc = crc32_update(crc, payload, header.length);
      LinkRecord link;
      if (decode_link_record(payload, header.length, &link) != BlockFault::kNone) {
        damaged_block();
      }
      if (pass == Pass::kDirectories) continue;
      if (pass == Pass::kCheck) ++tree.links;
      if (!restores_tree()) continue;
      char path[kOutputPathSize];
      if (!output_path_of(link.name, link.name_length, target_directory, path)) continue;
      if (pass == Pass::kCheck) {
        if (!link_target_stays_beneath(
                link.target,
                stored_name_depth(link.name, (run_state.options & OPT_ABSOLUTE) != 0))) {
          fatal_message(kMsgInvalidFileName, link.name);
        }
        continue;
      }
      if (run_state.keep_existing && platform_output_path_taken(path)) {
        print_kept_line(path);
        continue;
      }
      print_exploding_line(path);
      // The link is made in a directory reached through real directories alone, so that its
      // target's ".." components climb the directories its name counts. Missing directories are
      // made once the walk has found none of the existing ones to be a link.
      APIRET rc = DosMakeSymbolicLink(path, link.target);
      if (rc == kErrorPathNotFound) {
        make_directories(path);
        rc = DosMakeSymbolicLink(path, link.target);
      }
      if (rc == kErrorLinkOnTheWay) fatal_message(kMsgInvalidFileName, link.name);
      if (rc != 0) fatal_message(kMsgOpenOutputError, static_cast<int>(rc), path);
    } else if (header.type == kRecordEmptyDirectory) {
      read_small_payload(header, payload);
      if (pass == Pass::kCheck) crc = crc32_update(crc, payload, header.length);
      DirectoryRecord directory;
      if (decode_directory_record(payload, header.length, &directory) != BlockFault::kNone) {
        damaged_block();
      }
      if (pass == Pass::kLinks) continue;
      if (pass == Pass::kCheck) ++tree.directories;
      if (!restores_tree()) continue;
      char path[kOutputPathSize];
      if (!output_path_of(directory.name, directory.name_length, target_directory, path)) {
        continue;
      }
      if (pass == Pass::kCheck) continue;
      if (run_state.keep_existing && platform_output_path_taken(path)) {
        print_kept_line(path);
        continue;
      }
      print_exploding_line(path);
      make_directories(path);
      if (const APIRET rc = DosMakeDirectoryWithBits(path, directory.permission_bits)) {
        fatal_message(kMsgOpenOutputError, static_cast<int>(rc), path);
      }
    } else if (pass != Pass::kCheck) {
      seek_to(tree.offset + at);
    } else if (header.type == kRecordUtcOffset) {
      if (header.length != kUtcOffsetPayload) damaged_block();
      uint8_t bytes[kUtcOffsetPayload];
      read_bytes(bytes, kUtcOffsetPayload);
      crc = crc32_update(crc, bytes, kUtcOffsetPayload);
      DosSetStampOffset(decode_utc_offset(bytes));
    } else if (header.type == kRecordChecksum) {
      const uint64_t expected =
          uint64_t{kChecksumWidth} * (uint64_t{run_state.trailer.entry_count} + 1);
      if (header.length != expected || tree.has_checksum) damaged_block();
      uint8_t first[kChecksumWidth];
      read_bytes(first, kChecksumWidth);
      tree.has_checksum = true;
      tree.checksum_at = payload_at;
      tree.stored_block_crc = block_get32(first);
      crc = crc32_zeros(crc, header.length);
      seek_to(tree.offset + at);
    } else if (checksum_skips_payload(header.type)) {
      crc = crc32_zeros(crc, header.length);
      seek_to(tree.offset + at);
    } else {
      crc = crc_of_file_bytes(crc, header.length);
    }
  }
  return crc;
}

// Every entry's header and name against its CRC in the checksum record, in order.
void check_entry_checksums() {
  uint8_t stored[kChecksumsPerRead * kChecksumWidth];
  uint32_t record_at = run_state.trailer.archive_offset + static_cast<uint32_t>(kHeaderSize);
  for (uint32_t i = 0; i < run_state.trailer.entry_count; ++i) {
    if (i % kChecksumsPerRead == 0) {
      const uint32_t left = run_state.trailer.entry_count - i;
      const uint32_t count = left < kChecksumsPerRead ? left : kChecksumsPerRead;
      seek_to(tree.checksum_at + static_cast<uint32_t>(kChecksumWidth) * (i + 1));
      read_bytes(stored, count * static_cast<uint32_t>(kChecksumWidth));
      seek_to(record_at);
    }
    EntryHeader header;
    char name[kStoredNameSize];
    EntryOutcome outcome = read_entry_record(i + 1, &header, name);
    if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, "");
    uint8_t header_bytes[kEntryHeaderSize];
    encode_entry_header(header, header_bytes);
    uint32_t crc = crc32_update(kCrc32Start, header_bytes, kEntryHeaderSize);
    crc = crc32_update(crc, name, header.name_length);
    if (crc != block_get32(stored + kChecksumWidth * (i % kChecksumsPerRead))) {
      fatal_message(kMsgDamagedEntry, static_cast<unsigned long>(i + 1));
    }
    record_at += static_cast<uint32_t>(kEntryHeaderSize) + header.name_length + header.packed_size;
    outcome = skip_packed_data(header.packed_size);
    if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, "");
  }
}

}  // namespace

void prepare_tree_records(const char* target_directory) {
  tree = TreeRecords{};
  const BlockPlace place = block_place(run_state.trailer);
  if (!place.present) return;
  seek_to(place.offset);
  uint8_t block_header[kBlockHeaderSize];
  checked_read(run_state.archive, block_header, kBlockHeaderSize);
  if (!is_block_header(block_header, place)) return;
  tree.present = true;
  tree.offset = place.offset;
  tree.length = place.length;

  uint8_t trailer_bytes[kTrailerSize];
  encode_trailer(run_state.trailer, trailer_bytes);
  uint32_t crc = crc32_update(kCrc32Start, trailer_bytes, kTrailerSize);
  crc = crc32_update(crc, block_header, kBlockHeaderSize);
  crc = walk_block(target_directory, Pass::kCheck, crc);
  if (!tree.has_checksum) return;
  if (crc != tree.stored_block_crc) damaged_block();
  check_entry_checksums();
}

void restore_tree_records(const char* target_directory) {
  if (!tree.present || (run_state.options & OPT_INFO) || run_state.test_only) return;
  if (!restores_tree() || (tree.links == 0 && tree.directories == 0)) return;
  if (tree.directories > 0) (void)walk_block(target_directory, Pass::kDirectories, 0);
  if (tree.links > 0) (void)walk_block(target_directory, Pass::kLinks, 0);
}
