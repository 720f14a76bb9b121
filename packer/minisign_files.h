// Ed25519 keys and signatures in minisign's text files: read, written, checked. Every primitive
// is libsodium's (Ed25519, BLAKE2b, scrypt); this unit only lays out and checks the bytes.
//
// Format notes:
// - Every file is text: a line "untrusted comment: ..." (free text, protected by nothing), then a
//   line of standard base64 (with padding) holding the binary fields below. Integers are
//   little-endian. A line may end in "\r\n".
// - Public key, 42 bytes: "Ed" (the signature algorithm), the key id (8 random bytes naming the
//   pair), the Ed25519 public key (32). The base64 line alone is also a key, as given on a
//   command line.
// - Secret key, 158 bytes: "Ed", the key derivation ("Sc" for scrypt, two zero bytes for a key
//   kept without a password), the checksum algorithm "B2", the scrypt salt (32), the operations
//   limit (8) and the memory limit (8), then 104 protected bytes: the key id (8), the Ed25519
//   secret key (64: seed, then public key) and a checksum (32: BLAKE2b-256 over "Ed", the key id
//   and the secret key). With "Sc" the protected bytes are XORed with as many bytes that scrypt
//   (scryptsalsa208sha256) derives from the password, the salt and the two stored limits. An
//   unencrypted key written by minisign itself holds zeros in the salt, the limits and the
//   checksum; such a key is taken with its checksum unchecked, any other checksum must match.
// - Signature, four lines: the untrusted comment; base64 of the algorithm (2: "ED" signs the
//   BLAKE2b-512 hash of the file, "Ed" the file's bytes themselves), the key id (8) and the
//   Ed25519 signature (64); "trusted comment: TEXT"; base64 of the global signature (64),
//   Ed25519 over the 64 signature bytes followed by TEXT. Verifying checks the algorithm, the key
//   id, the signature, then the global signature; only then is TEXT to be believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace packer::minisign {

inline constexpr size_t kAlgorithmSize = 2;
inline constexpr size_t kKeyIdSize = 8;
inline constexpr size_t kPublicKeySize = 32;  // crypto_sign_PUBLICKEYBYTES
inline constexpr size_t kSecretKeySize = 64;  // crypto_sign_SECRETKEYBYTES
inline constexpr size_t kSignatureSize = 64;  // crypto_sign_BYTES
inline constexpr size_t kHashSize = 64;       // BLAKE2b-512, what an "ED" signature signs
inline constexpr size_t kChecksumSize = 32;   // BLAKE2b-256 of a secret key
inline constexpr size_t kSaltSize = 32;       // crypto_pwhash_scryptsalsa208sha256_SALTBYTES
// The protected part of a secret key file: key id, secret key, checksum.
inline constexpr size_t kProtectedSize = kKeyIdSize + kSecretKeySize + kChecksumSize;
// A password, as read: at most this many bytes.
inline constexpr size_t kMaxPasswordSize = 1024;
// The longest trusted comment taken or written (minisign's own limit).
inline constexpr size_t kMaxCommentSize = 1024;
// The highest scrypt limits a secret key is taken with: 128 times the operations and 16 times
// the memory of the "sensitive" limits that minisign and wq4zip write (a key derivation of
// minutes); a key beyond them is damaged, and deriving its key would not end in any useful time.
inline constexpr uint64_t kMaxOpsLimit = uint64_t{1} << 32;
inline constexpr uint64_t kMaxMemLimit = uint64_t{1} << 34;
// A key or signature file larger than this is not one.
inline constexpr size_t kMaxFileSize = 64 * 1024;

// Makes libsodium ready; false when it cannot be (no source of randomness).
[[nodiscard]] bool sodium_ready();

// Bytes kept off the ordinary heap: in guarded memory that libsodium locks against swapping
// where the host allows, wiped when they go. valid() is false when none could be had.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size);
  ~SecretBytes();
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  bool valid() const { return data_ != nullptr; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

// A password: up to kMaxPasswordSize bytes in secret memory, of which length are in use.
struct Password {
  SecretBytes bytes{kMaxPasswordSize};
  size_t length = 0;
};

struct PublicKey {
  uint8_t id[kKeyIdSize] = {};
  uint8_t key[kPublicKeySize] = {};
};

// A secret key once read: its id and the Ed25519 secret key, in secret memory.
class SecretKey {
 public:
  SecretKey() : bytes_(kKeyIdSize + kSecretKeySize) {}
  bool valid() const { return bytes_.valid(); }
  uint8_t* id() { return bytes_.data(); }
  const uint8_t* id() const { return bytes_.data(); }
  uint8_t* key() { return bytes_.data() + kKeyIdSize; }
  const uint8_t* key() const { return bytes_.data() + kKeyIdSize; }

 private:
  SecretBytes bytes_;
};

struct Signature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 hash; "Ed": over the bytes
  uint8_t key_id[kKeyIdSize] = {};
  uint8_t signature[kSignatureSize] = {};
  std::string trusted_comment;
  uint8_t global_signature[kSignatureSize] = {};
};

enum class FileResult {
  kOk,
  kNoUntrustedComment,  // the first line is not "untrusted comment: ..."
  kBadBase64,           // the data line is missing or not base64
  kWrongLength,         // the data line decodes to the wrong number of bytes
  kUnknownAlgorithm,    // not an Ed25519 key or signature
  kUnknownDerivation,   // a secret key protected by something other than scrypt
  kUnknownChecksum,     // a secret key whose checksum is not BLAKE2b
  kNoTrustedComment,    // a signature without its "trusted comment: ..." line
  kCommentTooLong,      // a trusted comment over kMaxCommentSize bytes
  kNoGlobalSignature,   // a signature without its last line
  kNeedsPassword,       // an encrypted key and no password could be had
  kWrongPassword,       // the checksum does not match: wrong password, or a damaged key
  kLimitsTooHigh,       // scrypt limits far beyond any key's: damage, which would run for days
  kDerivationFailed,    // scrypt could not run with the stored limits (memory)
  kNoSecretMemory,      // no secret memory could be had
};
// What a result means, for a message: "is not ..." phrases that follow a file's name.
const char* describe(FileResult result);

// The key id (kKeyIdSize bytes) as minisign prints it: the 64-bit little-endian number in 16
// upper-case hex digits.
std::string key_id_text(const uint8_t* id);

// A public key file, or the bare base64 line.
[[nodiscard]] FileResult parse_public_key(std::string_view text, PublicKey* key);
std::string public_key_file(const PublicKey& key);
// The base64 line alone, as minisign -P takes it.
std::string public_key_text(const PublicKey& key);

// Asked for a password: fills *password, or returns false when none can be had.
using AskPassword = std::function<bool(Password* password)>;

// Reads a secret key file. The password is asked for only when the key is encrypted.
[[nodiscard]] FileResult parse_secret_key(std::string_view text, const AskPassword& ask,
                                          SecretKey* key);
// Writes a secret key file: encrypted with the password by scrypt with the given limits and a
// fresh salt, or without one when password is null (then checksummed all the same). The text is
// the file's content; the caller keeps it no longer than it takes to write it.
[[nodiscard]] FileResult secret_key_file(const SecretKey& key, const Password* password,
                                         uint64_t opslimit, uint64_t memlimit, std::string* text);

[[nodiscard]] FileResult parse_signature(std::string_view text, Signature* signature);
std::string signature_file(const Signature& signature, std::string_view untrusted_comment);

// The payload of a signature without its comments: algorithm, key id, signature (74 bytes).
inline constexpr size_t kSignatureLineSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;

}  // namespace packer::minisign
