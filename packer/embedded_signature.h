// The signature a self-extracting file carries in its extension block: found, made, checked.
//
// Format notes:
// - The signature record's payload (archive/extension_block.h) holds the algorithm, the key id,
//   the Ed25519 signature, the global signature over the signature and the trusted comment, and
//   the trusted comment itself, NUL-padded (so at most kSignatureCommentSize - 1 bytes of text).
//   wq4zip writes "ED", the signature of the BLAKE2b-512 hash of the whole file with the payload
//   taken as zeros; "Ed" (the file's bytes signed themselves, the payload as zeros) is read too.
// - The block's checksum record passes over the signature's payload, and the signature covers the
//   checksum: the checksum is filled in first, the signature last.
#pragma once

#include <cstdint>
#include <string>

#include "packer/byte_source.h"
#include "packer/minisign_files.h"
#include "packer/signing.h"

namespace packer {

enum class SignatureRecordResult {
  kFound,
  kNoBlock,       // no extension block: an unmarked file, or one made before the block
  kNoRecord,      // a block without a signature record
  kDamagedBlock,  // the trailer places a block that is not there, or its records do not fit
  kBadRecord,     // a signature record of the wrong length, or a second one
  kUnreadable,    // the file could not be read, or is shorter than a trailer
};
const char* describe(SignatureRecordResult result);

// Where the signature record's payload lies in the file.
struct SignatureRecordPlace {
  uint64_t payload_offset = 0;
  uint32_t payload_length = 0;
};

[[nodiscard]] SignatureRecordResult find_signature_record(const ByteSource& source,
                                                          SignatureRecordPlace* place);

// The payload of a signature record for a signature, and the signature read back from one
// (false when its algorithm is unknown, or its comment does not end in its field followed by
// zeros only: no byte of the payload may go unchecked).
void encode_signature_payload(const minisign::Signature& signature, uint8_t* payload);
[[nodiscard]] bool decode_signature_payload(const uint8_t* payload, minisign::Signature* signature);

// The trusted comment for a file signed now (signing::signing_time), named by the last component
// of path.
std::string trusted_comment_now(const std::string& path);

// Signs the file at path in place: its signature record (which must be there) is filled in with
// the signature of the file as it is, its payload taken as zeros. The trusted comment is cut to
// what the record holds. The file is fsynced; false with *error set.
[[nodiscard]] bool fill_signature_record(const std::string& path, const minisign::SecretKey& key,
                                         const std::string& trusted_comment, std::string* error);

// Signs a self-extracting file made by wq4zip, replacing it (temporary file and rename, its mode
// kept): a signature record already there is filled in anew; otherwise the file is laid out
// again with the record added to its extension block (a block made when there is none), the
// trailer's offsets moved and the block's checksum record, when there is one, computed anew.
// A file without the wq4zip marker is refused: marking it would change what its entries mean.
// The trusted comment names the file as `name` (the path the file will have).
[[nodiscard]] bool sign_self_extractor(const std::string& path, const std::string& name,
                                       const minisign::SecretKey& key, std::string* error);

}  // namespace packer
