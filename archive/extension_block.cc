/*
 * Finds, reads and writes the extension block, and judges the names and link targets stored in it.
 * A reader goes from block_place to is_block_header, then steps through the records and hands a
 * payload to the decoder for its type; a writer appends records with the encoders, which share
 * begin_record. Stored lengths are compared with the room left before the bytes they describe are
 * read. Decoded link and directory records point into the caller's buffer, which must outlive
 * them.
 */
#include "archive/extension_block.h"

#include <cstring>

#include "archive/entry_rules.h"
#include "archive/wq4zip_fields.h"
#include "platform/letter_case.h"

namespace {

// A NUL-ended text of `length` bytes (NUL included) with no NUL before its last byte.
bool is_ended_text(const char* text, size_t length) {
  // A length of 1 is a lone NUL, an empty text, and is refused.
  if (length < 2 || length > kStoredNameSize) return false;
  if (text[length - 1] != '\0') return false;
  return std::memchr(text, '\0', length - 1) == nullptr;
}

// Writes the record header and reserves the payload; nullptr when it does not fit.
uint8_t* begin_record(uint16_t type, size_t payload, uint8_t* out, size_t capacity) {
  // The payload is compared with capacity before the subtraction, which could otherwise wrap. With
  // a capacity of 20 the largest payload is 14.
  if (payload > UINT32_MAX || payload > capacity || capacity - payload < kRecordHeaderSize)
    return nullptr;
  uint8_t header[kRecordHeaderSize];
  encode_record_header(RecordHeader{type, static_cast<uint32_t>(payload)}, header);
  std::memcpy(out, header, kRecordHeaderSize);
  return out + kRecordHeaderSize;
}

}  // namespace

BlockPlace block_place(const ArchiveTrailer& trailer) {
  BlockPlace place = {false, 0, 0};
  if (!carries_wq4zip_marker(trailer)) return place;
  // The first test keeps the subtraction from wrapping. With archive_offset 1008, a reserved2 of
  // 1000 gives a block of 8 bytes, a bare header; 1001 leaves 7 and counts as no block.
  if (trailer.reserved2 > trailer.archive_offset ||
      trailer.archive_offset - trailer.reserved2 < kBlockHeaderSize) {
    return place;
  }
  place.present = true;
  place.offset = trailer.reserved2;
  place.length = trailer.archive_offset - trailer.reserved2;
  return place;
}

bool is_block_header(const uint8_t (&bytes)[kBlockHeaderSize], const BlockPlace& place) {
  return place.present &&
         std::memcmp(bytes + kBlockMagicOffset, kBlockMagic, kBlockMagicSize) == 0 &&
         get_le32(bytes + kBlockLengthOffset) == place.length;
}

void encode_block_header(uint32_t length, uint8_t (&bytes)[kBlockHeaderSize]) {
  std::memcpy(bytes + kBlockMagicOffset, kBlockMagic, kBlockMagicSize);
  put_le32(bytes + kBlockLengthOffset, length);
}

RecordHeader decode_record_header(const uint8_t (&bytes)[kRecordHeaderSize]) {
  return RecordHeader{get_le16(bytes + kRecordTypeOffset), get_le32(bytes + kRecordLengthOffset)};
}

void encode_record_header(const RecordHeader& header, uint8_t (&bytes)[kRecordHeaderSize]) {
  put_le16(bytes + kRecordTypeOffset, header.type);
  put_le32(bytes + kRecordLengthOffset, header.length);
}

const char* describe(BlockFault fault) {
  switch (fault) {
    case BlockFault::kNone:
      return "no fault";
    case BlockFault::kPastEnd:
      return "a record reaches past the block's end";
    case BlockFault::kBadLength:
      return "a record's length does not match its fields";
    case BlockFault::kBadName:
      return "a name or link target is empty, too long or not NUL-ended";
    case BlockFault::kNoBlock:
      return "no extension block where the trailer places it";
  }
  return "unknown fault";
}

