/*
 * Puts a minisign signature inside the self-extracting file it signs, as a fixed-size record in
 * the extension block. sign_self_extractor works on a replacement file: it copies the target whole
 * when a record exists, or has lay_out_with_record add a zeroed one, then fill_signature_record
 * hashes that file and writes the payload in place, and the commit comes last.
 * find_signature_record locates the record through the trailer at the file's end, for signing and
 * for the layout decision alike. The payload's position must be final before the hash is taken,
 * because adding a record moves the archive and changes the trailer.
 */
#include "packer/embedded_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "packer/printable_text.h"
#include "packer/replacement_file.h"
#include "packer/whole_writes.h"

namespace packer {

namespace {

// The two markers differ only in the case of the second letter, so they are compared byte for
// byte.
constexpr uint8_t kHashedAlgorithm[minisign::kAlgorithmSize] = {'E', 'D'};
constexpr uint8_t kBytesAlgorithm[minisign::kAlgorithmSize] = {'E', 'd'};
// Encoding and decoding copy whole minisign fields at these offsets. The asserts make each gap
// equal to its field's size, so no copy can run into the next field, and the comment ends exactly
// where the payload does.
static_assert(kSignatureKeyIdOffset - kSignatureAlgorithmOffset == minisign::kAlgorithmSize);
static_assert(kSignatureOffset - kSignatureKeyIdOffset == minisign::kKeyIdSize);
static_assert(kSignatureGlobalOffset - kSignatureOffset == minisign::kSignatureSize);
static_assert(kSignatureCommentOffset - kSignatureGlobalOffset == minisign::kSignatureSize);
static_assert(kSignaturePayload == kSignatureCommentOffset + kSignatureCommentSize);

}  // namespace

// The phrases are worded to follow "it has" in the signing errors, so a new result needs one that
// reads on from there.
const char* describe(SignatureRecordResult result) {
  switch (result) {
    case SignatureRecordResult::kFound:
      return "a signature record";
    case SignatureRecordResult::kNoBlock:
      return "no extension block";
    case SignatureRecordResult::kNoRecord:
      return "no signature in its extension block";
    case SignatureRecordResult::kDamagedBlock:
      return "a damaged extension block";
    case SignatureRecordResult::kBadRecord:
      return "a damaged signature record";
    case SignatureRecordResult::kUnreadable:
      return "no trailer that can be read";
  }
  return "?";
}

// The place is meaningful only with kFound: a second signature record gives kBadRecord after the
// first has already filled it in.
SignatureRecordResult find_signature_record(const ByteSource& source, SignatureRecordPlace* place) {
  const uint64_t size = source.size();
  uint8_t trailer_bytes[kTrailerSize];
  // The size is tested first because size - kTrailerSize is unsigned and would wrap for a shorter
  // file.
  if (size < kTrailerSize || !source.read_at(size - kTrailerSize, trailer_bytes, kTrailerSize)) {
    return SignatureRecordResult::kUnreadable;
  }
  const ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  const BlockPlace block = block_place(trailer);
  if (!block.present) return SignatureRecordResult::kNoBlock;
  // Widened to 64 bits so that the sum of two large 32-bit values cannot wrap and pass. The test
  // also bounds the buffer allocated next by the file's size.
  if (uint64_t{block.offset} + block.length > size - kTrailerSize) {
    return SignatureRecordResult::kDamagedBlock;
  }
  std::vector<uint8_t> bytes(block.length);
  if (!source.read_at(block.offset, bytes.data(), bytes.size())) {
    return SignatureRecordResult::kUnreadable;
  }
  uint8_t header[kBlockHeaderSize];
  std::memcpy(header, bytes.data(), kBlockHeaderSize);
  if (!is_block_header(header, block)) return SignatureRecordResult::kDamagedBlock;
  bool found = false;
  uint32_t at = kBlockHeaderSize;
  while (at < block.length) {
    // next_record moves at on to the following record, so this one's start is kept for the payload
    // offset. For a block at 1000 and a record 40 bytes into it, the payload begins at 1040 plus
    // the record header.
    const uint32_t record_at = at;
    RecordHeader record;
    const uint8_t* payload = nullptr;
    if (next_record(bytes.data(), block.length, &at, &record, &payload) != BlockFault::kNone) {
      return SignatureRecordResult::kDamagedBlock;
    }
    if (record.type != kRecordSignature) continue;
    // One signature only: a second could be told apart from the first by no reader.
    if (found || record.length != kSignaturePayload) return SignatureRecordResult::kBadRecord;
    // The walk goes on after a match, so that a duplicate or damage further along still makes the
    // result a failure.
    found = true;
    place->payload_offset = uint64_t{block.offset} + record_at + kRecordHeaderSize;
    place->payload_length = record.length;
  }
  return found ? SignatureRecordResult::kFound : SignatureRecordResult::kNoRecord;
}

void encode_signature_payload(const minisign::Signature& signature, uint8_t* payload) {
  // Clearing the payload first supplies the comment's terminator and its padding, both of which
  // decode_signature_payload requires, and removes what an earlier, longer comment left.
  std::memset(payload, 0, kSignaturePayload);
  std::memcpy(payload + kSignatureAlgorithmOffset, kHashedAlgorithm, minisign::kAlgorithmSize);
  std::memcpy(payload + kSignatureKeyIdOffset, signature.key_id, minisign::kKeyIdSize);
  std::memcpy(payload + kSignatureOffset, signature.signature, minisign::kSignatureSize);
  std::memcpy(payload + kSignatureGlobalOffset, signature.global_signature,
              minisign::kSignatureSize);
  // One byte is held back, so even the longest comment is followed by a zero.
  const size_t comment = std::min(signature.trusted_comment.size(), kSignatureCommentSize - 1);
  std::memcpy(payload + kSignatureCommentOffset, signature.trusted_comment.data(), comment);
}

// Use the signature only when this returns true: the padding is tested last, after the fields have
// been filled in.
bool decode_signature_payload(const uint8_t* payload, minisign::Signature* signature) {
  // wq4zip writes the hashed kind; the kind that signs the bytes themselves is read as well.
  const bool hashed = std::memcmp(payload + kSignatureAlgorithmOffset, kHashedAlgorithm,
                                  minisign::kAlgorithmSize) == 0;
  if (!hashed && std::memcmp(payload + kSignatureAlgorithmOffset, kBytesAlgorithm,
                             minisign::kAlgorithmSize) != 0) {
    return false;
  }
  const auto* comment = reinterpret_cast<const char*>(payload + kSignatureCommentOffset);
  const void* end = std::memchr(comment, '\0', kSignatureCommentSize);
  // A comment that fills its field without a zero has no end and is refused.
  if (end == nullptr) return false;
  signature->prehashed = hashed;
  std::memcpy(signature->key_id, payload + kSignatureKeyIdOffset, minisign::kKeyIdSize);
  std::memcpy(signature->signature, payload + kSignatureOffset, minisign::kSignatureSize);
  std::memcpy(signature->global_signature, payload + kSignatureGlobalOffset,
              minisign::kSignatureSize);
  signature->trusted_comment.assign(comment, static_cast<const char*>(end));
  // Padding after the comment holds zeros only, so that no byte of the record goes unsigned.
  const size_t used = signature->trusted_comment.size();
  // The range starts at the terminator itself: after the comment "abc", used is 3 and the bytes
  // from index 3 to the field's end must be zero.
  return sodium_is_zero(payload + kSignatureCommentOffset + used, kSignatureCommentSize - used) ==
         1;
}

// Needs a signature record already in the file and overwrites its payload in place; neither the
// file's length nor any other byte changes.
bool fill_signature_record(const std::string& path, const minisign::SecretKey& key,
                           const std::string& trusted_comment, std::string* error) {
  FileSource source;
  if (!source.open(path, error)) {
    *error = "cannot sign " + shown(path) + ": " + *error;
    return false;
  }
  SignatureRecordPlace place;
  SignatureRecordResult found = find_signature_record(source, &place);
  if (found != SignatureRecordResult::kFound) {
    *error = "cannot sign " + shown(path) + ": it has " + describe(found);
    return false;
  }
  uint8_t hash[minisign::kHashSize];
  // The payload's range goes along with the source because those bytes are replaced after the hash
  // is taken, by the signature made from it.
  if (!signing::hash_source(source, {place.payload_offset, place.payload_length}, hash)) {
    *error = "cannot read " + shown(path);
    return false;
  }
  minisign::Signature signature;
  // The comment is cut before signing, to the same length encode_signature_payload can store.
  // minisign's global signature covers the trusted comment, so signing a longer text than is
  // stored would make verification fail.
  signing::sign_hash(key, hash, trusted_comment.substr(0, kSignatureCommentSize - 1), &signature);
  uint8_t payload[kSignaturePayload];
  encode_signature_payload(signature, payload);
  // Opened without O_TRUNC, since everything around the payload has to stay.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && write_whole_at(fd, payload, sizeof payload, place.payload_offset) &&
            fsync(fd) == 0;
  // Taken before close, which may change errno, so that a failed open, write or sync is reported
  // with its own cause.
  const int error_number = errno;
  if (fd >= 0 && close(fd) != 0 && ok) ok = false;
  if (!ok)
    *error = "cannot write the signature into " + shown(path) + ": " + std::strerror(error_number);
  return ok;
}

namespace {

// Writes into the replacement the file laid out again with a zeroed signature record added to
// its block (made when there is none).
bool lay_out_with_record(const ByteSource& source, ReplacementFile* replacement,
                         std::string* error) {
  const uint64_t size = source.size();
  uint8_t trailer_bytes[kTrailerSize];
  if (size < kTrailerSize || !source.read_at(size - kTrailerSize, trailer_bytes, kTrailerSize)) {
    *error = "it has no trailer that can be read";
    return false;
  }
  ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  if (!carries_wq4zip_marker(trailer)) {
    *error = "it was not made by wq4zip; sign it with a detached signature (minisign -S)";
    return false;
  }
  // Besides catching a bad trailer, this keeps the length of the archive copy at the end from
  // wrapping below zero.
  if (trailer.archive_offset > size - kTrailerSize) {
    *error = "its trailer places the archive beyond the file's end";
    return false;
  }
  const BlockPlace place = block_place(trailer);
  // The block as it will be: the old one's records, then the signature record.
  std::vector<uint8_t> block(kBlockHeaderSize);
  // The new block starts where the old one did, or where the archive began when there was none;
  // the bytes before that point are copied unchanged.
  const uint32_t stub_end = place.present ? place.offset : trailer.archive_offset;
  if (place.present) {
    // The caller's find_signature_record has already checked this block's bounds and header and
    // walked its records. Without a block, the buffer stays a bare header to be filled in below.
    block.resize(place.length);
    if (!source.read_at(place.offset, block.data(), block.size())) {
      *error = "its extension block cannot be read";
      return false;
    }
  }
  const size_t old_length = block.size();
  block.resize(old_length + kRecordHeaderSize + kSignaturePayload);
  if (encode_zero_record(kRecordSignature, kSignaturePayload, block.data() + old_length,
                         block.size() - old_length) == 0) {
    *error = "no signature record could be laid out";
    return false;
  }
  const uint64_t new_offset = uint64_t{stub_end} + block.size();
  // Must come before the casts to 32 bits. The archive's new offset has to stay below 2147483648:
  // a stub ending at 2147483000 with a block of 648 bytes reaches exactly that and is refused.
  if (block.size() > UINT32_MAX || new_offset >= uint64_t{1} << 31) {
    *error = "the file would grow too large for its trailer's offsets";
    return false;
  }
  uint8_t header[kBlockHeaderSize];
  // The header carries the block's length, so it is written again once the signature record has
  // been added.
  encode_block_header(static_cast<uint32_t>(block.size()), header);
  std::memcpy(block.data(), header, kBlockHeaderSize);
  // Kept because the archive still has to be copied from its old position after the trailer has
  // been given the new one.
  const uint32_t old_archive_offset = trailer.archive_offset;
  trailer.archive_offset = static_cast<uint32_t>(new_offset);
  trailer.reserved2 = stub_end;
  // Encoded before the checksum is worked out, since the checksum starts with these bytes.
  encode_trailer(trailer, trailer_bytes);

  // The checksum record's first field covers the trailer and the block, both changed.
  const auto length = static_cast<uint32_t>(block.size());
  uint32_t at = kBlockHeaderSize;
  while (at < length) {
    RecordHeader record;
    const uint8_t* payload = nullptr;
    if (next_record(block.data(), length, &at, &record, &payload) != BlockFault::kNone) {
      *error = "its extension block is damaged";
      return false;
    }
    // A block without a checksum record passes through this loop with nothing to update.
    if (record.type != kRecordChecksum) continue;
    uint32_t crc = 0;
    // The length is tested first so that the four bytes written below stay inside the record's
    // payload. The sum runs over the new trailer and then the block, so both must be in their
    // final layout here.
    if (record.length < kChecksumWidth ||
        checksum_block(crc32_update(kCrc32Start, trailer_bytes, kTrailerSize), block.data(), length,
                       &crc) != BlockFault::kNone) {
      *error = "its checksum record is damaged";
      return false;
    }
    // The payload pointer is const but points into this block, so its distance from the start
    // gives the writable position.
    put_le32(block.data() + (payload - block.data()), crc);
  }
  // The order is stub, block, archive, trailer. With stub_end at 50000 and a block of 900 bytes,
  // the archive lands at 50900, the offset the trailer now holds.
  return replacement->copy_from_target(0, stub_end, error) &&
         replacement->append(block.data(), block.size(), error) &&
         replacement->copy_from_target(old_archive_offset, size - kTrailerSize - old_archive_offset,
                                       error) &&
         replacement->append(trailer_bytes, kTrailerSize, error);
}

}  // namespace

// Only the last path component goes into the comment: "/tmp/out/setup.bin" gives "setup.bin", and
// a path without a slash is used whole.
std::string trusted_comment_now(const std::string& path) {
  const size_t slash = path.rfind('/');
  return signing::trusted_comment_for(slash == std::string::npos ? path : path.substr(slash + 1),
                                      signing::signing_time());
}

// path is the file to sign, while name only feeds the trusted comment, so a file under a temporary
// name can be signed with its final one.
bool sign_self_extractor(const std::string& path, const std::string& name,
                         const minisign::SecretKey& key, std::string* error) {
  FileSource source;
  if (!source.open(path, error)) {
    *error = "cannot sign " + shown(path) + ": " + *error;
    return false;
  }
  SignatureRecordPlace place;
  const SignatureRecordResult found = find_signature_record(source, &place);
  // Having no block or no record is fine here, as one can be added; damaged or unreadable
  // structures are refused before a replacement is begun.
  if (found != SignatureRecordResult::kFound && found != SignatureRecordResult::kNoBlock &&
      found != SignatureRecordResult::kNoRecord) {
    *error = "cannot sign " + shown(path) + ": it has " + describe(found);
    return false;
  }
  ReplacementFile replacement;
  if (!replacement.begin(path, error)) return false;
  bool laid_out;
  // An existing record already has the right size and place, so the file is copied as it is and
  // the old signature is overwritten.
  if (found == SignatureRecordResult::kFound) {
    laid_out = replacement.copy_from_target(0, source.size(), error);
  } else {
    laid_out = lay_out_with_record(source, &replacement, error);
    // The layout's own messages do not say which file they are about, so the path is put in front
    // here.
    if (!laid_out) *error = "cannot sign " + shown(path) + ": " + *error;
  }
  // Each step runs only if the one before succeeded, so a failed layout or signing never reaches
  // the commit. The signing step opens the replacement again by its path, so the laid-out bytes
  // must be in the file by then.
  return laid_out &&
         fill_signature_record(replacement.path(), key, trusted_comment_now(name), error) &&
         replacement.commit(error);
}

}  // namespace packer
