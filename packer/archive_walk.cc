/*
 * Finds the archive from the end of the file: the trailer gives the header's offset, and the
 * records follow the header back to back. Each record's own lengths say where the next begins, so
 * the walk carries one position and holds it to the trailer's start before going on. Fitting
 * records go to the visitor one at a time, and the outcome comes back as an ArchiveProblem that
 * can be classified or turned into text.
 */
#include "packer/archive_walk.h"

#include <cstring>
#include <utility>

namespace packer {

const char* describe(ArchiveProblem problem) {
  switch (problem) {
    case ArchiveProblem::kNone:
      return "no problem";
    case ArchiveProblem::kTooShort:
      return "not a self-extracting file made by wq4zip or a compatible tool (too short to hold "
             "an archive trailer)";
    case ArchiveProblem::kReadFailed:
      return "the file cannot be read to its end; check the disk or fetch the file again";
    case ArchiveProblem::kHeaderOutOfRange:
    case ArchiveProblem::kBadMagic:
      return "not a self-extracting file made by wq4zip or a compatible tool (no archive "
             "trailer)";
    case ArchiveProblem::kRecordTruncated:
      return "the file is cut short or damaged: an entry runs into the end of the archive; "
             "fetch the file again";
    case ArchiveProblem::kPackedPastTrailer:
      return "the file is cut short or damaged: an entry's packed data runs into the end of the "
             "archive; fetch the file again";
  }
  return "unknown";
}

// kReadFailed answers true wherever the read failed, including inside the records, where visit may
// already have run.
bool stops_before_records(ArchiveProblem problem) {
  return problem == ArchiveProblem::kTooShort || problem == ArchiveProblem::kReadFailed ||
         problem == ArchiveProblem::kHeaderOutOfRange || problem == ArchiveProblem::kBadMagic;
}

ArchiveProblem walk_archive(const ByteSource& source, ArchiveLayout* layout,
                            const std::function<bool(const RecordInfo&)>& visit) {
  *layout = ArchiveLayout{};
  uint64_t size = source.size();
  if (size < kTrailerSize) return ArchiveProblem::kTooShort;
  uint8_t trailer_bytes[kTrailerSize];
  if (!source.read_at(size - kTrailerSize, trailer_bytes, kTrailerSize)) {
    return ArchiveProblem::kReadFailed;
  }
  layout->trailer = decode_trailer(trailer_bytes);
  layout->trailer_offset = size - kTrailerSize;
  const uint64_t end = layout->trailer_offset;

  uint64_t at = layout->trailer.archive_offset;
  if (at + kHeaderSize > end) return ArchiveProblem::kHeaderOutOfRange;
  uint8_t magic[kHeaderMagicSize];
  if (!source.read_at(at, magic, kHeaderMagicSize)) return ArchiveProblem::kReadFailed;
  if (std::memcmp(magic, kArchiveMagic, kHeaderMagicSize) != 0) return ArchiveProblem::kBadMagic;
  at += kHeaderSize;
  // Set before the loop, so an archive without entries still reports the end of its header.
  layout->records_end = at;

  for (uint32_t i = 0; i < layout->trailer.entry_count; ++i) {
    RecordInfo record;
    record.number = i + 1;
    record.offset = at;
    uint8_t header_bytes[kEntryHeaderSize];
    if (at + kEntryHeaderSize > end) return ArchiveProblem::kRecordTruncated;
    if (!source.read_at(at, header_bytes, kEntryHeaderSize)) return ArchiveProblem::kReadFailed;
    record.header = decode_entry_header(header_bytes);
    uint16_t name_length = record.header.name_length;
    if (at + kEntryHeaderSize + name_length > end) return ArchiveProblem::kRecordTruncated;
    std::string name(name_length, '\0');
    if (!source.read_at(at + kEntryHeaderSize, name.data(), name_length)) {
      return ArchiveProblem::kReadFailed;
    }
    record.fault = entry_header_fault(record.header);
    // Clearing this fault lets the name check below still run; the size is tested against the
    // trailer's offset instead.
    if (record.fault == RecordFault::kPackedTooLarge) record.fault = RecordFault::kNone;
    if (record.fault == RecordFault::kNone)
      record.fault = stored_name_fault(name.data(), name_length);
    if (!name.empty() && name.back() == '\0') name.pop_back();
    record.nul_inside = name.find('\0') != std::string::npos;
    record.name = std::move(name);
    record.packed_offset = at + kEntryHeaderSize + name_length;
    // Ending exactly at the trailer is allowed. With a 16-byte entry header, a record at 1000 with
    // name_length 6 and packed_size 20 has its data at 1022 and the next record at 1042. One that
    // fails here is neither counted nor visited.
    if (record.packed_offset + record.header.packed_size > end) {
      return ArchiveProblem::kPackedPastTrailer;
    }
    at = record.packed_offset + record.header.packed_size;
    layout->records_found = record.number;
    layout->records_end = at;
    // An early stop also returns kNone, with the record just visited already counted in
    // records_found.
    if (!visit(record)) break;
  }
  return ArchiveProblem::kNone;
}

}  // namespace packer