bool record_fits(uint32_t at, uint32_t length, uint32_t block_length) {
  // Subtracting from block_length, rather than adding to at, keeps a huge stored length from
  // wrapping round and seeming to fit. In a 20-byte block a record at 8 has 12 bytes left, so its
  // payload may be up to 6.
  if (at > block_length || block_length - at < kRecordHeaderSize) return false;
  return length <= block_length - at - kRecordHeaderSize;
}

BlockFault decode_link_record(const uint8_t* payload, uint32_t length, LinkRecord* link) {
  if (length < 2) return BlockFault::kBadLength;
  const uint16_t name_length = get_le16(payload + kLinkNameLengthOffset);
  // The target's length field lies after the name, so the payload must be shown to reach that far
  // before the field is read.
  if (length < 2u + name_length + 2u) return BlockFault::kBadLength;
  const uint8_t* target_field = payload + 2 + name_length;
  const uint16_t target_length = get_le16(target_field);
  // Equality also refuses spare bytes at the end: a 5-byte name and a 4-byte target need a length
  // of exactly 13.
  if (length != 2u + name_length + 2u + target_length) return BlockFault::kBadLength;
  link->name = reinterpret_cast<const char*>(payload + 2);
  link->name_length = name_length;
  link->target = reinterpret_cast<const char*>(target_field + 2);
  link->target_length = target_length;
  // The link's fields are already filled in here, so after kBadName its texts may lack a NUL and
  // must not be used as strings.
  if (!is_ended_text(link->name, name_length) || target_length > kLinkTargetSize ||
      !is_ended_text(link->target, target_length)) {
    return BlockFault::kBadName;
  }
  return BlockFault::kNone;
}

BlockFault decode_directory_record(const uint8_t* payload, uint32_t length,
                                   DirectoryRecord* directory) {
  if (length < kDirectoryNameOffset) return BlockFault::kBadLength;
  const uint16_t name_length = get_le16(payload + kDirectoryNameLengthOffset);
  if (length != kDirectoryNameOffset + name_length) return BlockFault::kBadLength;
  // Bits above the mask are dropped without a fault, as they are when encoding.
  directory->permission_bits =
      static_cast<uint16_t>(get_le16(payload + kDirectoryBitsOffset) & kEntryPermissionBitsMask);
  directory->name = reinterpret_cast<const char*>(payload + kDirectoryNameOffset);
  directory->name_length = name_length;
  if (!is_ended_text(directory->name, name_length)) return BlockFault::kBadName;
  return BlockFault::kNone;
}

// For -3600 the stored word is 0xFFFFF1F0; its complement is 3599, and -3599 - 1 gives -3600.
// Subtracting the 1 last lets the lowest value, -2147483648, come out without overflow.
int32_t decode_utc_offset(const uint8_t (&payload)[kUtcOffsetPayload]) {
  const uint32_t raw = get_le32(payload);
  // Two's complement without an implementation-defined conversion.
  return raw <= 0x7FFFFFFFu ? static_cast<int32_t>(raw) : -static_cast<int32_t>(~raw) - 1;
}

size_t encode_link_record(const char* name, size_t name_characters, const char* target,
                          size_t target_characters, uint8_t* out, size_t capacity) {
  if (name_characters == 0 || name_characters >= kStoredNameSize || target_characters == 0 ||
      target_characters >= kLinkTargetSize) {
    return 0;
  }
  // Each + 1 is the NUL that the character counts leave out. A 4-character name and a 3-character
  // target make a payload of 13 and a returned length of 19.
  const size_t payload = 2 + name_characters + 1 + 2 + target_characters + 1;
  uint8_t* p = begin_record(kRecordSymbolicLink, payload, out, capacity);
  if (p == nullptr) return 0;
  put_le16(p, static_cast<uint16_t>(name_characters + 1));
  std::memcpy(p + 2, name, name_characters);
  p[2 + name_characters] = 0;
  uint8_t* t = p + 2 + name_characters + 1;
  put_le16(t, static_cast<uint16_t>(target_characters + 1));
  std::memcpy(t + 2, target, target_characters);
  t[2 + target_characters] = 0;
  return kRecordHeaderSize + payload;
}

