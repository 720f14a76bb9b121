// Building a self-extracting file: a copy of the stub, then the archive the stub reads from its
// own far end (header, one entry record per file, trailer).
//
// Format notes (the byte layout is in archive/archive_layout.h):
// - The writer holds the layout's limits that the stub relies on: a stored name of at most 255
//   characters and its NUL, and every offset the stub seeks to (archive_offset, each record,
//   each packed_size) below 2^31, because its seeks take a signed 32-bit distance. The whole
//   file is kept below 2^31 bytes, which covers all of them at once.
// - Fields the stub does not read get fixed values, so that the same tree gives the same file
//   byte for byte: entry reserved1 10 and reserved2 0, trailer reserved1 0 and reserved2 the
//   file's length plus 16 for each entry.
// - A stored name is \base/rel\path: the base part, one forward slash, the relative part. The
//   base of the host's root directory is empty, which gives /rel\path; the extractor forms the
//   same output paths from that as from any other base (rooted: the drive's root plus rel\path).
// - Dates and times are the file's modification time in local time as DOS words, in two-second
//   steps rounded down, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58, the words' range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_layout.h"

namespace packer {

// ---- DOS date and time words ---------------------------------------------------------------

struct DosStamp {
  uint16_t date;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
  uint16_t time;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
};
inline constexpr DosStamp kEarliestStamp = {0x0021, 0x0000};  // 1980-01-01 00:00:00
inline constexpr DosStamp kLatestStamp = {0xFF9F, 0xBF7D};    // 2107-12-31 23:59:58

// The stamp of a moment given as calendar fields (month 1-12, day 1-31, second 0-60; a leap
// second counts as 59): seconds rounded down to even, moments outside the words' range clamped.
DosStamp dos_stamp_from_fields(int year, int month, int day, int hour, int minute, int second);
// The stamp of a host time, read as local time.
DosStamp dos_stamp_from_time(std::time_t when);

// ---- Stored names ----------------------------------------------------------------------------

inline constexpr size_t kMaxStoredNameCharacters = kStoredNameSize - 1;

// Why a base or a stored name cannot be formed.
enum class NameResult : uint8_t {
  kOk,
  kBaseNotRooted,     // a --base text that does not begin with a backslash
  kBaseHasSlash,      // a --base text with a forward slash: the slash divides base from rel
  kEmptyComponent,    // two separators in a row inside a base
  kDotComponent,      // a component "." or ".."
  kBackslashInName,   // a host name holding a backslash, which would split it in two
  kControlCharacter,  // a byte below 0x20 or 0x7F
  kTooLong,           // more than 255 characters
  kEmptyRelative,     // no file name at all
};
[[nodiscard]] const char* describe(NameResult result);

// The base part of a host directory: its absolute path with each '/' as '\' ("/home/u/app" gives
// "\home\u\app", "/" gives ""). The path must be absolute and normal (no "." or "..").
[[nodiscard]] NameResult base_from_host_directory(std::string_view absolute_directory,
                                                  std::string* base);
// The base part given on the command line: a backslash, then components separated by single
// backslashes; one trailing backslash is dropped, so "\" alone is the root's empty base.
[[nodiscard]] NameResult base_from_text(std::string_view text, std::string* base);
// The stored name of a file: base, '/', and its host path relative to the source directory with
// each '/' as '\'.
[[nodiscard]] NameResult form_stored_name(std::string_view base, std::string_view relative,
                                          std::string* stored_name);

// ---- Stored options and label ------------------------------------------------------------------

// Option letters as the stub's own option words: Q, D, P, V, I in either case. False for any
// other character.
[[nodiscard]] bool parse_option_letters(std::string_view letters, uint32_t* options);

// The stub sets at most this many characters of a label.
inline constexpr size_t kMaxLabelCharacters = 24;
enum class LabelResult : uint8_t { kOk, kTooLong, kControlCharacter };
[[nodiscard]] LabelResult check_label(std::string_view label);

// ---- The archive image -----------------------------------------------------------------------

// Everything the stub reads must lie below this offset.
inline constexpr uint64_t kFileLimit = uint64_t{1} << 31;

// Where the bytes of a self-extracting file go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual bool write(std::span<const uint8_t> bytes) = 0;
};

// A sink that keeps everything in memory.
class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const uint8_t> bytes) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

