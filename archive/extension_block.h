// The wq4zip extension block: what a file made by wq4zip stores beyond the archive's own fields
// (symbolic links, empty directories, the time zone of its dates, unpacked sizes, a checksum of
// the records, a setup command, a signature), as bytes shared by the stub and the archiving tool.
//
// Format notes (the archive's layout is in archive_layout.h):
// - The block lies between the stub's image and the ArchiveHeader, where the reader never looks:
//   the trailer's archive_offset already passes over it. It ends exactly where the header
//   begins.
// - It is present only in a marked trailer (carries_wq4zip_marker) whose reserved2 is the
//   block's offset from the file's first byte. Files made before the block existed hold the
//   file's length plus 16 per entry there, which is always beyond archive_offset, so a block is
//   taken to be there only when reserved2 + kBlockHeaderSize <= archive_offset, the magic stands
//   at reserved2 and the block's stored length is archive_offset - reserved2.
// - Block header, 8 bytes: the magic "WQ4X" (4 bytes), then the block's length (u32, the header
//   included). Records follow back to back up to the block's end.
// - A record: type (u16), payload length (u32), payload. A reader passes over the types it does
//   not know by their length. A record reaching past the block's end is damage.
// - All integers are little-endian and unsigned unless said otherwise; every field is read
//   through the named offsets below, never by casting bytes to a struct.
// - Names in records have the form of an entry's stored name (a NUL-ended path with one forward
//   slash between base and relative part) and obey the same rules (entry_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_layout.h"
#include "archive/little_endian.h"

// Block header.
inline constexpr size_t kBlockHeaderSize = 8;
inline constexpr size_t kBlockMagicOffset = 0;  // 4 bytes
inline constexpr size_t kBlockMagicSize = 4;
inline constexpr size_t kBlockLengthOffset = 4;  // u32, the header included
inline constexpr uint8_t kBlockMagic[kBlockMagicSize] = {'W', 'Q', '4', 'X'};

// Record header.
inline constexpr size_t kRecordHeaderSize = 6;
inline constexpr size_t kRecordTypeOffset = 0;    // u16
inline constexpr size_t kRecordLengthOffset = 2;  // u32, the payload's length

// Record types. Numbers are never reused; a reader passes over the ones it does not know.
enum RecordType : uint16_t {
  // A symbolic link: u16 name_length, the link's stored name (NUL included), u16 target_length,
  // the target as the host's link text (NUL included). The target is stored as the link holds
  // it; the stub decides what it accepts.
  kRecordSymbolicLink = 1,
  // An empty directory: u16 permission bits (rwxrwxrwx, nothing above), u16 name_length, the
  // directory's stored name (NUL included).
  kRecordEmptyDirectory = 2,
  // The offset from UTC of every stored date and time: a signed 32-bit number of seconds east of
  // UTC (the stored words are the UTC instant plus this offset).
  kRecordUtcOffset = 3,
  // Each entry's unpacked size: one u64 per entry, in entry order.
  kRecordUnpackedSizes = 4,
  // The checksum: one u32 CRC-32 over the trailer (its 44 bytes as stored) followed by the whole
  // block with the payloads of the checksum and signature records taken as zeros; then one u32
  // per entry, in entry order: the CRC-32 of its 16-byte header followed by its stored name.
  kRecordChecksum = 5,
  // A setup command to run after a whole restore: the command's text, no NUL.
  kRecordSetupCommand = 6,
  // A signature over every byte of the file, with this record's payload taken as zeros; its
  // payload is laid out below (kSignature...).
  kRecordSignature = 7,
  // Room reserved and not used: its payload is zeros and means nothing.
  kRecordPadding = 8,
};

// Link and directory payloads.
inline constexpr size_t kLinkNameLengthOffset = 0;       // u16, then the name
inline constexpr size_t kDirectoryBitsOffset = 0;        // u16
inline constexpr size_t kDirectoryNameLengthOffset = 2;  // u16, then the name
inline constexpr size_t kDirectoryNameOffset = 4;
// A link's target holds at most 255 characters and its NUL, as a stored name does.
inline constexpr size_t kLinkTargetSize = 256;
inline constexpr size_t kMaxLinkPayload = 2 + kStoredNameSize + 2 + kLinkTargetSize;

inline constexpr size_t kUtcOffsetPayload = 4;
inline constexpr size_t kUnpackedSizeWidth = 8;
inline constexpr size_t kChecksumWidth = 4;  // the first for the trailer and block, then entries

// A setup command holds at most this many bytes.
inline constexpr size_t kMaxSetupCommand = 4096;

// Signature payload, 394 bytes: the fields of a minisign signature file, so that a detached
// signature can be written from it and one read into it.
inline constexpr size_t kSignatureAlgorithmOffset = 0;  // 2 bytes as in minisign: "ED" or "Ed"
inline constexpr size_t kSignatureKeyIdOffset = 2;      // 8 bytes, the key pair's number
inline constexpr size_t kSignatureOffset = 10;          // 64 bytes, Ed25519
inline constexpr size_t kSignatureGlobalOffset = 74;    // 64 bytes, over signature and comment
inline constexpr size_t kSignatureCommentOffset = 138;  // 256 bytes, trusted comment, NUL-padded
inline constexpr size_t kSignatureCommentSize = 256;
inline constexpr size_t kSignaturePayload = 394;