size_t encode_directory_record(const char* name, size_t name_characters, uint16_t permission_bits,
                               uint8_t* out, size_t capacity) {
  // The limit is 255 characters because the NUL takes the 256th byte. The name must hold no NUL of
  // its own, or decode_directory_record answers kBadName.
  if (name_characters == 0 || name_characters >= kStoredNameSize) return 0;
  const size_t payload = kDirectoryNameOffset + name_characters + 1;
  uint8_t* p = begin_record(kRecordEmptyDirectory, payload, out, capacity);
  if (p == nullptr) return 0;
  put_le16(p + kDirectoryBitsOffset,
           static_cast<uint16_t>(permission_bits & kEntryPermissionBitsMask));
  put_le16(p + kDirectoryNameLengthOffset, static_cast<uint16_t>(name_characters + 1));
  std::memcpy(p + kDirectoryNameOffset, name, name_characters);
  p[kDirectoryNameOffset + name_characters] = 0;
  return kRecordHeaderSize + payload;
}

size_t encode_utc_offset_record(int32_t seconds_east, uint8_t* out, size_t capacity) {
  uint8_t* p = begin_record(kRecordUtcOffset, kUtcOffsetPayload, out, capacity);
  if (p == nullptr) return 0;
  put_le32(p, static_cast<uint32_t>(seconds_east));
  return kRecordHeaderSize + kUtcOffsetPayload;
}

size_t encode_zero_record(uint16_t type, uint32_t length, uint8_t* out, size_t capacity) {
  uint8_t* p = begin_record(type, length, out, capacity);
  if (p == nullptr) return 0;
  std::memset(p, 0, length);
  return kRecordHeaderSize + length;
}

size_t encode_text_record(uint16_t type, const char* text, size_t length, uint8_t* out,
                          size_t capacity) {
  // Setup commands have limits of their own; other types may carry an empty text. No NUL is added,
  // so the record's length alone marks the end.
  if (type == kRecordSetupCommand && (length == 0 || length > kMaxSetupCommand)) return 0;
  uint8_t* p = begin_record(type, length, out, capacity);
  if (p == nullptr) return 0;
  std::memcpy(p, text, length);
  return kRecordHeaderSize + length;
}

// For "\base/a\b\f.txt" the relative part has three components, giving 2; the whole name has four,
// giving 3. A run of separators counts as one.
uint32_t stored_name_depth(const char* name, bool whole_name) {
  const char* from = name;
  if (!whole_name) {
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) from = slash + 1;
  }
  bool in_component = false;
  uint32_t components = 0;
  for (const char* p = from; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++components;
    }
  }
  // An empty part has no components, and subtracting 1 from 0 would wrap to a huge depth.
  return components > 0 ? components - 1 : 0;
}

