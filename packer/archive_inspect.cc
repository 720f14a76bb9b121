/*
 * Reads an archive through a ByteSource, walks its entry records and reports on them without
 * writing any unpacked file. walk_archive decodes the trailer at the end of the source, follows
 * its offset to the header, then steps from record to record and hands each to a visitor. The
 * listing command prints what the visitor sees, and the testing command also sends each packed
 * stream through the decoder with check_stream. The decoder's callbacks share one static state, so
 * one stream is checked at a time. Stored names and labels pass through printable before they
 * reach the output.
 */
#include "packer/archive_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/options.h"
#include "codec/explode.h"

namespace packer {

// ---- Text ----------------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at text[0], or 0.
size_t printable_utf8_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(0);
  size_t length;
  uint32_t code;
  // The lead bytes left out can start nothing valid: 0xC0 and 0xC1 give only overlong forms, and
  // 0xF5 and above only values beyond 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives
    // 0xE9.
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates, values beyond Unicode and the C1 controls are refused.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // kSmallest is indexed by the sequence's length. E0 80 AF has length 3 but gives 0x2F, below
  // 0x800, so it is refused as overlong; C2 85 gives 0x85, a C1 control.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
      code < 0xA0) {
    return 0;
  }
  return length;
}

}  // namespace

// A byte that is not shown becomes one '?' and the scan resumes at the very next byte, so a broken
// sequence cannot swallow the characters after it. The result is always as long in bytes as the
// input.
std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    size_t length = c >= 0x80 ? printable_utf8_length(bytes.substr(i)) : 0;
    if (length == 0) {
      out.push_back('?');
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

// P stands for both directory bits together and D for OPT_DIRS alone, so at most one of them
// appears. Bits without a letter are shown in hex rather than dropped.
std::string option_letters(uint32_t options) {
  std::string letters;
  if (options & OPT_QUIET) letters += 'Q';
  if ((options & (OPT_DIRS | OPT_ABSOLUTE)) == (OPT_DIRS | OPT_ABSOLUTE)) {
    letters += 'P';
  } else if (options & OPT_DIRS) {
    letters += 'D';
  }
  if (options & OPT_VOLUME) letters += 'V';
  if (options & OPT_INFO) letters += 'I';
  uint32_t known = OPT_QUIET | OPT_DIRS | OPT_VOLUME | OPT_INFO;
  // OPT_ABSOLUTE counts as known only when OPT_DIRS is there to make it a P. Alone it has no
  // letter and is listed among the other bits.
  if (options & OPT_DIRS) known |= OPT_ABSOLUTE;
  uint32_t other = options & ~known;
  if (other != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, other);
    if (!letters.empty()) letters += ' ';
    letters += "other bits ";
    letters += hex;
  }
  return letters.empty() ? "none" : letters;
}

// Unpacks the DOS date and time words: 7 bits of years from 1980, 4 of month, 5 of day; 5 of hour,
// 6 of minute, 5 of two-second steps. Date 0x5A21 gives 45, 1 and 1, so 2025-01-01. Nothing is
// range-checked: a month of 0 prints as 00.
std::string format_stamp(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                (date >> 5) & 0x0Fu, date & 0x1Fu, time >> 11, (time >> 5) & 0x3Fu,
                (time & 0x1Fu) * 2u);
  return text;
}

// ---- Byte sources --------------------------------------------------------------------------

bool MemorySource::read_at(uint64_t offset, void* buffer, size_t count) const {
  // Comparing count with what is left, after offset is known to be within the size, avoids a sum
  // that could wrap. FileSource::read_at does the same.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  std::memcpy(buffer, bytes_.data() + offset, count);
  return true;
}

FileSource::~FileSource() {
  // open keeps the descriptor when fstat fails or the path is not a regular file, so this closes
  // it in those cases too.
  if (fd_ >= 0) close(fd_);
}

