#include "packer/inspect_commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "codec/explode_status.h"
#include "extract/packed_feed.h"
#include "packer/archive_walk.h"
#include "packer/command_status.h"
#include "packer/dos_stamp.h"
#include "packer/options_and_label.h"
#include "packer/ordered_work.h"
#include "packer/printable_text.h"
#include "packer/stream_check.h"
#include "platform/dos_time.h"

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

// What a file too long for the stub's seeks is (trailer_within_reach): a finding of list and test.
constexpr const char* kOutOfReach =
    "the trailer lies beyond 2 GiB, where the stub's signed 32-bit seeks cannot reach: the stub "
    "refuses the whole file (message 4)";

// Permission bits as ls shows them, rwxr-xr-x.
std::string permission_text(uint16_t bits) {
  std::string text = "rwxrwxrwx";
  for (size_t i = 0; i < text.size(); ++i) {
    if ((bits & (0400u >> i)) == 0) text[i] = '-';
  }
  return text;
}

// ---- list ---------------------------------------------------------------------------------

// One entry as list shows it.
struct ListedEntry {
  const RecordInfo* record;
  std::string path;    // the relative part with '/', as the user thinks of it
  bool size_known;     // the stream decoded to its end
  uint64_t size;       // the unpacked bytes, when known
  const char* damage;  // why the stub refuses the record, or null
};

struct ListTotals {
  uint64_t files = 0;
  uint64_t size = 0;
  uint64_t packed = 0;
  bool size_known = true;  // every entry's size is known
};

// A stored name's two parts as list shows them, split where the stub splits it
// (relative_part_offset): the base part without the slash that ends it, and the relative part
// without leading separators, each with '/' for every '\\'. A name without '/' has no base.
std::string with_slashes(std::string_view text) {
  std::string path(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
std::string base_part(std::string_view stored) {
  const size_t offset = relative_part_offset(stored.data(), stored.size());
  return with_slashes(stored.substr(0, offset == 0 ? 0 : offset - 1));
}
std::string user_path(std::string_view stored) {
  std::string_view relative = stored.substr(relative_part_offset(stored.data(), stored.size()));
  while (!relative.empty() && (relative.front() == '\\' || relative.front() == '/')) {
    relative.remove_prefix(1);
  }
  return with_slashes(relative);
}

// Space saved, as gzip -l shows it: 1 - packed / size, in percent; "-" for an empty file, an
// unknown size, or a file that grew (nothing was saved).
std::string saved_text(bool known, uint64_t size, uint64_t packed) {
  if (!known || size == 0 || packed > size) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(size)));
  return text;
}

