/*
 * Builds self-extracting files in memory for tests and provides the file, date and stream helpers
 * that this needs. A packed stream, read from the reference data or written bit by bit by
 * BitWriter, goes into an EntryPlan; entries go into an ArchivePlan; build_carrier then lays the
 * plan out as bytes and records where each piece landed. The stub image and the reference streams
 * are read on first use and kept for the life of the process. Unreadable input and impossible
 * sizes throw, while an unknown reference stream name is reported as a test failure.
 */
#include "tests/support/archive_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "tests/support/dcl_manifest.h"

namespace wq_test {

// ---- Files ------------------------------------------------------------------------------------

Bytes read_file(const std::string& path) {
  // Binary mode keeps the bytes as stored. An empty file gives an empty vector; only a failed open
  // throws.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("short write on " + path);
}

// Written beside the path and renamed over it: a program that ran threads stays busy for the
// kernel (ETXTBSY for a writer) for some milliseconds after it has exited, and a rename replaces
// the name, not the busy file.
void write_executable(const std::string& path, const Bytes& bytes) {
  const std::string beside = path + ".new";
  write_file(beside, bytes);
  // The mode is set before the rename, so the final name goes straight from the old file to a
  // complete, runnable one. The temporary name lies in the same directory, which keeps the rename
  // within one file system.
  if (chmod(beside.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + beside);
  if (std::rename(beside.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot rename " + beside);
  }
}

std::string test_arch() {
  const char* arch = std::getenv("WQ_TEST_ARCH");
  // An unset variable and one set to nothing both give the empty string, which test_stub takes as
  // this machine's own stub.
  return arch != nullptr ? arch : "";
}

std::string test_stub() {
  if (test_arch().empty()) return WQ_STUB;
  const std::string own = WQ_STUB;
  // Keeps the directory with its slash and replaces the file name: for an architecture X, DIR/NAME
  // becomes DIR/wq4sfx-X. Without a slash, rfind gives npos, npos + 1 wraps to 0, and the result
  // is a bare file name.
  return own.substr(0, own.rfind('/') + 1) + "wq4sfx-" + test_arch();
}

const Bytes& stub_image() {
  // The architecture is settled by the first call; changing WQ_TEST_ARCH later in the same process
  // has no effect on the image.
  static const Bytes image = read_file(test_stub());
  return image;
}

size_t archive_offset_of(const Bytes& file) {
  // A file too short to hold a trailer gives 0. Otherwise the last kTrailerSize bytes are decoded
  // as they stand, so the trailer must end the file: a carrier built with appended bytes would
  // yield an unrelated number.
  if (file.size() < kTrailerSize) return 0;
  uint8_t bytes[kTrailerSize];
  std::copy(file.end() - kTrailerSize, file.end(), bytes);
  return decode_trailer(bytes).archive_offset;
}

// ---- DOS date and time words --------------------------------------------------------------

uint16_t dos_date(int year, int month, int day) {
  // Year since 1980 from bit 9, month from bit 5, day below. 9 May 2000 is 20 << 9 | 5 << 5 | 9 =
  // 0x28A9. Nothing is range-checked, so an oversized field spills into its neighbour.
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

uint16_t dos_time(int hour, int minute, int second) {
  // Seconds are held in units of two, so an odd second is rounded down: 11:17:28 and 11:17:29 both
  // give 0x5A2E.
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

long long local_time_of(uint16_t date, uint16_t time) {
  std::tm fields = {};
  // tm_year counts from 1900 and the word from 1980, hence 80; tm_mon counts from 0, hence the 1
  // taken off below. 0x28A9 gives tm_year 100, tm_mon 4 and tm_mday 9.
  fields.tm_year = (date >> 9) + 80;
  fields.tm_mon = ((date >> 5) & 0x0F) - 1;
  fields.tm_mday = date & 0x1F;
  fields.tm_hour = time >> 11;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_sec = (time & 0x1F) * 2;
  // A negative value lets mktime work out whether daylight saving time applied; 0 would shift
  // summer times by the saving in zones that have it.
  fields.tm_isdst = -1;
  std::time_t when = std::mktime(&fields);
  return static_cast<long long>(when);
}

// ---- Packed data ------------------------------------------------------------------------------

namespace {

std::vector<ReferenceStream> load_manifest() {
  const std::vector<DclManifestRow> rows = read_dcl_manifest();
  if (rows.empty()) throw std::runtime_error("cannot read the dcl manifest");
  std::vector<ReferenceStream> vectors;
  for (const DclManifestRow& row : rows) {
    ReferenceStream v;
    v.stream = row.stream;
    v.stream_bytes = row.stream_bytes;
    v.used_bytes = row.used_bytes;
    v.packed = read_dcl_file(row.stream);
    v.raw = read_dcl_file(row.raw);
    // Both files must have the sizes that the manifest states, so a truncated or swapped data file
    // stops the tests here instead of showing up later as a decoder error. used_bytes is taken
    // over without such a check.
    if (v.packed.size() != v.stream_bytes || v.raw.size() != row.raw_bytes) {
      throw std::runtime_error("the dcl manifest disagrees with " + row.stream);
    }
    vectors.push_back(std::move(v));
  }
  return vectors;
}

// Collects bits from the lowest bit of each byte upward, as the compressed format reads them.
class BitWriter {
 public:
  void plain(uint32_t value, int count) {
    // Sends the lowest bit of the value first. A literal 0x41 in a fresh writer is flag 0, then 1
    // 0 0 0 0 0 1 0, giving the bytes 0x82 0x00.
    for (int i = 0; i < count; ++i) bit((value >> i) & 1u);
  }
  void bit(uint32_t b) {
    // used_ is the count of bits taken in the last byte, and 0 means that a new byte is due. New
    // bytes start as zero, so unused high bits at the end of a stream stay zero. b must be 0 or 1,
    // since it is shifted in unmasked.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | b << used_);
    used_ = (used_ + 1) % 8;
  }
  // Moves the bytes out but leaves used_ alone, so a writer serves for one stream.
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  int used_ = 0;
};

constexpr uint8_t kPlainLiterals = 0;
constexpr uint8_t kDictionaryBits = 6;
constexpr int kLiteralBits = 9;  // flag 0, then the byte as 8 plain bits
constexpr int kCopyBits = 11;    // flag 1, length 3 (2 bits), distance high 0 (2 bits), 6 low bits

void literal(BitWriter& w, uint8_t byte) {
  w.bit(0);
  w.plain(byte, 8);
}

// Length 3 is length symbol 0, whose code of two bits is sent as 1 1; distance 1 is distance
// symbol 0 (also 1 1), then the distance's low bits, all zero.
void copy_three_at_distance_one(BitWriter& w) {
  w.bit(1);
  w.plain(0x3, 2);
  w.plain(0x3, 2);
  // The number of low distance bits must equal the dictionary size byte that finish writes into
  // the stream's header.
  w.plain(0, kDictionaryBits);
}

// Length 519: length symbol 15, whose seven-bit code is sent as seven zeros, then its eight
// extra bits, all one.
void end_code(BitWriter& w) {
  w.bit(1);
  w.plain(0, 7);
  w.plain(0xFF, 8);
}

Stream finish(BitWriter& w, Bytes raw) {
  // The end code has to follow the last token directly, with no alignment between them. The two
  // header bytes are put in front afterwards because they are not part of the bit sequence.
  end_code(w);
  Stream s;
  s.packed = {kPlainLiterals, kDictionaryBits};
  Bytes body = w.take();
  s.packed.insert(s.packed.end(), body.begin(), body.end());
  s.raw = std::move(raw);
  return s;
}

}  // namespace

const std::vector<ReferenceStream>& reference_streams() {
  static const std::vector<ReferenceStream> vectors = load_manifest();
  return vectors;
}

const ReferenceStream& reference_stream(const std::string& stream) {
  for (const ReferenceStream& v : reference_streams()) {
    if (v.stream == stream) return v;
  }
  // The failure is not fatal to the calling test, which goes on with an empty stream; the object
  // is static so that the returned reference stays valid.
  ADD_FAILURE() << "no dcl vector " << stream;
  static const ReferenceStream none;
  return none;
}

Stream empty_stream() {
  BitWriter w;
  // The end code alone is 1, seven zeros and eight ones, so the whole stream is 00 06 01 FF.
  return finish(w, {});
}

Stream stream_of_size(size_t packed_size) {
  if (packed_size < 8) throw std::invalid_argument("stream_of_size needs 8 bytes at least");
  // The tokens must fill the bits between the header bytes and the end code so that the end
  // code's last bit lands in the last byte: 9a + 11b within (room - 8, room].
  const long room = static_cast<long>(packed_size - 2) * 8 - 16;
  // room is what is left after two header bytes and the 16 bits of the end code. Literals alone
  // fail only when room leaves 8 on division by 9, and one copy then mends it. For packed_size 14,
  // room is 80: 8 literals make 72, which is not above 72, but 7 literals and one copy make 74.
  // With the end code that is 90 bits, 12 bytes, plus the header 14.
  long literals = -1, copies = 0;
  for (long b = 0; b <= 8; ++b) {
    long rest = room - kCopyBits * b;
    if (rest < kLiteralBits) break;
    long a = rest / kLiteralBits;
    if (kLiteralBits * a + kCopyBits * b > room - 8) {
      literals = a;
      copies = b;
      break;
    }
  }
  if (literals < 1) throw std::logic_error("no token mix fills the stream");
  BitWriter w;
  Bytes raw;
  // A fixed seed makes the same size give the same bytes in each run.
  uint32_t seed = 0x2545F491u;
  auto next_byte = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  // One literal must come before the copies, because a copy at distance one repeats the byte just
  // written. It is why the search insists on at least one literal and why the later loop starts at
  // 1.
  raw.push_back(next_byte());
  literal(w, raw.back());
  for (long i = 0; i < copies; ++i) {
    copy_three_at_distance_one(w);
    raw.insert(raw.end(), 3, raw.back());
  }
  for (long i = 1; i < literals; ++i) {
    raw.push_back(next_byte());
    literal(w, raw.back());
  }
  Stream s = finish(w, std::move(raw));
  if (s.packed.size() != packed_size) throw std::logic_error("stream_of_size missed its size");
  return s;
}

// ---- Archives ---------------------------------------------------------------------------------

EntryPlan entry(const std::string& name, const ReferenceStream& vector) {
  EntryPlan e;
  e.name = name;
  e.packed = vector.packed;
  return e;
}

EntryPlan entry(const std::string& name, const Stream& stream) {
  EntryPlan e;
  e.name = name;
  e.packed = stream.packed;
  return e;
}

namespace {

EntryPlan with_checks(EntryPlan e, const Bytes& raw, uint16_t permission_bits) {
  e.reserved1 = permission_bits;
  // The checksum covers the unpacked bytes, so raw must be what e.packed decodes to; nothing here
  // checks that.
  e.reserved2 = crc32_update(kCrc32Start, raw.data(), raw.size());
  return e;
}

}  // namespace

EntryPlan marked_entry(const std::string& name, const ReferenceStream& vector,
                       uint16_t permission_bits) {
  return with_checks(entry(name, vector), vector.raw, permission_bits);
}

EntryPlan marked_entry(const std::string& name, const Stream& stream, uint16_t permission_bits) {
  return with_checks(entry(name, stream), stream.raw, permission_bits);
}

ArchivePlan archive(std::vector<EntryPlan> entries, uint32_t stored_options,
                    std::string volume_label) {
  ArchivePlan plan;
  plan.entries = std::move(entries);
  plan.stored_options = stored_options;
  plan.volume_label = std::move(volume_label);
  return plan;
}

ArchivePlan marked_archive(std::vector<EntryPlan> entries, uint32_t stored_options,
                           std::string volume_label) {
  ArchivePlan plan = archive(std::move(entries), stored_options, std::move(volume_label));
  // Only the trailer is marked. Entries built with entry() keep their default reserved fields, so
  // a consistent marked archive needs marked_entry().
  plan.trailer_reserved1 = kTrailerMarkerWq4zip;
  return plan;
}

Carrier build_carrier(const ArchivePlan& plan) {
  Carrier c;
  if (plan.with_image) c.bytes = stub_image();
  c.bytes.insert(c.bytes.end(), plan.image_padding, 0xEE);
  // Taken after the padding and set even when no block is written, in which case it equals the
  // header's offset.
  c.block = c.bytes.size();
  if (plan.block_records) {
    uint8_t header[kBlockHeaderSize];
    encode_block_header(static_cast<uint32_t>(kBlockHeaderSize + plan.block_records->size()),
                        header);
    c.bytes.insert(c.bytes.end(), std::begin(header), std::end(header));
    c.bytes.insert(c.bytes.end(), plan.block_records->begin(), plan.block_records->end());
  }
  c.header = c.bytes.size();

  Bytes body;
  Bytes magic(plan.magic.begin(), plan.magic.end());
  // Fits the magic to its fixed width: a shorter one is filled with zeros, a longer one cut.
  magic.resize(kHeaderMagicSize, 0);
  body.insert(body.end(), magic.begin(), magic.end());
  body.push_back(plan.version_major);
  body.push_back(plan.version_minor);

  // The body is gathered apart from c.bytes so that it can be cut later; its offsets in the file
  // are therefore c.header plus the body's size so far.
  for (const EntryPlan& e : plan.entries) {
    EntryLayout where;
    where.header = c.header + body.size();
    Bytes name(e.name.begin(), e.name.end());
    if (e.name_nul) name.push_back(0);
    EntryHeader h;
    h.reserved1 = e.reserved1;
    // A size set in the plan changes only what the header claims. The bytes written, and the
    // offsets kept in the layout, follow the real data.
    h.packed_size = e.packed_size.value_or(static_cast<uint32_t>(e.packed.size()));
    h.reserved2 = e.reserved2;
    h.file_date = e.file_date;
    h.file_time = e.file_time;
    // The default length counts the NUL when one is written: \B/F.TXT has 8 characters and is
    // stored as 9.
    h.name_length = e.name_length.value_or(static_cast<uint16_t>(name.size()));
    uint8_t header[kEntryHeaderSize];
    encode_entry_header(h, header);
    body.insert(body.end(), std::begin(header), std::end(header));
    where.name = c.header + body.size();
    body.insert(body.end(), name.begin(), name.end());
    where.packed = c.header + body.size();
    body.insert(body.end(), e.packed.begin(), e.packed.end());
    where.end = c.header + body.size();
    c.entries.push_back(where);
  }
  // Can only shorten the body. The recorded entry offsets are those from before the cut and may
  // point past what is left, while the trailer's offset below is taken after it.
  if (plan.cut_body_at && *plan.cut_body_at < body.size()) body.resize(*plan.cut_body_at);
  c.bytes.insert(c.bytes.end(), body.begin(), body.end());

  c.trailer = c.bytes.size();
  // Worked out before the trailer and the appended bytes are written, because the default
  // reserved2 depends on the final length: with two entries and no block it is that length plus
  // 32.
  const size_t file_length = c.trailer + kTrailerSize + plan.appended.size();
  ArchiveTrailer t = {};
  t.reserved1 = plan.trailer_reserved1;
  t.stored_options = plan.stored_options;
  t.entry_count = plan.entry_count.value_or(static_cast<uint32_t>(plan.entries.size()));
  t.archive_offset = plan.archive_offset.value_or(static_cast<uint32_t>(c.header));
  t.reserved2 = plan.trailer_reserved2.value_or(
      plan.block_records ? static_cast<uint32_t>(c.block)
                         : static_cast<uint32_t>(file_length + 16 * plan.entries.size()));
  // The trailer was zeroed above, so a short label is followed by NULs; one that fills the field
  // has none, and a longer one is cut.
  std::copy_n(plan.volume_label.begin(), std::min(plan.volume_label.size(), kTrailerLabelSize),
              t.volume_label);
  uint8_t trailer[kTrailerSize];
  encode_trailer(t, trailer);
  c.bytes.insert(c.bytes.end(), std::begin(trailer), std::end(trailer));
  c.bytes.insert(c.bytes.end(), plan.appended.begin(), plan.appended.end());
  return c;
}

}  // namespace wq_test
