// Signing and verifying files with Ed25519 keys held in minisign's formats.
//
// Format notes:
// - A signature made here signs the BLAKE2b-512 hash of the bytes ("ED"), as minisign does by
//   default; verifying also takes the older kind that signs the bytes themselves ("Ed").
// - The trusted comment written is "timestamp:SECONDS\tfile:NAME\thashed", the form minisign
//   writes, with every control character of NAME shown as '?' so that it stays one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "packer/byte_source.h"
#include "packer/minisign_files.h"

namespace packer::signing {

using minisign::kHashSize;
using minisign::PublicKey;
using minisign::SecretKey;
using minisign::Signature;

// A stretch of a file that is hashed as zeros: where its embedded signature lies.
struct ZeroRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// A fresh key pair with a random id; false when libsodium cannot be made ready.
[[nodiscard]] bool generate_key_pair(PublicKey* public_key, SecretKey* secret_key);

// The public key within a secret key.
PublicKey public_half(const SecretKey& secret_key);

// The time a signature made now records: SOURCE_DATE_EPOCH when it is set (a number of seconds),
// so that a file made the same again is signed the same again (Ed25519 signatures are
// deterministic); otherwise the current time.
std::time_t signing_time();

// The trusted comment for a file of that name signed at that time.
std::string trusted_comment_for(std::string_view file_name, std::time_t when);

// The BLAKE2b-512 hash of the source's bytes, those of zeros read as zeros; false when a read
// fails.
[[nodiscard]] bool hash_source(const ByteSource& source, ZeroRange zeros,
                               uint8_t (&hash)[kHashSize]);

// Signs a hash: the signature over it and the global signature over that and the comment.
void sign_hash(const SecretKey& key, const uint8_t (&hash)[kHashSize], std::string trusted_comment,
               Signature* signature);

enum class VerifyResult {
  kOk,
  kOtherKey,           // the signature names another key id
  kBadSignature,       // the bytes are not those signed, or not by this key
  kBadTrustedComment,  // the trusted comment is not the one signed
  kUnreadable,         // the file could not be read
};

// Checks a signature over the source's bytes (those of zeros read as zeros): the key id, the
// signature, then the global signature.
[[nodiscard]] VerifyResult verify_source(const PublicKey& key, const Signature& signature,
                                         const ByteSource& source, ZeroRange zeros);

}  // namespace packer::signing
