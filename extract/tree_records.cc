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
#include "extract/setup_command.h"
#include "extract/target_directory.h"
#include "platform/doscalls.h"

namespace {

// The largest payload read into memory whole: a link record (a directory record is smaller).
inline constexpr size_t kPayloadBufferSize = kMaxLinkPayload;
// Bytes of other payloads fed to the checksum at a time.
inline constexpr uint16_t kChunkSize = 4096;
// Entry checksums read from the checksum record at a time: 256 of 4 bytes.
inline constexpr uint32_t kChecksumsPerRead = 256;

// What the block holds, found by read_tree_block.
struct TreeRecords {
  bool present;               // a block was found and read
  uint32_t offset;            // of the block from the file's first byte
  uint32_t length;            // the block's length
  bool has_checksum;          // a checksum record was found
  uint32_t checksum_at;       // where its payload lies in the file
  uint32_t stored_block_crc;  // its first CRC, over the trailer and the block
  uint32_t block_crc;         // the CRC the walk computed over the trailer and the block
  uint32_t links;             // link records
  uint32_t directories;       // directory records
};
TreeRecords tree;

// The first record, in block order, that ends the run whatever the target: damage (message 12,
// entry 0) or a stored name or link target refused (message 11 naming it).
struct FirstFault {
  bool found;
  uint32_t record;  // its number in block order, from 0
  bool refused_name;
  char name[kStoredNameSize];
};
FirstFault first_fault;

// Whether a selected link's or directory's output path fits depends on the target, which may be
// chosen after the walk. The record that fails first, for any target, is one whose part after
// the target is longer than that of every record before it: those records are kept, at most one
// for each length.
struct LongerName {
  uint16_t tail;        // the length of its output path beyond the target
  uint32_t record;      // its number in block order
  uint32_t payload_at;  // where its payload lies in the file
  uint32_t length;      // the payload's length
  uint16_t type;        // kRecordSymbolicLink or kRecordEmptyDirectory
};
inline constexpr size_t kLongerNamesSize = kOutputPathSize + 1;
LongerName longer_names[kLongerNamesSize];
size_t longer_name_count;

[[noreturn]] void damaged_block() { fatal_message(kMsgDamagedEntry, 0UL); }

void note_fault(uint32_t record, const char* refused_name) {
  if (first_fault.found) return;
  first_fault.found = true;
  first_fault.record = record;
  first_fault.refused_name = refused_name != nullptr;
  if (refused_name != nullptr) {
    std::memcpy(first_fault.name, refused_name, sizeof first_fault.name);
  }
}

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

// The walk's judgement of a selected record's name, as output_path_of gives it for a target:
// the name refused, or the length of its path beyond the target kept when it is the longest yet.
// False when the patterns do not select it or the name is refused.
bool judge_name(const char* stored_name, size_t name_length, uint32_t record, uint32_t payload_at,
                const RecordHeader& header) {
  char name[kStoredNameSize];
  std::memcpy(name, stored_name, name_length);
  if (!is_selected(name)) return false;
  if (name_refusal(name, std::strlen(name)) != NameRefusal::kNone) {
    note_fault(record, name);
    return false;
  }
  char path[kOutputPathSize];
  char no_target[1] = {'\0'};
  const uint16_t tail = form_output_path(no_target, name, path)
                            ? static_cast<uint16_t>(std::strlen(path))
                            : static_cast<uint16_t>(kOutputPathSize);
  if (!first_fault.found &&
      (longer_name_count == 0 || tail > longer_names[longer_name_count - 1].tail) &&
      longer_name_count < kLongerNamesSize) {
    longer_names[longer_name_count++] = {tail, record, payload_at, header.length, header.type};
  }
  return true;
}

// Reads the payload of a link or directory record into buffer; false when it cannot be one.
bool read_small_payload(const RecordHeader& header, uint8_t (&buffer)[kPayloadBufferSize]) {
  if (header.length > kPayloadBufferSize) return false;
  read_bytes(buffer, header.length);
  return true;
}

// The one walk over the block before anything is written: every record checked and fed to the
// block's CRC, the setup command taken into command, the offset from UTC set. What ends the run
// is noted for prepare_tree_records (first_fault, longer_names). Returns the command's state.
StoredCommand check_block(char (&command)[kSetupCommandSize], uint32_t crc) {
  StoredCommand stored = StoredCommand::kNone;
  bool command_seen = false;
  seek_to(tree.offset + static_cast<uint32_t>(kBlockHeaderSize));
  uint32_t at = kBlockHeaderSize;
  uint8_t payload[kPayloadBufferSize];
  for (uint32_t record = 0; at < tree.length; ++record) {
    uint8_t header_bytes[kRecordHeaderSize];
    RecordHeader header{};
    const bool header_fits = record_fits(at, 0, tree.length);
    if (header_fits) {
      checked_read(run_state.archive, header_bytes, kRecordHeaderSize);
      header = decode_record_header(header_bytes);
    }
    if (!header_fits || !record_fits(at, header.length, tree.length)) {
      // Nothing after this can be read as records.
      note_fault(record, nullptr);
      if (!command_seen) stored = StoredCommand::kDamaged;
      break;
    }
    const uint32_t payload_at = tree.offset + at + static_cast<uint32_t>(kRecordHeaderSize);
    at += static_cast<uint32_t>(kRecordHeaderSize) + header.length;
    crc = crc32_update(crc, header_bytes, kRecordHeaderSize);

    if (header.type == kRecordSymbolicLink) {
      LinkRecord link;
      if (!read_small_payload(header, payload) ||
          decode_link_record(payload, header.length, &link) != BlockFault::kNone) {
        note_fault(record, nullptr);
        seek_to(tree.offset + at);
        continue;
      }
      crc = crc32_update(crc, payload, header.length);
      ++tree.links;
      if (!restores_tree()) continue;
      if (!judge_name(link.name, link.name_length, record, payload_at, header)) continue;
      if (!link_target_stays_beneath(
              link.target, stored_name_depth(link.name, (run_state.options & OPT_ABSOLUTE) != 0))) {
        note_fault(record, link.name);
      }
    } else if (header.type == kRecordEmptyDirectory) {
      DirectoryRecord directory;
      if (!read_small_payload(header, payload) ||
          decode_directory_record(payload, header.length, &directory) != BlockFault::kNone) {
        note_fault(record, nullptr);
        seek_to(tree.offset + at);
        continue;
      }
      crc = crc32_update(crc, payload, header.length);
      ++tree.directories;
      if (restores_tree()) {
        (void)judge_name(directory.name, directory.name_length, record, payload_at, header);
      }
    } else if (header.type == kRecordSetupCommand && !command_seen) {
      // The first command record is the command; it is the one the run may start.
      command_seen = true;
      if (header.length == 0 || header.length > kMaxSetupCommand) {
        stored = StoredCommand::kDamaged;
        crc = crc_of_file_bytes(crc, header.length);
      } else {
        read_bytes(command, header.length);
        crc = crc32_update(crc, command, header.length);
        stored = finish_setup_command(command, header.length);
      }
    } else if (header.type == kRecordUtcOffset) {
      if (header.length != kUtcOffsetPayload) {
        note_fault(record, nullptr);
        seek_to(tree.offset + at);
        continue;
      }
      uint8_t bytes[kUtcOffsetPayload];
      read_bytes(bytes, kUtcOffsetPayload);
      crc = crc32_update(crc, bytes, kUtcOffsetPayload);
      DosSetStampOffset(decode_utc_offset(bytes));
    } else if (header.type == kRecordChecksum) {
      const uint64_t expected =
          uint64_t{kChecksumWidth} * (uint64_t{run_state.trailer.entry_count} + 1);
      if (header.length != expected || tree.has_checksum) {
        note_fault(record, nullptr);
        seek_to(tree.offset + at);
        continue;
      }
      uint8_t first[kChecksumWidth];
      read_bytes(first, kChecksumWidth);
      tree.has_checksum = true;
      tree.checksum_at = payload_at;
      tree.stored_block_crc = get_le32(first);
      crc = crc32_zeros(crc, header.length);
      seek_to(tree.offset + at);
    } else if (checksum_skips_payload(header.type)) {
      crc = crc32_zeros(crc, header.length);
      seek_to(tree.offset + at);
    } else {
      crc = crc_of_file_bytes(crc, header.length);
    }
  }
  tree.block_crc = crc;
  return stored;
}

// The name of the link or directory record that longer_names keeps, read again.
void read_kept_name(const LongerName& kept, char (&name)[kStoredNameSize]) {
  uint8_t payload[kPayloadBufferSize];
  seek_to(kept.payload_at);
  read_bytes(payload, kept.length);
  const char* stored = nullptr;
  size_t length = 0;
  if (kept.type == kRecordSymbolicLink) {
    LinkRecord link;
    if (decode_link_record(payload, kept.length, &link) != BlockFault::kNone) damaged_block();
    stored = link.name;
    length = link.name_length;
  } else {
    DirectoryRecord directory;
    if (decode_directory_record(payload, kept.length, &directory) != BlockFault::kNone) {
      damaged_block();
    }
    stored = directory.name;
    length = directory.name_length;
  }
  std::memcpy(name, stored, length);
}

// The passes after the files: one makes the directories and one the links.
enum class Pass : uint8_t { kDirectories, kLinks };

// One pass over the block's records from its first, which check_block found sound.
void restore_pass(const char* target_directory, Pass pass) {
  seek_to(tree.offset + static_cast<uint32_t>(kBlockHeaderSize));
  uint32_t at = kBlockHeaderSize;
  uint8_t payload[kPayloadBufferSize];
  while (at < tree.length) {
    if (!record_fits(at, 0, tree.length)) damaged_block();
    uint8_t header_bytes[kRecordHeaderSize];
    checked_read(run_state.archive, header_bytes, kRecordHeaderSize);
    const RecordHeader header = decode_record_header(header_bytes);
    if (!record_fits(at, header.length, tree.length)) damaged_block();
    at += static_cast<uint32_t>(kRecordHeaderSize) + header.length;
    const bool wanted = (pass == Pass::kLinks && header.type == kRecordSymbolicLink) ||
                        (pass == Pass::kDirectories && header.type == kRecordEmptyDirectory);
    if (!wanted) {
      seek_to(tree.offset + at);
      continue;
    }
    if (!read_small_payload(header, payload)) damaged_block();
    if (pass == Pass::kLinks) {
      LinkRecord link;
      if (decode_link_record(payload, header.length, &link) != BlockFault::kNone) {
        damaged_block();
      }
      char path[kOutputPathSize];
      if (!output_path_of(link.name, link.name_length, target_directory, path)) continue;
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
    } else {
      DirectoryRecord directory;
      if (decode_directory_record(payload, header.length, &directory) != BlockFault::kNone) {
        damaged_block();
      }
      char path[kOutputPathSize];
      if (!output_path_of(directory.name, directory.name_length, target_directory, path)) {
        continue;
      }
      if (run_state.keep_existing && platform_output_path_taken(path)) {
        print_kept_line(path);
        continue;
      }
      print_exploding_line(path);
      make_directories(path);
      if (const APIRET rc = DosMakeDirectoryWithBits(path, directory.permission_bits)) {
        fatal_message(kMsgOpenOutputError, static_cast<int>(rc), path);
      }
    }
  }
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
    if (crc != get_le32(stored + kChecksumWidth * (i % kChecksumsPerRead))) {
      fatal_message(kMsgDamagedEntry, static_cast<unsigned long>(i + 1));
    }
    record_at += static_cast<uint32_t>(kEntryHeaderSize) + header.name_length + header.packed_size;
    outcome = skip_packed_data(header.packed_size);
    if (outcome.fault != EntryFault::kNone) report_entry_fault(outcome, "");
  }
}

}  // namespace