bool FileSource::open(const std::string& path, std::string* error) {
  // Not blocking on the open, in case the path names a FIFO; only regular files are read.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  // The size is taken once here, and every later read is bounded by it even if the file changes.
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so the loop goes on
// from where it stopped; it also leaves the file position alone.
bool FileSource::read_at(uint64_t offset, void* buffer, size_t count) const {
  if (offset > size_ || count > size_ - offset) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = pread(fd_, p, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 means the file has become shorter than the size taken at open; without this
    // test the loop would never end.
    if (got <= 0) return false;
    p += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

// ---- The walk over the records -----------------------------------------------------------------

const char* describe(ArchiveProblem problem) {
  switch (problem) {
    case ArchiveProblem::kNone:
      return "no problem";
    case ArchiveProblem::kTooShort:
      return "too short to carry an archive (under 44 bytes)";
    case ArchiveProblem::kReadFailed:
      return "read failed";
    case ArchiveProblem::kHeaderOutOfRange:
      return "the trailer's archive offset leaves no room for the archive header";
    case ArchiveProblem::kBadMagic:
      return "not an archive: no \"-ZAZO\" header where the trailer points";
    case ArchiveProblem::kRecordTruncated:
      return "an entry record runs into the trailer (truncated or damaged file)";
    case ArchiveProblem::kPackedPastTrailer:
      return "an entry's packed data runs into the trailer (truncated or damaged file)";
  }
  return "unknown";
}

// The layout is filled in as the walk goes, so after a failure records_found still counts the
// records that were sound in extent, and the failing one is records_found + 1. A record is visited
// only once its header, name and packed data are known to end before the trailer. A visitor that
// returns false ends the walk with kNone.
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

  // Held in 64 bits so that adding sizes to a 32-bit offset near its maximum cannot wrap past the
  // bounds checks.
  uint64_t at = layout->trailer.archive_offset;
  if (at + kHeaderSize > end) return ArchiveProblem::kHeaderOutOfRange;
  uint8_t magic[kHeaderMagicSize];
  if (!source.read_at(at, magic, kHeaderMagicSize)) return ArchiveProblem::kReadFailed;
  if (std::memcmp(magic, kArchiveMagic, kHeaderMagicSize) != 0) return ArchiveProblem::kBadMagic;
  at += kHeaderSize;
  layout->records_end = at;

  // The count comes from the file and may be huge, but each record uses up at least
  // kEntryHeaderSize bytes, so the checks against end stop the walk.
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
    // This fault is cleared so that the name is still checked; the packed size is instead measured
    // against the trailer's position below.
    if (record.fault == RecordFault::kPackedTooLarge) record.fault = RecordFault::kNone;
    if (record.fault == RecordFault::kNone) record.fault = stored_name_fault(name.data(), name_length);
    // Drops one closing NUL, so that only a NUL before it counts as inside. "a", NUL, "b", NUL
    // becomes three bytes with nul_inside set, while "ab", NUL becomes plain "ab".
    if (!name.empty() && name.back() == '\0') name.pop_back();
    record.nul_inside = name.find('\0') != std::string::npos;
    record.name = std::move(name);
    record.packed_offset = at + kEntryHeaderSize + name_length;
    if (record.packed_offset + record.header.packed_size > end) {
      return ArchiveProblem::kPackedPastTrailer;
    }
    at = record.packed_offset + record.header.packed_size;
    layout->records_found = record.number;
    layout->records_end = at;
    if (!visit(record)) break;
  }
  return ArchiveProblem::kNone;
}

// ---- Decoding one stream -----------------------------------------------------------------------

namespace {

// The decoder reads past the stream header only when its first delivery holds at least this
// many bytes.
constexpr size_t kFirstDelivery = 5;
constexpr size_t kChunkSize = 1 << 16;

// The decoder's callbacks take no context, so the one stream being checked lives here. After a
// first delivery of kFirstDelivery bytes the input is handed out one byte at a time: the decoder
// asks again only when it has used every byte, so the byte delivered last when it stops is the
// one that holds the end code's last bit.
struct Feed {
  const ByteSource* source;
  uint64_t offset;  // of the packed data
  uint32_t packed_size;
  size_t first_real;  // packed bytes in the first delivery; zeros fill it up
  bool probing;       // a trial of the first bytes alone: nothing follows them
  bool first;
  // The zeros that fill up a short first delivery are not counted, so this compares directly with
  // packed_size.
  uint64_t delivered;  // packed bytes handed out
  bool asked_past_end;
  bool read_failed;
  uint64_t unpacked;
  std::vector<uint8_t> chunk;
  uint64_t chunk_start;  // position in the packed data of chunk[0]
};
// check_stream sets the source, offset and size, and run_decoder resets the counters for each run.
// The cached chunk is kept between runs on the same stream.
Feed feed;
uint8_t work_area[kExplodeWorkAreaSize];

// One packed byte, through a cache of kChunkSize bytes; false when the read fails.
bool packed_byte(uint64_t position, uint8_t* byte) {
  if (feed.chunk.empty() || position < feed.chunk_start ||
      position >= feed.chunk_start + feed.chunk.size()) {
    // Needs position below packed_size, or the subtraction wraps. With 100,000 packed bytes,
    // position 0 loads 65,536 bytes and position 65,536 loads the remaining 34,464.
    uint64_t left = feed.packed_size - position;
    feed.chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kChunkSize)));
    feed.chunk_start = position;
    if (!feed.source->read_at(feed.offset + position, feed.chunk.data(), feed.chunk.size())) {
      // The chunk was already resized and its start moved; emptying it keeps a later call from
      // taking its contents for bytes that were read.
      feed.chunk.clear();
      return false;
    }
  }
  *byte = feed.chunk[static_cast<size_t>(position - feed.chunk_start)];
  return true;
}

