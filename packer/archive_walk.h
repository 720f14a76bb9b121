// The walk over an archive's records: the trailer, the header and each record that fits the file.
//
// Format notes (the byte layout is in archive/archive_layout.h):
// - Every read is bounded by the file: the trailer is the last 44 bytes, the header must lie
//   before the trailer, and each record (header, name, packed data) must end at or before the
//   trailer. The walk stops at the first record that does not fit; records are at least 16
//   bytes, so a huge entry_count ends the walk at the trailer.
// - A record whose name_length is 0 or above 256, or whose name does not end in its only NUL, is
//   one the stub refuses (its message 12 or a cut name). The walk can still pass it, because
//   name_length and packed_size say where the next record begins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive_layout.h"
#include "archive/entry_rules.h"
#include "packer/byte_source.h"

namespace packer {

// What stops a walk over the archive.
enum class ArchiveProblem : uint8_t {
  kNone,
  kTooShort,           // fewer than 44 bytes: no trailer
  kReadFailed,         // the host refused a read
  kHeaderOutOfRange,   // archive_offset leaves no room for the header before the trailer
  kBadMagic,           // no "-ZAZO" and NUL at archive_offset
  kRecordTruncated,    // a record's header or name runs into the trailer
  kPackedPastTrailer,  // a record's packed data runs into the trailer
};
[[nodiscard]] const char* describe(ArchiveProblem problem);
// Whether the problem stops the walk before any record: the file is no self-extracting file or
// cannot be read.
[[nodiscard]] bool stops_before_records(ArchiveProblem problem);

// One record as the walk finds it.
struct RecordInfo {
  uint32_t number;  // from 1
  uint64_t offset;  // of its EntryHeader
  EntryHeader header;
  std::string name;        // the stored bytes, the final NUL dropped when there is one
  RecordFault fault;       // the stub's verdict on the header and name; the walk checks the
                           // packed size against the file itself
  bool nul_inside;         // a NUL before the name's last byte
  uint64_t packed_offset;  // of its packed data
};

struct ArchiveLayout {
  ArchiveTrailer trailer;
  uint64_t trailer_offset;
  uint32_t records_found;  // records that fit before the trailer
  uint64_t records_end;    // where the last one that fits ends
};

// Reads the trailer and the header and walks the records, calling visit for each one that fits;
// visit answers false to stop the walk early. Returns what stopped the walk (kNone: every record
// fitted), with *layout filled as far as it got.
[[nodiscard]] ArchiveProblem walk_archive(const ByteSource& source, ArchiveLayout* layout,
                                          const std::function<bool(const RecordInfo&)>& visit);

}  // namespace packer
