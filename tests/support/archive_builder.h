// Test-only assembly of self-extracting files: a copy of the real stub, then a header, entry
// records and a trailer laid out from archive/archive_layout.h, with a knob for every field so
// that a test can write any damaged variant.
//
// Format notes:
// - Every field defaults to what a file without the wq4zip marker holds (entry reserved1 10,
//   reserved2 0, trailer reserved1 0, trailer reserved2 the file's length plus 16 per entry), as
//   files made elsewhere have them; an optional knob, when set, is written as it stands, however
//   wrong.
// - A marked archive (marked_archive) is one as the archiving tool makes it: the trailer carries
//   kTrailerMarkerWq4zip, and each entry made by marked_entry holds its permission bits in
//   reserved1 and the CRC-32 of what its stream decodes to in reserved2.
// - Packed data comes from the reference streams in tests/data/dcl (reference_stream) or from the
//   small stream writer below, which emits literals, short copies and the end code of the
//   compressed format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wq_test {

using Bytes = std::vector<uint8_t>;

// ---- Files ------------------------------------------------------------------------------------

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
// Writes the file with mode 0755, so that it can be run.
void write_executable(const std::string& path, const Bytes& bytes);
// The architecture the tests run the stub of, as wq4zip create --arch names it: WQ_TEST_ARCH
// when that is set, else empty (this machine's own).
std::string test_arch();
// The stub that the tests build their files from: wq4sfx-ARCH beside the built stub for another
// architecture (run through its emulator, see run_program), else the built stub itself.
std::string test_stub();
// The test stub, read once.
const Bytes& stub_image();
// The archive_offset in the trailer of a self-extracting file: where its header begins (behind
// the stub and, in files made by wq4zip, the extension block).
size_t archive_offset_of(const Bytes& file);

// ---- DOS date and time words --------------------------------------------------------------

uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);
// The host time of a date and time word pair read as local time; -1 when mktime refuses it.
long long local_time_of(uint16_t date, uint16_t time);

// ---- Packed data ------------------------------------------------------------------------------

// One pair of tests/data/dcl: the packed stream, the bytes it decodes to and the manifest's
// sizes (stream_bytes is the file's size, used_bytes what the decoder really reads of it).
struct ReferenceStream {
  std::string stream;  // file name of the packed stream, e.g. "aiai.binary.large.pk"
  Bytes packed;
  Bytes raw;
  size_t stream_bytes = 0;
  size_t used_bytes = 0;
};
// Every reference stream of the manifest, in manifest order.
const std::vector<ReferenceStream>& reference_streams();
// The reference stream of that name; fails the test when there is none.
const ReferenceStream& reference_stream(const std::string& stream);

// A stream together with what it decodes to.
struct Stream {
  Bytes packed;
  Bytes raw;
};
// The smallest stream: the two header bytes (literals as plain bits, 4,096-byte window) and the
// end code, 4 bytes, which the decoder reads as an empty file.
Stream empty_stream();
// A well-formed stream of exactly packed_size bytes (at least 8) whose end code finishes in its
// last byte: plain literals from a fixed pseudo-random sequence, with a few copies of three bytes
// at distance one placed early to make the bit count come out even.
Stream stream_of_size(size_t packed_size);

// ---- Archives ---------------------------------------------------------------------------------

inline constexpr uint16_t kDefaultDate = 0x28A9;  // 9 May 2000
inline constexpr uint16_t kDefaultTime = 0x5A2E;  // 11:17:28

struct EntryPlan {
  std::string name;  // the stored name's characters; a NUL is written after them
  Bytes packed;      // the packed data as written
  uint16_t file_date = kDefaultDate;
  uint16_t file_time = kDefaultTime;
  uint16_t reserved1 = 10;
  uint32_t reserved2 = 0;
  bool name_nul = true;                 // false: no NUL after the name's characters
  std::optional<uint16_t> name_length;  // as written; default: the bytes of the name written
  std::optional<uint32_t> packed_size;  // as written; default: packed.size()
};

// An entry named `name` holding the vector's stream.
EntryPlan entry(const std::string& name, const ReferenceStream& vector);
EntryPlan entry(const std::string& name, const Stream& stream);
// The same entries as a marked archive holds them: the permission bits (rwxrwxrwx, written as
// given, so a test may also set bits above them) and the CRC-32 of the unpacked bytes.
EntryPlan marked_entry(const std::string& name, const ReferenceStream& vector,
                       uint16_t permission_bits = 0644);
EntryPlan marked_entry(const std::string& name, const Stream& stream,
                       uint16_t permission_bits = 0644);

struct ArchivePlan {
  std::vector<EntryPlan> entries;
  uint32_t stored_options = 0;
  std::string volume_label;  // at most 26 bytes, NUL-padded to 26 (26 bytes: no NUL at all)
  std::string magic = std::string("-ZAZO", 6);  // the six magic bytes as written
  uint8_t version_major = 2;
  uint8_t version_minor = 0;
  bool with_image = true;               // false: nothing in front of the header (archive_offset 0)
  size_t image_padding = 0;             // bytes of 0xEE between the stub image and the header
  std::optional<uint32_t> entry_count;  // default: entries.size()
  std::optional<uint32_t> archive_offset;  // default: where the header is
  uint16_t trailer_reserved1 = 0;
  std::optional<uint32_t> trailer_reserved2;  // default: file length + 16 per entry, or the
                                              // block's offset when there is one
  // An extension block's records (archive/extension_block.h), written with the block's header
  // between the image (and its padding) and the archive header.
  std::optional<Bytes> block_records;
  // The archive body (header and records) cut after this many bytes, the trailer still behind.
  std::optional<size_t> cut_body_at;
  Bytes appended;  // bytes written after the trailer
};

// Where things are in a built file.
struct EntryLayout {
  size_t header = 0;  // offset of the entry header
  size_t name = 0;    // offset of the stored name
  size_t packed = 0;  // offset of the packed data
  size_t end = 0;     // offset just behind the packed data
};
struct Carrier {
  Bytes bytes;
  size_t block = 0;                  // offset of the extension block, when there is one
  size_t header = 0;                 // offset of the ArchiveHeader
  std::vector<EntryLayout> entries;  // before any cut
  size_t trailer = 0;                // offset of the trailer
};

// An archive of these entries with the stored options and label, every other field as written
// by the archiving tool.
ArchivePlan archive(std::vector<EntryPlan> entries, uint32_t stored_options = 0,
                    std::string volume_label = "");
// The same with the trailer's marker of files made by the archiving tool.
ArchivePlan marked_archive(std::vector<EntryPlan> entries, uint32_t stored_options = 0,
                           std::string volume_label = "");

Carrier build_carrier(const ArchivePlan& plan);

}  // namespace wq_test