// Where a block lies, judged from the trailer alone: present when the trailer is marked and its
// reserved2 leaves room for a block header before archive_offset.
struct BlockPlace {
  bool present;
  uint32_t offset;  // of the block header from the file's first byte
  uint32_t length;  // archive_offset - offset
};
[[nodiscard]] BlockPlace block_place(const ArchiveTrailer& trailer);

// Whether the 8 bytes at the block's place are a block header that fits it: the magic and a
// stored length equal to place.length.
[[nodiscard]] bool is_block_header(const uint8_t (&bytes)[kBlockHeaderSize],
                                   const BlockPlace& place);
void encode_block_header(uint32_t length, uint8_t (&bytes)[kBlockHeaderSize]);

struct RecordHeader {
  uint16_t type;
  uint32_t length;  // of the payload
};
[[nodiscard]] RecordHeader decode_record_header(const uint8_t (&bytes)[kRecordHeaderSize]);
void encode_record_header(const RecordHeader& header, uint8_t (&bytes)[kRecordHeaderSize]);

// Why a record's payload cannot be what its type says.
enum class BlockFault : uint8_t {
  kNone,
  kPastEnd,    // a record reaches past the block's end
  kBadLength,  // a payload's length does not match its fields
  kBadName,    // a name or target that is empty, too long, not NUL-ended or holds a NUL
  kNoBlock,    // the bytes at the block's place are not a block header that fits it
};
[[nodiscard]] const char* describe(BlockFault fault);

// Whether a record of `length` payload bytes whose header begins `at` bytes into a block of
// `block_length` bytes lies within it.
[[nodiscard]] bool record_fits(uint32_t at, uint32_t length, uint32_t block_length);

// A link or directory record's fields, pointing into its payload.
struct LinkRecord {
  const char* name;        // NUL-ended
  uint16_t name_length;    // NUL included
  const char* target;      // NUL-ended
  uint16_t target_length;  // NUL included
};
struct DirectoryRecord {
  uint16_t permission_bits;  // within kEntryPermissionBitsMask
  const char* name;
  uint16_t name_length;
};
[[nodiscard]] BlockFault decode_link_record(const uint8_t* payload, uint32_t length,
                                            LinkRecord* link);
[[nodiscard]] BlockFault decode_directory_record(const uint8_t* payload, uint32_t length,
                                                 DirectoryRecord* directory);
// Signed seconds east of UTC.
[[nodiscard]] int32_t decode_utc_offset(const uint8_t (&payload)[kUtcOffsetPayload]);

// Encoders: each writes a whole record (header and payload) into out and returns its length, or
// 0 when it does not fit `capacity` or a field is out of range (a name or target of 0 or more
// than 255 characters, a command above kMaxSetupCommand).
[[nodiscard]] size_t encode_link_record(const char* name, size_t name_characters,
                                        const char* target, size_t target_characters, uint8_t* out,
                                        size_t capacity);
[[nodiscard]] size_t encode_directory_record(const char* name, size_t name_characters,
                                             uint16_t permission_bits, uint8_t* out,
                                             size_t capacity);
[[nodiscard]] size_t encode_utc_offset_record(int32_t seconds_east, uint8_t* out, size_t capacity);
// A record of the given type whose payload is `length` zero bytes (checksum, unpacked sizes,
// signature and padding records are laid out so and filled in afterwards).
[[nodiscard]] size_t encode_zero_record(uint16_t type, uint32_t length, uint8_t* out,
                                        size_t capacity);
[[nodiscard]] size_t encode_text_record(uint16_t type, const char* text, size_t length,
                                        uint8_t* out, size_t capacity);

// How many directories below the directory it is restored into a stored name's file lies: the
// components before the last of its relative part (the part after the '/'), or of the whole name
// when it is restored at its absolute path. Backslashes and forward slashes both separate.
[[nodiscard]] uint32_t stored_name_depth(const char* name, bool whole_name);
// Whether a link's text, read from a directory `depth` levels below a root, leads only to places
// beneath that root: it is not absolute, no ".." component climbs above the root on the way, and
// no ".." follows a name (which may itself be a link to somewhere nearer the root). Components are
// separated by '/'; "." and empty ones stay where they are.
[[nodiscard]] bool link_target_stays_beneath(const char* target, uint32_t depth);

// Whether a stored name's path, as restored, lies below the path of the stored link link_name:
// the link's components (of the relative parts, or of the whole names when restored at their
// absolute paths) begin the name's, compared with a to z folded, and the name has more. The stub
// makes a link only in a directory reached through real directories (never through a link it
// made before), so it refuses such a name's link with message 11.
[[nodiscard]] bool lies_beneath_link(const char* name, const char* link_name, bool whole_name);

// Whether a record type's payload is taken as zeros by the block's checksum.
[[nodiscard]] bool checksum_skips_payload(uint16_t type);

// Walking a whole block held in memory (the archiving tool's reader): the record whose header
// begins *at bytes into the block, which moves *at to the next one. kNone with *at equal to
// length at the end; kPastEnd for a record that does not fit.
[[nodiscard]] BlockFault next_record(const uint8_t* block, uint32_t length, uint32_t* at,
                                     RecordHeader* header, const uint8_t** payload);
// The block part of the first checksum: crc (of the trailer so far) fed with the whole block, the
// payloads of the records that checksum_skips_payload names taken as zeros. Fails like
// next_record on a block whose records do not fit it.
[[nodiscard]] BlockFault checksum_block(uint32_t crc, const uint8_t* block, uint32_t length,
                                        uint32_t* result);
// Feeds crc with `count` zero bytes.
[[nodiscard]] uint32_t crc32_zeros(uint32_t crc, uint32_t count);