namespace {

// The part of a stored name that is restored beneath the target: all of it at absolute paths,
// else what follows the '/' between base and relative part.
const char* restored_part(const char* name, bool whole_name) {
  if (whole_name) return name;
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? name : slash + 1;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool lies_beneath_link(const char* name, const char* link_name, bool whole_name) {
  const char* p = restored_part(name, whole_name);
  const char* q = restored_part(link_name, whole_name);
  bool compared = false;  // at least one of the link's components matched
  for (;;) {
    while (is_separator(*p)) ++p;
    while (is_separator(*q)) ++q;
    // The link's components are used up, so the name lies beneath it if anything is left. For a
    // link "\b/lib", "\b/LIB\x" is beneath and "\b/lib" itself is not. A link without components
    // matches nothing, because compared is still false.
    if (*q == '\0') return compared && *p != '\0';
    while (*p != '\0' && *q != '\0' && !is_separator(*p) && !is_separator(*q)) {
      if (fold_letter(*p) != fold_letter(*q)) return false;
      ++p;
      ++q;
    }
    const bool p_ends = *p == '\0' || is_separator(*p);
    const bool q_ends = *q == '\0' || is_separator(*q);
    // One component ended before the other, as with "library" against "lib": a shared prefix is
    // not a shared directory.
    if (!p_ends || !q_ends) return false;
    compared = true;
  }
}

bool link_target_stays_beneath(const char* target, uint32_t depth) {
  if (target[0] == '/') return false;
  // Counts the levels below the root while the text is walked. From depth 1, "../x" is accepted;
  // "../../x" fails at its second "..", where level is 0; "x/../y" fails because ".." follows a
  // name.
  uint32_t level = depth;
  bool named = false;  // a component other than "." or ".." came before
  const char* p = target;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    const size_t length = static_cast<size_t>(end - p);
    if (length == 2 && p[0] == '.' && p[1] == '.') {
      // After a name, ".." leaves whatever that name turned out to be: a link to a directory
      // nearer the root climbs further than the text says.
      if (level == 0 || named) return false;
      --level;
    } else if (length > 0 && !(length == 1 && p[0] == '.')) {
      named = true;
      ++level;
    }
    // Steps over the '/', or stays on the NUL so that the loop ends.
    p = *end == '/' ? end + 1 : end;
  }
  return true;
}

bool checksum_skips_payload(uint16_t type) {
  return type == kRecordChecksum || type == kRecordSignature;
}

BlockFault next_record(const uint8_t* block, uint32_t length, uint32_t* at, RecordHeader* header,
                       const uint8_t** payload) {
  // The end gives kNone too, with header and payload left unset, so callers must compare *at with
  // length before each call, as checksum_block does.
  if (*at == length) return BlockFault::kNone;
  // A payload of 0 asks whether the 6 header bytes can be read at all; the stored length is
  // unknown until then.
  if (!record_fits(*at, 0, length)) return BlockFault::kPastEnd;
  uint8_t bytes[kRecordHeaderSize];
  std::memcpy(bytes, block + *at, kRecordHeaderSize);
  *header = decode_record_header(bytes);
  // Now the real length is tested. Once it fits, the new *at is at most length and cannot
  // overflow; on a fault *at stays at the bad record.
  if (!record_fits(*at, header->length, length)) return BlockFault::kPastEnd;
  *payload = block + *at + kRecordHeaderSize;
  *at += static_cast<uint32_t>(kRecordHeaderSize) + header->length;
  return BlockFault::kNone;
}

uint32_t crc32_zeros(uint32_t crc, uint32_t count) {
  static const uint8_t kZeros[256] = {};
  while (count > 0) {
    // Feeds the zeros in pieces of up to 256 bytes, so a large count needs no buffer of its size:
    // 600 goes in as 256, 256 and 88.
    const uint32_t piece = count < sizeof kZeros ? count : static_cast<uint32_t>(sizeof kZeros);
    crc = crc32_update(crc, kZeros, piece);
    count -= piece;
  }
  return crc;
}

// The trailer must already be in crc, since order matters to a CRC. The result is written only on
// success, so a fault leaves the caller's value as it was.
BlockFault checksum_block(uint32_t crc, const uint8_t* block, uint32_t length, uint32_t* result) {
  if (length < kBlockHeaderSize) return BlockFault::kNoBlock;
  crc = crc32_update(crc, block, kBlockHeaderSize);
  uint32_t at = kBlockHeaderSize;
  while (at < length) {
    const uint32_t begin = at;
    RecordHeader header;
    const uint8_t* payload = nullptr;
    BlockFault fault = next_record(block, length, &at, &header, &payload);
    if (fault != BlockFault::kNone) return fault;
    // Record headers count even when their payload is skipped, so the type and length of a
    // checksum or signature record are still covered.
    crc = crc32_update(crc, block + begin, kRecordHeaderSize);
    // Zeros stand in for payloads that are filled in afterwards. The checksum thus does not depend
    // on itself, and adding a signature later leaves it unchanged.
    crc = checksum_skips_payload(header.type) ? crc32_zeros(crc, header.length)
                                              : crc32_update(crc, payload, header.length);
  }
  *result = crc;
  return BlockFault::kNone;
}