// The characters a terminal shows for UTF-8 text: one per code point, bytes after a lead byte
// not counted.
size_t shown_width(std::string_view text) {
  size_t width = 0;
  for (char c : text) width += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// One column of the listing. Columns with a width are padded to it (numbers to the right);
// the last column is not padded. A column may show only for files with the wq4zip marker, or
// only with --long.
struct ListColumn {
  const char* heading;
  size_t width;
  bool right;
  bool marked_only;
  bool long_only;
  std::string (*cell)(const ListedEntry&);
  std::string (*total)(const ListTotals&);  // null: blank on the totals line
};

std::string number_text(uint64_t value) { return std::to_string(value); }

constexpr ListColumn kListColumns[] = {
    {"size", 10, true, false, false,
     [](const ListedEntry& e) { return e.size_known ? number_text(e.size) : std::string("?"); },
     [](const ListTotals& t) { return t.size_known ? number_text(t.size) : std::string("?"); }},
    {"packed", 10, true, false, false,
     [](const ListedEntry& e) { return number_text(e.record->header.packed_size); },
     [](const ListTotals& t) { return number_text(t.packed); }},
    {"ratio", 7, true, false, false,
     [](const ListedEntry& e) {
       return saved_text(e.size_known, e.size, e.record->header.packed_size);
     },
     [](const ListTotals& t) { return saved_text(t.size_known, t.size, t.packed); }},
    {"date       time", 19, false, false, false,
     [](const ListedEntry& e) {
       return format_stamp(e.record->header.file_date, e.record->header.file_time);
     },
     nullptr},
    {"mode", 9, false, true, false,
     [](const ListedEntry& e) { return permission_text(entry_permission_bits(e.record->header)); },
     nullptr},
    {"crc-32", 8, false, true, false,
     [](const ListedEntry& e) {
       char text[16];
       std::snprintf(text, sizeof text, "%08" PRIx32, entry_crc(e.record->header));
       return std::string(text);
     },
     nullptr},
    {"base", 0, false, false, true,
     [](const ListedEntry& e) {
       const std::string base = base_part(e.record->name);
       return base.empty() ? std::string("-") : masked(base);
     },
     nullptr},
    {"path", 0, false, false, false,
     [](const ListedEntry& e) {
       std::string text = masked(e.path);
       if (e.damage != nullptr) text.append("  [damaged: ").append(e.damage).append("]");
       return text;
     },
     [](const ListTotals& t) {
       return number_text(t.files) + (t.files == 1 ? " file" : " files");
     }},
};

// The listing's lines: the heading, one line per entry, the totals.
std::string list_lines(const std::vector<ListedEntry>& entries, const ListTotals& totals,
                       bool marked, bool long_names) {
  std::vector<const ListColumn*> columns;
  for (const ListColumn& column : kListColumns) {
    if ((column.marked_only && !marked) || (column.long_only && !long_names)) continue;
    columns.push_back(&column);
  }
  // Every column but the last is padded; an unpadded one that is not last (the path, with
  // --long) takes the width of its widest cell.
  std::vector<size_t> widths;
  for (size_t c = 0; c < columns.size(); ++c) {
    size_t width = columns[c]->width;
    if (width == 0 && c + 1 < columns.size()) {
      width = shown_width(columns[c]->heading);
      for (const ListedEntry& entry : entries) {
        width = std::max(width, shown_width(columns[c]->cell(entry)));
      }
      if (columns[c]->total != nullptr) {
        width = std::max(width, shown_width(columns[c]->total(totals)));
      }
    }
    widths.push_back(width);
  }
  auto line = [&](auto text_of) {
    std::string out;
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string text = text_of(*columns[c]);
      const bool last = c + 1 == columns.size();
      const size_t width = shown_width(text);
      const size_t pad = widths[c] > width ? widths[c] - width : 0;
      if (columns[c]->right) out.append(pad, ' ');
      out += text;
      if (!last) {
        if (!columns[c]->right) out.append(pad, ' ');
        out += "  ";
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = line([](const ListColumn& column) { return std::string(column.heading); });
  for (const ListedEntry& entry : entries) {
    out += line([&](const ListColumn& column) { return column.cell(entry); });
  }
  out += line([&](const ListColumn& column) {
    return column.total != nullptr ? column.total(totals) : std::string();
  });
  return out;
}

std::string json_document(const ArchiveLayout& layout, const std::vector<ListedEntry>& entries,
                          const ListTotals& totals) {
  const ArchiveTrailer& trailer = layout.trailer;
  const bool marked = carries_wq4zip_marker(trailer);
  nlohmann::ordered_json document;
  document["archive_offset"] = trailer.archive_offset;
  document["entry_count"] = trailer.entry_count;
  document["stored_options"] = option_letters(trailer.stored_options);
  const size_t label_length = trailer_label_length(trailer);
  document["label"] = label_length == 0
                          ? nlohmann::ordered_json(nullptr)
                          : nlohmann::ordered_json(std::string(trailer.volume_label, label_length));
  document["checksums"] = marked;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ListedEntry& entry : entries) {
    const EntryHeader& header = entry.record->header;
    nlohmann::ordered_json item;
    item["path"] = entry.path;
    item["base"] = base_part(entry.record->name);
    item["size"] = entry.size_known ? nlohmann::ordered_json(entry.size) : nullptr;
    item["packed"] = header.packed_size;
    item["date"] = format_stamp(header.file_date, header.file_time);
    if (marked) {
      item["mode"] = permission_text(entry_permission_bits(header));
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08" PRIx32, entry_crc(header));
      item["crc32"] = crc;
    }
    item["damage"] = entry.damage == nullptr ? nlohmann::ordered_json(nullptr) : entry.damage;
    list.push_back(std::move(item));
  }
  document["entries"] = std::move(list);
  document["totals"] = {{"files", totals.files},
                        {"size", totals.size_known ? nlohmann::ordered_json(totals.size) : nullptr},
                        {"packed", totals.packed}};
  // Every byte that is not ASCII as \u escapes, and bytes that are not UTF-8 as U+FFFD: the
  // document is plain ASCII whatever the names hold.
  return document.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int list_archive(const ByteSource& source, CommandOutput* output) {
  return list_archive_with(source, output, ListSettings{});
}

int list_archive_with(const ByteSource& source, CommandOutput* output,
                      const ListSettings& settings) {
  ArchiveLayout layout;
  std::vector<RecordInfo> records;
  // The walk has read the trailer before it visits the first record.
  ArchiveProblem problem = walk_archive(source, &layout, [&](const RecordInfo& record) {
    records.push_back(record);
    return true;
  });
  if (stops_before_records(problem)) {
    output->err = describe(problem);
    return 1;
  }
  std::vector<ListedEntry> entries;
  ListTotals totals;
  uint32_t damaged = 0;
  for (const RecordInfo& record : records) {
    ListedEntry entry{&record, user_path(record.name), false, 0, name_damage(record)};
    StreamCheck check = check_stream(source, record.packed_offset, record.header.packed_size);
    entry.size_known = !check.ran_past_end && check.status == 0;
    entry.size = check.unpacked;
    if (entry.damage != nullptr) ++damaged;
    ++totals.files;
    totals.size += entry.size;
    totals.size_known = totals.size_known && entry.size_known;
    totals.packed += record.header.packed_size;
    entries.push_back(std::move(entry));
  }

  const ArchiveTrailer& trailer = layout.trailer;
  if (settings.json) {
    output->out = json_document(layout, entries, totals);
  } else {
    append_format(&output->out, "archive offset: %" PRIu32 "\n", trailer.archive_offset);
    append_format(&output->out, "entries:        %" PRIu32 "\n", trailer.entry_count);
    append_format(&output->out, "stored options: %s\n",
                  option_letters(trailer.stored_options).c_str());
    append_format(&output->out, "volume label:   %s\n", label_text(trailer).c_str());
    output->out += list_lines(entries, totals, carries_wq4zip_marker(trailer), settings.long_names);
  }
  if (!trailer_within_reach(source.size())) {
    output->err = kOutOfReach;
    return 1;
  }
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

namespace {
// The packed bytes whose streams may be under test at once (the oldest may always begin).
constexpr uint64_t kTestWindowBytes = 256u << 20;
}  // namespace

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
  auto judge = [&](const RecordInfo& record, const StreamCheck& check) {
    ++tested;
    bool bad = false;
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
    } else if (check.ran_past_end) {
      report(record, "damaged", "the stream runs past its packed data");
      bad = true;
    } else if (check.status != 0) {
      char what[80];
      std::snprintf(what, sizeof what, "decoder status %u (%s)", check.status,
                    describe(static_cast<ExplodeStatus>(check.status)));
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
  OrderedWorkLimits limits;
  limits.threads = online_processors();
  limits.max_items = 4 * static_cast<size_t>(limits.threads);
  limits.max_weight = kTestWindowBytes;
  (void)run_in_order<StreamCheck>(
      records.size(), limits, [&](size_t i) { return uint64_t{records[i].header.packed_size}; },
      [&](size_t i) {
        return check_stream(source, records[i].packed_offset, records[i].header.packed_size);
      },
      [&](size_t i, StreamCheck&& check) {
        judge(records[i], check);
        return true;
      });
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
  const bool reachable = trailer_within_reach(source.size());
  if (!reachable) append_format(&out, "damaged: %s\n", kOutOfReach);
  const bool marked = carries_wq4zip_marker(layout.trailer);
  append_format(&out, "%" PRIu32 " of %" PRIu32 " entries tested, %" PRIu32 " damaged; %s\n",
                tested, layout.trailer.entry_count, damaged,
                marked ? "the file carries CRC-32 checksums, each one checked"
                       : "the file carries no checksums: only the streams' structure could be "
                         "checked");
  return damaged == 0 && reachable ? 0 : 1;
}

int run_inspect(const std::string& command, const std::vector<std::string>& files,
                const Inspection& inspect) {
  if (files.size() != 1) return usage_error(command + " needs exactly one FILE");
  const std::string& path = files[0];
  FileSource source;
  std::string error;
  if (!source.open(path, &error)) {
    print_error(printable(path) + ": " + error);
    return kFailure;
  }
  CommandOutput output;
  int status = inspect(source, &output);
  errno = 0;
  std::fputs(output.out.c_str(), stdout);
  status = with_output_written(status);
  if (!output.err.empty()) print_error(printable(path) + ": " + output.err);
  return status;
}

}  // namespace packer
