#include "packer/inspect_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "packer/archive_walk.h"
#include "packer/dos_stamp.h"
#include "packer/options_and_label.h"
#include "packer/printable_text.h"
#include "packer/stream_check.h"

namespace packer {

namespace {

void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > 0) out->append(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
}

std::string label_text(const ArchiveTrailer& trailer) {
  size_t length = trailer_label_length(trailer);
  if (length == 0) return "(none)";
  return printable(std::string_view(trailer.volume_label, length));
}

// Why the stub refuses a record's name, or null when it takes it.
// The stub's verdict on the record, then, stricter than the stub, a NUL inside the name: the stub
// would restore the name cut at it.
const char* name_damage(const RecordInfo& record) {
  if (record.fault != RecordFault::kNone) return describe(record.fault);
  if (record.nul_inside) return "a NUL inside the stored name";
  return nullptr;
}

const char* status_meaning(uint16_t status) {
  switch (status) {
    case 1:
      return "dictionary byte not 4, 5 or 6";
    case 2:
      return "literal-mode byte not 0 or 1";
    case 3:
      return "no packed data";
    case 4:
      return "bad data";
    default:
      return "unknown status";
  }
}

// Permission bits as ls shows them, rwxr-xr-x.
std::string permission_text(uint16_t bits) {
  std::string text = "rwxrwxrwx";
  for (size_t i = 0; i < text.size(); ++i) {
    if ((bits & (0400u >> i)) == 0) text[i] = '-';
  }
  return text;
}

}  // namespace

int list_archive(const ByteSource& source, CommandOutput* output) {
  ArchiveLayout layout;
  std::string lines;
  uint32_t damaged = 0;
  // The walk has read the trailer before it visits the first record.
  ArchiveProblem problem = walk_archive(source, &layout, [&](const RecordInfo& record) {
    const char* damage = name_damage(record);
    append_format(&lines, "%10" PRIu32 "  %s  ", record.header.packed_size,
                  format_stamp(record.header.file_date, record.header.file_time).c_str());
    if (carries_wq4zip_marker(layout.trailer)) {
      append_format(&lines, "%s  %08" PRIx32 "  ",
                    permission_text(entry_permission_bits(record.header)).c_str(),
                    entry_crc(record.header));
    }
    lines += printable(record.name);
    if (damage != nullptr) lines.append("  [damaged: ").append(damage).append("]");
    lines += '\n';
    if (damage != nullptr) ++damaged;
    return true;
  });
  if (problem == ArchiveProblem::kTooShort || problem == ArchiveProblem::kReadFailed ||
      problem == ArchiveProblem::kHeaderOutOfRange || problem == ArchiveProblem::kBadMagic) {
    output->err = describe(problem);
    return 1;
  }
  const ArchiveTrailer& trailer = layout.trailer;
  append_format(&output->out, "archive offset: %" PRIu32 "\n", trailer.archive_offset);
  append_format(&output->out, "entries:        %" PRIu32 "\n", trailer.entry_count);
  append_format(&output->out, "stored options: %s\n",
                option_letters(trailer.stored_options).c_str());
  append_format(&output->out, "volume label:   %s\n", label_text(trailer).c_str());
  const bool marked = carries_wq4zip_marker(trailer);
  output->out += marked ? "    packed  date       time      mode       crc-32    name\n"
                        : "    packed  date       time      name\n";
  output->out += lines;
  if (problem != ArchiveProblem::kNone) {
    append_format(&output->err, "entry %" PRIu32 ": %s", layout.records_found + 1,
                  describe(problem));
    return 1;
  }
  if (damaged != 0) {
    append_format(&output->err, "%" PRIu32 " damaged entry record%s", damaged,
                  damaged == 1 ? "" : "s");
    return 1;
  }
  return 0;
}

// Packed data of this many bytes or fewer holds no more than a header and an end code.
constexpr uint32_t kShortestStream = 4;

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
  ArchiveProblem problem = walk_archive(source, &layout, [&](const RecordInfo& record) {
    ++tested;
    bool bad = false;
    if (const char* damage = name_damage(record)) {
      report(record, "damaged", damage);
      bad = true;
    } else if (has_parent_component(record.name.data(), record.name.size())) {
      report(record, "damaged", "a \"..\" component in the stored name");
      bad = true;
    } else if (has_control_character(record.name.data(), record.name.size())) {
      report(record, "damaged", "a control byte in the stored name");
      bad = true;
    }
    StreamCheck check = check_stream(source, record.packed_offset, record.header.packed_size);
    // The stub's decoder reads nothing of a first delivery of 4 bytes or fewer (status 3) and
    // the stub restores an empty file: what those bytes hold decides nothing, unless they are
    // an empty stream anyway.
    const uint32_t size = record.header.packed_size;
    const bool short_data = size >= 1 && size <= kShortestStream;
    const bool empty_stream = !check.ran_past_end && check.status == 0 && check.unpacked == 0;
    if (short_data && !empty_stream) {
      report(record, "note",
             std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                 " of packed data, restored as an empty file");
    } else if (check.ran_past_end) {
      report(record, "damaged", "the stream runs past its packed data");
      bad = true;
    } else if (check.status != 0) {
      char what[80];
      std::snprintf(what, sizeof what, "decoder status %u (%s)", check.status,
                    status_meaning(check.status));
      report(record, "damaged", what);
      bad = true;
    } else if (check.spare > 0) {
      std::string what = std::to_string(check.spare) + (check.spare == 1 ? " byte" : " bytes");
      if (check.spare_nonzero) {
        report(record, "damaged", "the stream ends " + what + " before its packed data does");
        bad = true;
      } else {
        report(record, "note", what + " of zeros after the end code");
      }
    }
    // A stream that decodes to its end can still give wrong bytes; the stub finds them by the
    // same CRC when the file carries the marker.
    const bool decoded = !check.ran_past_end && check.status == 0 && !short_data;
    if (decoded && carries_wq4zip_marker(layout.trailer) && check.crc != entry_crc(record.header)) {
      char what[80];
      std::snprintf(what, sizeof what,
                    "CRC-32 %08" PRIx32 " of the unpacked bytes, %08" PRIx32 " stored", check.crc,
                    entry_crc(record.header));
      report(record, "damaged", what);
      bad = true;
    }
    if (bad) ++damaged;
    return true;
  });
  if (problem == ArchiveProblem::kTooShort || problem == ArchiveProblem::kReadFailed ||
      problem == ArchiveProblem::kHeaderOutOfRange || problem == ArchiveProblem::kBadMagic) {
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
  const bool marked = carries_wq4zip_marker(layout.trailer);
  append_format(&out, "%" PRIu32 " of %" PRIu32 " entries tested, %" PRIu32 " damaged; %s\n",
                tested, layout.trailer.entry_count, damaged,
                marked ? "the file carries CRC-32 checksums, each one checked"
                       : "the file carries no checksums: only the streams' structure could be "
                         "checked");
  return damaged == 0 ? 0 : 1;
}

}  // namespace packer