enum class WriteResult : uint8_t {
  kOk,
  kWriteFailed,   // the sink refused the bytes
  kFileTooLarge,  // the file would reach 2^31 bytes
  kNameTooLong,   // a stored name above 255 characters (or an empty one)
  kBadLabel,      // see check_label
  kOutOfOrder,    // records before the header, or anything after the trailer
};
[[nodiscard]] const char* describe(WriteResult result);

// Writes a self-extracting file in order: the stub's image (in as many pieces as wanted), the
// header, the entry records, the trailer. Nothing is written for a step that is refused.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink& sink) : sink_(sink) {}

  [[nodiscard]] WriteResult write_image(std::span<const uint8_t> bytes);
  [[nodiscard]] WriteResult begin_archive();
  [[nodiscard]] WriteResult add_entry(std::string_view stored_name, DosStamp stamp,
                                      std::span<const uint8_t> stream);
  [[nodiscard]] WriteResult finish(uint32_t stored_options, std::string_view label);

  uint64_t length() const { return length_; }
  uint32_t entry_count() const { return entry_count_; }

 private:
  enum class Stage : uint8_t { kImage, kEntries, kDone };
  [[nodiscard]] WriteResult put(std::span<const uint8_t> bytes);

  ByteSink& sink_;
  Stage stage_ = Stage::kImage;
  uint64_t length_ = 0;          // bytes written so far
  uint32_t archive_offset_ = 0;  // where the header begins
  uint32_t entry_count_ = 0;
};

// ---- Compression -----------------------------------------------------------------------------

enum class LiteralChoice : uint8_t {
  kBinary,  // literals as 8 plain bits
  kText,    // literals with the fixed literal code
  kAuto,    // per file, whichever stream is smaller
};
// The dictionary bits of a window of 1024, 2048 or 4096 bytes; 0 for any other size.
[[nodiscard]] unsigned dictionary_bits_for_window(unsigned long window);
// One compressed stream of data, ending with the end code in its last byte.
std::vector<uint8_t> pack_stream(std::span<const uint8_t> data, LiteralChoice literals,
                                 unsigned dictionary_bits);

// ---- Collecting the files ------------------------------------------------------------------------

struct SourceFile {
  std::string stored_name;
  std::string host_path;
  DosStamp stamp;
  uint64_t size;  // at collection time; the file is stored as it reads when packed
};

// The files to store, with stored names formed. Symbolic links and anything else that is neither
// a regular file nor a directory are passed over with a warning, and so is the file `skip`
// (device and inode; the output being replaced). Entries come sorted by stored name in byte
// order. False with *error set when a name cannot be stored (see NameResult), a file is 2 GiB or
// more, two files would get the same stored name, or a source cannot be read.
struct CollectSettings {
  std::optional<std::string> base;  // from base_from_text; else each source's own directory
  std::optional<std::pair<uint64_t, uint64_t>> skip;  // device and inode
  std::function<void(const std::string&)> warn;
};
[[nodiscard]] bool collect_files(const std::vector<std::string>& sources,
                                 const CollectSettings& settings, std::vector<SourceFile>* files,
                                 std::string* error);

// ---- The whole job -------------------------------------------------------------------------------

struct CreateRequest {
  std::string output;                // host path of the self-extracting file
  std::vector<std::string> sources;  // directories and regular files
  std::string stub;                  // host path of the stub to copy
  std::optional<std::string> base;   // from base_from_text
  uint32_t stored_options = 0;
  std::string label;
  LiteralChoice literals = LiteralChoice::kAuto;
  unsigned dictionary_bits = 6;
  std::function<void(const std::string&)> warn;      // warnings, as they arise
  std::function<void(const std::string&)> progress;  // one line per stored file; may be empty
};

struct CreateFigures {
  uint32_t entries = 0;
  uint64_t unpacked_bytes = 0;
  uint64_t packed_bytes = 0;  // streams only
  uint64_t stub_bytes = 0;
  uint64_t file_bytes = 0;  // the whole self-extracting file
};

// Writes the self-extracting file under a temporary name in the output's directory and renames it
// into place when it is complete, executable (0755 less the umask, the owner keeping rwx). On any
// failure nothing is left behind (an existing output stays as it was) and *error says why.
[[nodiscard]] bool create_self_extractor(const CreateRequest& request, CreateFigures* figures,
                                         std::string* error);

}  // namespace packer