// Returns the number of bytes put in the buffer, 0 when there are no more. A failed read also
// returns 0, so read_failed is what tells it from the end of the data.
uint16_t feed_input(uint8_t* buffer, uint16_t* count) {
  (void)count;
  if (feed.first) {
    feed.first = false;
    std::memset(buffer, 0, kFirstDelivery);
    for (size_t i = 0; i < feed.first_real; ++i) {
      if (!packed_byte(i, &buffer[i])) {
        feed.read_failed = true;
        return 0;
      }
    }
    feed.delivered = feed.first_real;
    // Reports all five bytes even when fewer are real, so that a very short stream still gets
    // decoded beyond its header.
    return static_cast<uint16_t>(kFirstDelivery);
  }
  // A probe ends here even when more packed bytes exist, because it asks whether the prefix alone
  // is enough.
  if (feed.probing || feed.delivered >= feed.packed_size) {
    feed.asked_past_end = true;
    return 0;
  }
  if (!packed_byte(feed.delivered, buffer)) {
    feed.read_failed = true;
    return 0;
  }
  ++feed.delivered;
  return 1;
}

// Discards the output and claims all of it was written, so the decoder carries on and only the
// total is kept.
uint16_t count_output(uint8_t* buffer, uint16_t* count) {
  (void)buffer;
  feed.unpacked += *count;
  return *count;
}

ExplodeStatus run_decoder(size_t first_real, bool probing) {
  feed.first_real = first_real;
  feed.probing = probing;
  feed.first = true;
  feed.delivered = 0;
  feed.asked_past_end = false;
  feed.read_failed = false;
  feed.unpacked = 0;
  return explode(feed_input, count_output, work_area);
}

}  // namespace