StoredCommand read_tree_block(char (&command)[kSetupCommandSize]) {
  tree = TreeRecords{};
  first_fault = FirstFault{};
  longer_name_count = 0;
  const BlockPlace place = block_place(run_state.trailer);
  if (!place.present) return StoredCommand::kNone;
  seek_to(place.offset);
  uint8_t block_header[kBlockHeaderSize];
  checked_read(run_state.archive, block_header, kBlockHeaderSize);
  // Without its header the bytes there are no block, and the file restores as one without it.
  if (!is_block_header(block_header, place)) return StoredCommand::kNone;
  tree.present = true;
  tree.offset = place.offset;
  tree.length = place.length;

  uint8_t trailer_bytes[kTrailerSize];
  encode_trailer(run_state.trailer, trailer_bytes);
  uint32_t crc = crc32_update(kCrc32Start, trailer_bytes, kTrailerSize);
  crc = crc32_update(crc, block_header, kBlockHeaderSize);
  return check_block(command, crc);
}

void prepare_tree_records(const char* target_directory) {
  if (!tree.present) return;
  // The first kept name whose output path does not fit under this target, if it comes before
  // every other fault; a name refused comes before its own path.
  char path[kOutputPathSize];
  char no_name[1] = {'\0'};
  const size_t used =
      form_output_path(target_directory, no_name, path) ? std::strlen(path) : kOutputPathSize;
  for (size_t i = 0; i < longer_name_count; ++i) {
    const LongerName& kept = longer_names[i];
    if (used + kept.tail < kOutputPathSize) continue;
    if (first_fault.found && first_fault.record <= kept.record) break;
    char name[kStoredNameSize];
    read_kept_name(kept, name);
    fatal_message(kMsgInvalidFileName, name);
  }
  if (first_fault.found) {
    if (first_fault.refused_name) fatal_message(kMsgInvalidFileName, first_fault.name);
    damaged_block();
  }
  if (!tree.has_checksum) return;
  if (tree.block_crc != tree.stored_block_crc) damaged_block();
  check_entry_checksums();
}

void restore_tree_records(const char* target_directory) {
  if (!tree.present || (run_state.options & OPT_INFO) || run_state.test_only) return;
  if (!restores_tree() || (tree.links == 0 && tree.directories == 0)) return;
  if (tree.directories > 0) restore_pass(target_directory, Pass::kDirectories);
  if (tree.links > 0) restore_pass(target_directory, Pass::kLinks);
}
