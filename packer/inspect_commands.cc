#include "packer/inspect_commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "codec/explode_status.h"
#include "extract/packed_feed.h"
#include "packer/archive_walk.h"
#include "packer/block_contents.h"
#include "packer/command_status.h"
#include "packer/dos_stamp.h"
#include "packer/inspect_findings.h"
#include "packer/options_and_label.h"
#include "packer/printable_text.h"
#include "packer/stream_check.h"
#include "platform/dos_time.h"

namespace packer {

namespace {

std::string label_text(const ArchiveTrailer& trailer) {
  size_t length = trailer_label_length(trailer);
  if (length == 0) return "(none)";
  return printable(std::string_view(trailer.volume_label, length));
}

// Permission bits as ls shows them, rwxr-xr-x.
std::string permission_text(uint16_t bits) {
  std::string text = "rwxrwxrwx";
  for (size_t i = 0; i < text.size(); ++i) {
    if ((bits & (0400u >> i)) == 0) text[i] = '-';
  }
  return text;
}

// ---- list ---------------------------------------------------------------------------------

// One line of the listing: an entry, or a link or an empty directory of the extension block.
struct ListedEntry {
  const RecordInfo* record;  // the entry; null for a link or a directory
  std::string path;          // the relative part with '/'
  bool size_known;           // an entry whose stream decoded to its end, or sized by the block
  uint64_t size;             // the unpacked bytes, when known
  const char* damage;        // why the stub refuses the record, or null
  std::string base;          // the base part with '/'
  std::string mode;          // a directory's permission bits; entries take theirs from the record
  bool link = false;         // a symbolic link of the block, to target
  std::string target;
};

struct ListTotals {
  uint64_t files = 0;
  uint64_t size = 0;
  uint64_t packed = 0;
  bool size_known = true;  // every entry's size is known
  uint64_t links = 0;
  uint64_t directories = 0;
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
     [](const ListedEntry& e) {
       if (e.record == nullptr) return std::string("-");
       return e.size_known ? number_text(e.size) : std::string("?");
     },
     [](const ListTotals& t) { return t.size_known ? number_text(t.size) : std::string("?"); }},
    {"packed", 10, true, false, false,
     [](const ListedEntry& e) {
       return e.record == nullptr ? std::string("-") : number_text(e.record->header.packed_size);
     },
     [](const ListTotals& t) { return number_text(t.packed); }},
    {"ratio", 7, true, false, false,
     [](const ListedEntry& e) {
       if (e.record == nullptr) return std::string("-");
       return saved_text(e.size_known, e.size, e.record->header.packed_size);
     },
     [](const ListTotals& t) { return saved_text(t.size_known, t.size, t.packed); }},
    {"date       time", 19, false, false, false,
     [](const ListedEntry& e) {
       if (e.record == nullptr) return std::string();
       return format_stamp(e.record->header.file_date, e.record->header.file_time);
     },
     nullptr},
    {"mode", 9, false, true, false,
     [](const ListedEntry& e) {
       if (e.record == nullptr) return e.mode;
       return permission_text(entry_permission_bits(e.record->header));
     },
     nullptr},
    {"crc-32", 8, false, true, false,
     [](const ListedEntry& e) {
       if (e.record == nullptr) return std::string();
       char text[16];
       std::snprintf(text, sizeof text, "%08" PRIx32, entry_crc(e.record->header));
       return std::string(text);
     },
     nullptr},
    {"base", 0, false, false, true,
     [](const ListedEntry& e) { return e.base.empty() ? std::string("-") : masked(e.base); },
     nullptr},
    {"path", 0, false, false, false,
     [](const ListedEntry& e) {
       std::string text = masked(e.path);
       if (e.link) text += " -> " + masked(e.target);
       if (e.record == nullptr && !e.link) text += '/';
       if (e.damage != nullptr) text.append("  [damaged: ").append(e.damage).append("]");
       return text;
     },
     [](const ListTotals& t) {
       std::string text = number_text(t.files) + (t.files == 1 ? " file" : " files");
       if (t.links > 0) text += ", " + number_text(t.links) + (t.links == 1 ? " link" : " links");
       if (t.directories > 0) {
         text += ", " + number_text(t.directories) +
                 (t.directories == 1 ? " empty directory" : " empty directories");
       }
       return text;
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
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  nlohmann::ordered_json directories = nlohmann::ordered_json::array();
  for (const ListedEntry& entry : entries) {
    if (entry.record == nullptr) {
      nlohmann::ordered_json item;
      item["path"] = entry.path;
      item["base"] = entry.base;
      if (entry.link) {
        item["target"] = entry.target;
        links.push_back(std::move(item));
      } else {
        item["mode"] = entry.mode;
        directories.push_back(std::move(item));
      }
      continue;
    }
    const EntryHeader& header = entry.record->header;
    nlohmann::ordered_json item;
    item["path"] = entry.path;
    item["base"] = entry.base;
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
  if (!links.empty()) document["links"] = std::move(links);
  if (!directories.empty()) document["directories"] = std::move(directories);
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
  BlockContents block;
  if (!read_block(source, layout.trailer, &block)) {
    output->err = describe(ArchiveProblem::kReadFailed);
    return 1;
  }
  // The unpacked sizes come from the block when it holds them; otherwise every stream is decoded
  // to its end, on every processor.
  const bool sized = block.fault == BlockFault::kNone && block.unpacked_sizes &&
                     block.unpacked_sizes->size() == records.size();
  std::vector<StreamCheck> checks(sized ? 0 : records.size());
  if (!sized) {
    check_streams_in_order(source, records,
                           [&](size_t i, StreamCheck&& check) { checks[i] = check; });
  }
  std::vector<ListedEntry> entries;
  ListTotals totals;
  uint32_t damaged = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const RecordInfo& record = records[i];
    ListedEntry entry{&record,
                      user_path(record.name),
                      false,
                      0,
                      name_damage(record),
                      base_part(record.name),
                      "",
                      false,
                      ""};
    if (sized) {
      entry.size_known = true;
      entry.size = (*block.unpacked_sizes)[i];
    } else {
      entry.size_known = !checks[i].ran_past_end && checks[i].status == 0;
      entry.size = checks[i].unpacked;
    }
    if (entry.damage == nullptr && !entry_matches_checksum(source, record, block)) {
      entry.damage = kChecksumMismatch;
    }
    if (entry.damage != nullptr) ++damaged;
    ++totals.files;
    totals.size += entry.size;
    totals.size_known = totals.size_known && entry.size_known;
    totals.packed += record.header.packed_size;
    entries.push_back(std::move(entry));
  }
  const std::vector<const char*> damages = link_damages(block);
  for (size_t i = 0; i < block.links.size(); ++i) {
    const BlockLink& link = block.links[i];
    ListedEntry entry{nullptr, user_path(link.name), false, 0, damages[i], base_part(link.name), "",
                      true,    link.target};
    if (entry.damage != nullptr) ++damaged;
    entries.push_back(std::move(entry));
    ++totals.links;
  }
  for (const BlockDirectory& directory : block.directories) {
    const char* damage = directory_damage(directory);
    if (damage != nullptr) ++damaged;
    entries.push_back({nullptr, user_path(directory.name), false, 0, damage,
                       base_part(directory.name), permission_text(directory.permission_bits), false,
                       ""});
    ++totals.directories;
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
  if (block.fault != BlockFault::kNone) {
    output->err = std::string("the extension block is damaged: ") + describe(block.fault);
    return 1;
  }
  if (block.stored_block_crc && *block.stored_block_crc != block.block_crc) {
    output->err = "the trailer or the extension block differs from its checksum";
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