// Decodes the stream once, works out how many packed bytes it really used, then looks at what
// follows the end code. When decoding fails, spare stays 0 and the bytes after the stream are not
// examined.
StreamCheck check_stream(const ByteSource& source, uint64_t offset, uint32_t packed_size) {
  feed.source = &source;
  feed.offset = offset;
  feed.packed_size = packed_size;
  feed.chunk.clear();
  size_t first = std::min<size_t>(kFirstDelivery, packed_size);

  StreamCheck check = {};
  if (packed_size == 0) {
    // The stub writes an empty file for it; there is no stream to speak of.
    check.status = static_cast<uint16_t>(ExplodeStatus::kShortHeader);
    return check;
  }
  ExplodeStatus status = run_decoder(first, false);
  check.status = static_cast<uint16_t>(status);
  check.ran_past_end = feed.asked_past_end;
  // The results are copied out now because the trial runs below reset the shared counters.
  check.unpacked = feed.unpacked;
  check.used = feed.delivered;
  // The decoder saw a failed read as the end of its input, so its own status says nothing reliable
  // about the data.
  if (feed.read_failed) {
    check.status = static_cast<uint16_t>(ExplodeStatus::kBadData);
    return check;
  }
  if (status != ExplodeStatus::kOk) return check;

  if (feed.delivered == first) {
    // The stream ended inside the first delivery. Zeros after a prefix cannot complete the end
    // code, whose last eight bits are ones, so the shortest prefix that still decodes to its end
    // is the stream's true length.
    for (size_t prefix = 1; prefix < first; ++prefix) {
      if (run_decoder(prefix, true) == ExplodeStatus::kOk && !feed.asked_past_end) {
        check.used = prefix;
        break;
      }
    }
  }
  check.spare = packed_size - check.used;
  // With 100 packed bytes of which 97 were used, this looks at positions 97 to 99 and stops at the
  // first that is not zero.
  for (uint64_t position = check.used; position < packed_size; ++position) {
    uint8_t byte = 0;
    if (!packed_byte(position, &byte)) {
      check.status = static_cast<uint16_t>(ExplodeStatus::kBadData);
      return check;
    }
    if (byte != 0) {
      check.spare_nonzero = true;
      break;
    }
  }
  return check;
}

// ---- The commands ----------------------------------------------------------------------------

namespace {

void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have, so it is capped at the 511 characters
  // line can hold. Stored names can be longer, which is why the callers append them separately.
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

// Called only for a status other than 0, which means success.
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

}  // namespace

// The record lines are collected apart, since the trailer's details are printed above them but are
// known to be usable only after the walk. Damaged records are marked and the walk goes on, so one
// bad name does not hide the rest.
int list_archive(const ByteSource& source, CommandOutput* output) {
  ArchiveLayout layout;
  std::string lines;
  uint32_t damaged = 0;
  ArchiveProblem problem = walk_archive(source, &layout, [&](const RecordInfo& record) {
    const char* damage = name_damage(record);
    append_format(&lines, "%10" PRIu32 "  %s  ", record.header.packed_size,
                  format_stamp(record.header.file_date, record.header.file_time).c_str());
    lines += printable(record.name);
    if (damage != nullptr) lines.append("  [damaged: ").append(damage).append("]");
    lines += '\n';
    if (damage != nullptr) ++damaged;
    return true;
  });
  // These leave only the error text. kReadFailed can also come from the middle of the records, and
  // the lines gathered until then are dropped.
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
  output->out += "    packed  date       time      name\n";
  output->out += lines;
  // What remains is a record that runs into the trailer: the entries before it have been listed,
  // and the message names the one after them.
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

// Findings go to the normal output as they are made, so they remain there even when a read failure
// later ends the walk. An entry with several findings adds only one to the damaged count.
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
    }
    StreamCheck check = check_stream(source, record.packed_offset, record.header.packed_size);
    // Tested before the status, since running out of input also makes the decoder fail and this
    // names the cause more exactly.
    if (check.ran_past_end) {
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
        // Zeros after the end code are only noted and leave the exit status alone; any other byte
        // there makes the entry damaged.
        report(record, "note", what + " of zeros after the end code");
      }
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
    // The broken record was never visited, so it counts as damaged but not as tested: with three
    // entries and the third cut off, the summary says 2 of 3 tested, 1 damaged.
    ++damaged;
  } else if (layout.records_end != layout.trailer_offset) {
    // The visitor never stops the walk, so records_end lies after the last entry and at or before
    // the trailer, and the difference cannot wrap. Such a gap is a note, not damage.
    append_format(&out, "note: %" PRIu64 " bytes between the last entry and the trailer\n",
                  layout.trailer_offset - layout.records_end);
  }
  append_format(&out, "%" PRIu32 " of %" PRIu32 " entries tested, %" PRIu32 " damaged\n", tested,
                layout.trailer.entry_count, damaged);
  return damaged == 0 ? 0 : 1;
}

}  // namespace packer
