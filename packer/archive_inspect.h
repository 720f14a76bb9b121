// Listing and testing any file that carries an archive in the stub's layout, whoever made it.
//
// Format notes (the byte layout is in archive/archive_layout.h):
// - Every read is bounded by the file: the trailer is the last 44 bytes, the header must lie
//   before the trailer, and each record (header, name, packed data) must end at or before the
//   trailer. The walk stops at the first record that does not fit; records are at least 16
//   bytes, so a huge entry_count ends the walk at the trailer.
// - A record whose name_length is 0 or above 256, or whose name does not end in its only NUL, is
//   one the stub refuses (its message 12 or a cut name). The walk can still pass it, because
//   name_length and packed_size say where the next record begins.
// - A name with a ".." component (split at '\' and '/') is one the stub refuses to write.
// - The stub stops each stream at its end code and passes over whatever packed bytes remain.
//   Zero bytes there are harmless filler (other tools leave one); other bytes mean the stream
//   ended early, so the file would come out short: testing counts those as damage.
// - A stream of 4 bytes or fewer cannot hold anything but the empty file; the stub writes an
//   empty file for it without looking at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_layout.h"
#include "archive/entry_rules.h"

namespace packer {

// A name or label made safe for a terminal: printable ASCII and well-formed UTF-8 of printable
// characters pass, every other byte becomes '?'.
std::string printable(std::string_view bytes);

// Stored option bits as the stub's letters (Q, D, P, V, I; P only for both 0x04 and 0x08), then
// any other bits in hexadecimal; "none" for 0.
std::string option_letters(uint32_t options);

// A DOS date and time as YYYY-MM-DD HH:MM:SS, the fields as stored, checked or not.
std::string format_stamp(uint16_t date, uint16_t time);

// Random access to the bytes of a file carrying an archive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly count bytes at offset; false when they are not all there or the read fails.
  [[nodiscard]] virtual bool read_at(uint64_t offset, void* buffer, size_t count) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read_at(uint64_t offset, void* buffer, size_t count) const override;

 private:
  std::string_view bytes_;
};

// A file opened read-only; size() is its length at opening.
class FileSource final : public ByteSource {
 public:
  ~FileSource() override;
  // False with *error set when the file cannot be opened or is not a regular file.
  [[nodiscard]] bool open(const std::string& path, std::string* error);
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, void* buffer, size_t count) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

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

// The outcome of decoding one stream as the stub does, writing nothing.
struct StreamCheck {
  uint16_t status;     // the decoder's: 0 good, 1 dictionary, 2 literal mode, 4 bad data
  bool ran_past_end;   // the stream wanted more than its packed data
  uint64_t used;       // packed bytes up to the one holding the end code's last bit
  uint64_t spare;      // packed bytes after that one
  bool spare_nonzero;  // whether any of those is not zero
  uint64_t unpacked;   // bytes the decoder gave out
};
[[nodiscard]] StreamCheck check_stream(const ByteSource& source, uint64_t offset,
                                       uint32_t packed_size);

// The "list" and "test" commands: text for standard output and standard error, and the exit
// status (0, or 1 when the archive cannot be walked or, for test, an entry is damaged).
struct CommandOutput {
  std::string out;
  std::string err;
};
int list_archive(const ByteSource& source, CommandOutput* output);
int test_archive(const ByteSource& source, CommandOutput* output);

}  // namespace packer
