// The test command: every entry decoded as the stub would, writing nothing, and each finding
// reported in the records' order (the list command is in inspect_commands.cc).
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "codec/explode_status.h"
#include "extract/packed_feed.h"
#include "packer/archive_walk.h"
#include "packer/block_contents.h"
#include "packer/dos_stamp.h"
#include "packer/inspect_commands.h"
#include "packer/inspect_findings.h"
#include "packer/printable_text.h"
#include "packer/stream_check.h"
#include "platform/dos_time.h"

namespace packer {

int test_archive(const ByteSource& source, CommandOutput* output) {
  ArchiveLayout layout;
  uint32_t tested = 0;
  uint32_t damaged = 0;
  std::string& out = output->out;
  auto report = [&](const RecordInfo& record, const char* kind, const std::string& what) {
    append_format(&out, "entry %" PRIu32, record.number);
    if (!record.name.empty()) out.append(" ").append(printable(record.name));
    out.append(": ").append(kind).append(": ").append(what).append("\n");
  };
  // The records are walked first; their streams are then decoded on every processor, and each
  // result is reported in the records' order, as soon as it and those before it are there.
  std::vector<RecordInfo> records;
  ArchiveProblem problem = walk_archive(source, &layout, [&](const RecordInfo& record) {
    records.push_back(record);
    return true;
  });
  BlockContents block;
  const bool block_read = read_block(source, layout.trailer, &block);
  const bool checksummed = block_read && block.fault == BlockFault::kNone &&
                           block.stored_block_crc &&
                           block.stored_entry_crcs.size() == records.size();
  const bool sized = block_read && block.fault == BlockFault::kNone && block.unpacked_sizes &&
                     block.unpacked_sizes->size() == records.size();
  auto judge = [&](const RecordInfo& record, const StreamCheck& check) {
    ++tested;
    bool bad = false;
    // The block's checksum of the record's header and name, as stored.
    if (checksummed && !entry_matches_checksum(source, record, block)) {
      report(record, "damaged", kChecksumMismatch);
      bad = true;
    }
    if (const char* damage = name_damage(record)) {
      report(record, "damaged", damage);
      bad = true;
    } else if (const NameRefusal refusal = name_refusal(record.name.data(), record.name.size());
               refusal != NameRefusal::kNone) {
      report(record, "damaged", describe(refusal));
      bad = true;
    }
    // The stub's decoder reads nothing of a first delivery of 4 bytes or fewer (status 3) and
    // the stub restores an empty file: what those bytes hold decides nothing, unless they are
    // an empty stream anyway.
    const uint32_t size = record.header.packed_size;
    const bool short_data = size >= 1 && packed_data_is_empty_file(size);
    const bool empty_stream = !check.ran_past_end && check.status == 0 && check.unpacked == 0;
    if (short_data && !empty_stream) {
      report(record, "note",
             std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                 " of packed data, restored as an empty file");
    } else if (size == 0 || check.outcome.fault != EntryFault::kNone) {
      // The stub's reader ends the run on this entry (message 10); empty packed data, which the
      // stub restores as an empty file, is held to be damage as well. The line says why.
      bad = true;
      if (check.ran_past_end) {
        report(record, "damaged", "the stream runs past its packed data");
      } else if (check.status != 0) {
        char what[80];
        std::snprintf(what, sizeof what, "decoder status %u (%s)", check.status,
                      describe(static_cast<ExplodeStatus>(check.status)));
        report(record, "damaged", what);
      } else if (check.spare_nonzero) {
        report(record, "damaged",
               "the stream ends " + std::to_string(check.spare) +
                   (check.spare == 1 ? " byte" : " bytes") + " before its packed data does");
      } else {
        report(record, "damaged", "the stub's reader cannot restore it");
      }
    } else if (check.spare > 0) {
      report(record, "note",
             std::to_string(check.spare) + (check.spare == 1 ? " byte" : " bytes") +
                 " of zeros after the end code");
    }
    // What the stub writes can still be wrong bytes; it finds them by the same CRC when the
    // file carries the marker. Packed data of 4 bytes or fewer gives an empty file, whose CRC is
    // kCrc32Start; a stream that decodes to its end gives the bytes decoded.
    const bool written_empty = packed_data_is_empty_file(size);
    const bool decoded = !check.ran_past_end && check.status == 0;
    const uint32_t written_crc = written_empty ? kCrc32Start : check.crc;
    if ((written_empty || decoded) && carries_wq4zip_marker(layout.trailer) &&
        written_crc != entry_crc(record.header)) {
      char what[96];
      std::snprintf(what, sizeof what, "CRC-32 %08" PRIx32 " of the %s, %08" PRIx32 " stored",
                    written_crc, written_empty ? "empty file restored" : "unpacked bytes",
                    entry_crc(record.header));
      report(record, "damaged", what);
      bad = true;
    }
    // The block's unpacked size, which list shows, against the bytes the stub writes: a size
    // that disagrees means the block was made wrong or changed along with its checksum.
    if ((written_empty || decoded) && sized && record.number >= 1 &&
        record.number <= block.unpacked_sizes->size()) {
      const uint64_t written = written_empty ? 0 : check.unpacked;
      const uint64_t stored = (*block.unpacked_sizes)[record.number - 1];
      if (written != stored) {
        report(record, "damaged",
               "it unpacks to " + std::to_string(written) + (written == 1 ? " byte" : " bytes") +
                   ", the extension block gives " + std::to_string(stored));
        bad = true;
      }
    }
    // The stub stamps the file with the stored date and time, and ends the run on a pair that
    // names no real moment.
    if (!dos_stamp_is_valid(record.header.file_date, record.header.file_time)) {
      char what[80];
      std::snprintf(what, sizeof what,
                    "date %04" PRIx16 " and time %04" PRIx16 " name no real moment",
                    record.header.file_date, record.header.file_time);
      report(record, "damaged", what);
      bad = true;
    }
    if (bad) ++damaged;
  };
  check_streams_in_order(source, records,
                         [&](size_t i, StreamCheck&& check) { judge(records[i], check); });
  if (stops_before_records(problem)) {
    output->err = describe(problem);
    return 1;
  }
  if (problem != ArchiveProblem::kNone) {
    append_format(&out, "entry %" PRIu32 ": damaged: %s\n", layout.records_found + 1,
                  describe(problem));
    ++damaged;
  } else if (layout.records_end != layout.trailer_offset) {
    append_format(&out, "note: %" PRIu64 " bytes between the last entry and the trailer\n",
                  layout.trailer_offset - layout.records_end);
  }
  bool whole = trailer_within_reach(source.size());
  if (!whole) append_format(&out, "damaged: %s\n", kOutOfReach);
  if (!block_read || block.fault != BlockFault::kNone) {
    append_format(&out, "damaged: the extension block: %s\n",
                  block_read ? describe(block.fault) : "it cannot be read");
    whole = false;
  } else if (block.stored_block_crc && *block.stored_block_crc != block.block_crc) {
    append_format(&out, "damaged: the trailer or the extension block differs from its checksum\n");
    whole = false;
  }
  const std::vector<const char*> damages = link_damages(block);
  for (size_t i = 0; i < block.links.size(); ++i) {
    if (const char* damage = damages[i]) {
      append_format(&out, "link %s: damaged: %s\n", printable(block.links[i].name).c_str(), damage);
      whole = false;
    }
  }
  for (const BlockDirectory& directory : block.directories) {
    if (const char* damage = directory_damage(directory)) {
      append_format(&out, "directory %s: damaged: %s\n", printable(directory.name).c_str(), damage);
      whole = false;
    }
  }
  const bool marked = carries_wq4zip_marker(layout.trailer);
  append_format(&out, "%" PRIu32 " of %" PRIu32 " entries tested, %" PRIu32 " damaged; %s\n",
                tested, layout.trailer.entry_count, damaged,
                marked ? "the file carries CRC-32 checksums, each one checked"
                       : "the file carries no checksums: only the streams' structure could be "
                         "checked");
  return damaged == 0 && whole ? 0 : 1;
}

}  // namespace packer
