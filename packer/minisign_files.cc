/*
 * Reads and writes the text formats of minisign: public keys, secret keys and signatures, each a
 * comment line followed by base64 of a fixed layout. Parsing splits the text with lines_of, checks
 * the comment, has decode demand the exact byte count and then compares the algorithm tags before
 * fields are copied out. Writing fills the same layout and passes it to encode. For secret keys
 * apply_password both encrypts and decrypts, and key_checksum tells whether the result is right.
 * No signature is made or verified here; callers get the fields for that.
 */
#include "packer/minisign_files.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/little_endian.h"

namespace packer::minisign {

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
// This tag marks keys as well as signatures over the message itself. The next one differs only in
// the case of its second letter and marks a signature over the message's hash, so tags must be
// compared exactly.
constexpr uint8_t kEd[kAlgorithmSize] = {'E', 'd'};
constexpr uint8_t kEdHashed[kAlgorithmSize] = {'E', 'D'};
constexpr uint8_t kScrypt[kAlgorithmSize] = {'S', 'c'};
// Two zero bytes where "Sc" would stand say that the key is not encrypted.
constexpr uint8_t kNoDerivation[kAlgorithmSize] = {0, 0};
constexpr uint8_t kBlake2b[kAlgorithmSize] = {'B', '2'};

// The secret key file's fields.
constexpr size_t kSecretAlgorithmOffset = 0;
constexpr size_t kSecretDerivationOffset = 2;
constexpr size_t kSecretChecksumAlgorithmOffset = 4;
constexpr size_t kSecretSaltOffset = 6;
// Each offset is the one before plus that field's size, so a field cannot move without those after
// it. With a 32-byte salt the two limits lie at 38 and 46 and the protected bytes start at 54.
constexpr size_t kSecretOpslimitOffset = kSecretSaltOffset + kSaltSize;
constexpr size_t kSecretMemlimitOffset = kSecretOpslimitOffset + 8;
constexpr size_t kSecretProtectedOffset = kSecretMemlimitOffset + 8;
// 54 bytes in the clear and 104 protected ones (key id 8, secret key 64, checksum 32) make 158.
// decode accepts no other length for a secret key.
constexpr size_t kSecretFileSize = kSecretProtectedOffset + kProtectedSize;
// Within the protected bytes.
constexpr size_t kProtectedIdOffset = 0;
constexpr size_t kProtectedKeyOffset = kKeyIdSize;
constexpr size_t kProtectedChecksumOffset = kKeyIdSize + kSecretKeySize;

// 2 + 8 + 32 = 42 bytes, which is 56 base64 characters without padding.
constexpr size_t kPublicFileSize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;

// The lines of a text, each without its "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a newline at
  // the end starts no further line, an empty text has no lines, and a blank line in the middle
  // stays as an empty one, so line positions hold.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view line, std::string_view prefix) {
  // substr stops at the end of a short line, so a line shorter than the prefix simply compares
  // unequal.
  return line.substr(0, prefix.size()) == prefix;
}

// Decodes a base64 line of exactly size bytes into out.
FileResult decode(std::string_view line, uint8_t* out, size_t size) {
  if (line.empty()) return FileResult::kBadBase64;
  // Room for whatever the line holds, so that a line of the wrong length is told as such.
  std::vector<uint8_t> room(line.size() / 4 * 3 + 3);
  size_t got = 0;
  const char* end = nullptr;
  FileResult result = FileResult::kOk;
  // No characters are ignored, blanks included. Given an end pointer, libsodium stops at the first
  // foreign character and still reports success, so the end must be compared with the end of the
  // line to refuse trailing text.
  if (sodium_base642bin(room.data(), room.size(), line.data(), line.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size()) {
    result = FileResult::kBadBase64;
  } else if (got != size) {
    result = FileResult::kWrongLength;
  } else {
    // out is written only when everything held. The room is wiped on all three outcomes because it
    // may have held a secret key.
    std::memcpy(out, room.data(), size);
  }
  sodium_memzero(room.data(), room.size());
  return result;
}

std::string encode(const uint8_t* bytes, size_t size) {
  // The length macro counts the terminating NUL, so 42 bytes ask for 57 characters; cutting at
  // strlen leaves the 56 that belong in the file.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The checksum of a secret key: BLAKE2b-256 over "Ed", the key id and the secret key.
void key_checksum(const uint8_t* id, const uint8_t* secret, uint8_t (&checksum)[kChecksumSize]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  // The order of the three parts is part of the file format; changing it would make existing keys
  // fail their check. The state is wiped at the end since it has taken in the secret key.
  crypto_generichash_update(&state, kEd, kAlgorithmSize);
  crypto_generichash_update(&state, id, kKeyIdSize);
  crypto_generichash_update(&state, secret, kSecretKeySize);
  crypto_generichash_final(&state, checksum, kChecksumSize);
  sodium_memzero(&state, sizeof state);
}

// XORs the protected bytes with the stream scrypt derives from the password.
FileResult apply_password(const Password& password, const uint8_t* salt, uint64_t opslimit,
                          uint64_t memlimit, uint8_t* protected_bytes) {
  // The stream is as secret as the key, because XORing it with the file's bytes gives the key
  // back. It therefore lives in locked memory too.
  SecretBytes stream(kProtectedSize);
  if (!stream.valid()) return FileResult::kNoSecretMemory;
  // On a platform with a 32-bit size_t the cast below would cut a larger limit and derive a
  // different stream, so such a value fails here instead.
  if (memlimit > SIZE_MAX ||
      crypto_pwhash_scryptsalsa208sha256(
          stream.data(), kProtectedSize, reinterpret_cast<const char*>(password.bytes.data()),
          password.length, salt, opslimit, static_cast<size_t>(memlimit)) != 0) {
    return FileResult::kDerivationFailed;
  }
  // XOR undoes itself, so the same call encrypts a new key and decrypts a stored one. It comes
  // after the derivation has succeeded, so a failure leaves the protected bytes untouched.
  for (size_t i = 0; i < kProtectedSize; ++i) protected_bytes[i] ^= stream.data()[i];
  return FileResult::kOk;
}

}  // namespace

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so this may
// be called any number of times.
bool sodium_ready() { return sodium_init() >= 0; }

SecretBytes::SecretBytes(size_t size)
    : data_(sodium_ready() ? static_cast<uint8_t*>(sodium_malloc(size)) : nullptr), size_(size) {
  // sodium_malloc does not hand out zeroed memory. secret_key_file relies on the zeros for the
  // fields it leaves unset in a key without a password. When initialisation or allocation fails,
  // data_ is null, so users must ask valid() first.
  if (data_ != nullptr) sodium_memzero(data_, size_);
}

SecretBytes::~SecretBytes() {
  if (data_ != nullptr) sodium_free(data_);  // wipes and unlocks
}

// The phrases complete a sentence such as "public key NAME is ...", which the callers in
// key_files.cc put together, so new ones must fit after "is". The "?" is reached only by a value
// outside the enum.
const char* describe(FileResult result) {
  switch (result) {
    case FileResult::kOk:
      return "in order";
    case FileResult::kNoUntrustedComment:
      return "not a key or signature file: its first line is not 'untrusted comment: ...'";
    case FileResult::kBadBase64:
      return "damaged: its data line is missing or not base64";
    case FileResult::kWrongLength:
      return "damaged: its data line has the wrong length";
    case FileResult::kUnknownAlgorithm:
      return "not of an Ed25519 key";
    case FileResult::kUnknownDerivation:
      return "protected by something other than a password through scrypt";
    case FileResult::kUnknownChecksum:
      return "checksummed by something other than BLAKE2b";
    case FileResult::kNoTrustedComment:
      return "damaged: its third line is not 'trusted comment: ...'";
    case FileResult::kCommentTooLong:
      return "damaged: its trusted comment is over 1024 bytes";
    case FileResult::kNoGlobalSignature:
      return "damaged: the signature of its trusted comment is missing or damaged";
    case FileResult::kNeedsPassword:
      return "encrypted, and no password was given";
    case FileResult::kWrongPassword:
      return "not opened: wrong password, or the key is damaged";
    case FileResult::kLimitsTooHigh:
      return "damaged: its scrypt limits are far beyond those of any key";
    case FileResult::kDerivationFailed:
      return "not opened: the key derivation failed (not enough memory for its limits?)";
    case FileResult::kNoSecretMemory:
      return "not opened: no locked memory could be had for the key";
  }
  return "?";
}

std::string key_id_text(const uint8_t* id) {
  char text[17];
  // The id is taken as a little-endian number, so its bytes appear in reverse: 01 02 03 04 05 06
  // 07 08 reads 0807060504030201. Sixteen digits and the NUL need the 17 characters.
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(get_le64(id)));
  return text;
}

FileResult parse_public_key(std::string_view text, PublicKey* key) {
  std::vector<std::string_view> lines = lines_of(text);
  std::string_view data;
  // A single line without the comment prefix is taken as the bare key, as public_key_text gives
  // it. With two or more lines the first must be the comment, and a comment alone is reported as a
  // missing data line. Lines after the second are not looked at.
  if (lines.size() == 1 && !starts_with(lines[0], kUntrustedPrefix)) {
    data = lines[0];
  } else {
    if (lines.empty() || !starts_with(lines[0], kUntrustedPrefix)) {
      return FileResult::kNoUntrustedComment;
    }
    if (lines.size() < 2) return FileResult::kBadBase64;
    data = lines[1];
  }
  uint8_t bytes[kPublicFileSize];
  if (FileResult result = decode(data, bytes, sizeof bytes); result != FileResult::kOk) {
    return result;
  }
  if (std::memcmp(bytes, kEd, kAlgorithmSize) != 0) return FileResult::kUnknownAlgorithm;
  // Copied only after all checks, so key is unchanged when parsing fails.
  std::memcpy(key->id, bytes + kAlgorithmSize, kKeyIdSize);
  std::memcpy(key->key, bytes + kAlgorithmSize + kKeyIdSize, kPublicKeySize);
  return FileResult::kOk;
}

std::string public_key_text(const PublicKey& key) {
  uint8_t bytes[kPublicFileSize];
  std::memcpy(bytes, kEd, kAlgorithmSize);
  std::memcpy(bytes + kAlgorithmSize, key.id, kKeyIdSize);
  std::memcpy(bytes + kAlgorithmSize + kKeyIdSize, key.key, kPublicKeySize);
  return encode(bytes, sizeof bytes);
}

std::string public_key_file(const PublicKey& key) {
  // The id in the comment is there for people to read; parse_public_key takes the id from the data
  // line and ignores this one.
  return std::string(kUntrustedPrefix) + "wq4zip public key " + key_id_text(key.id) + "\n" +
         public_key_text(key) + "\n";
}

FileResult parse_secret_key(std::string_view text, const AskPassword& ask, SecretKey* key) {
  if (!key->valid()) return FileResult::kNoSecretMemory;
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.empty() || !starts_with(lines[0], kUntrustedPrefix)) {
    return FileResult::kNoUntrustedComment;
  }
  if (lines.size() < 2) return FileResult::kBadBase64;
  // The fields are decrypted in place, so the whole decoded file is kept in locked memory and not
  // in an ordinary array.
  SecretBytes file(kSecretFileSize);
  if (!file.valid()) return FileResult::kNoSecretMemory;
  uint8_t* bytes = file.data();
  if (FileResult result = decode(lines[1], bytes, kSecretFileSize); result != FileResult::kOk) {
    return result;
  }
  // The tags are compared before any password is asked for, so a file of another kind is refused
  // without a prompt.
  if (std::memcmp(bytes + kSecretAlgorithmOffset, kEd, kAlgorithmSize) != 0) {
    return FileResult::kUnknownAlgorithm;
  }
  if (std::memcmp(bytes + kSecretChecksumAlgorithmOffset, kBlake2b, kAlgorithmSize) != 0) {
    return FileResult::kUnknownChecksum;
  }
  uint8_t* protected_bytes = bytes + kSecretProtectedOffset;
  const bool encrypted = std::memcmp(bytes + kSecretDerivationOffset, kScrypt, kAlgorithmSize) == 0;
  if (encrypted) {
    // The limits come from the file and decide how much time and memory scrypt takes. They are
    // checked before the password is asked for and before the derivation starts.
    if (get_le64(bytes + kSecretOpslimitOffset) > kMaxOpsLimit ||
        get_le64(bytes + kSecretMemlimitOffset) > kMaxMemLimit) {
      return FileResult::kLimitsTooHigh;
    }
    Password password;
    if (!password.bytes.valid()) return FileResult::kNoSecretMemory;
    if (!ask(&password)) return FileResult::kNeedsPassword;
    FileResult result =
        apply_password(password, bytes + kSecretSaltOffset, get_le64(bytes + kSecretOpslimitOffset),
                       get_le64(bytes + kSecretMemlimitOffset), protected_bytes);
    if (result != FileResult::kOk) return result;
  } else if (std::memcmp(bytes + kSecretDerivationOffset, kNoDerivation, kAlgorithmSize) != 0) {
    return FileResult::kUnknownDerivation;
  }
  const uint8_t* stored = protected_bytes + kProtectedChecksumOffset;
  // minisign writes a key without a password with a checksum of zeros; any other must match.
  const bool unchecked = !encrypted && sodium_is_zero(stored, kChecksumSize) == 1;
  if (!unchecked) {
    uint8_t checksum[kChecksumSize];
    key_checksum(protected_bytes + kProtectedIdOffset, protected_bytes + kProtectedKeyOffset,
                 checksum);
    const bool matches = sodium_memcmp(checksum, stored, kChecksumSize) == 0;
    sodium_memzero(checksum, sizeof checksum);
    // scrypt gives a stream for any password, so a wrong one shows up here, as bytes whose
    // checksum does not fit. A damaged file looks just the same, and an unencrypted key with a bad
    // checksum gets this result too.
    if (!matches) return FileResult::kWrongPassword;
  }
  std::memcpy(key->id(), protected_bytes + kProtectedIdOffset, kKeyIdSize);
  std::memcpy(key->key(), protected_bytes + kProtectedKeyOffset, kSecretKeySize);
  return FileResult::kOk;
}

// A null password writes the key unencrypted, with salt and limits left at zero. Limits above
// kMaxOpsLimit or kMaxMemLimit would give a file that parse_secret_key refuses. text is set on
// success only.
FileResult secret_key_file(const SecretKey& key, const Password* password, uint64_t opslimit,
                           uint64_t memlimit, std::string* text) {
  if (!key.valid()) return FileResult::kNoSecretMemory;
  SecretBytes file(kSecretFileSize);
  if (!file.valid()) return FileResult::kNoSecretMemory;
  uint8_t* bytes = file.data();
  std::memcpy(bytes + kSecretAlgorithmOffset, kEd, kAlgorithmSize);
  std::memcpy(bytes + kSecretDerivationOffset, password != nullptr ? kScrypt : kNoDerivation,
              kAlgorithmSize);
  std::memcpy(bytes + kSecretChecksumAlgorithmOffset, kBlake2b, kAlgorithmSize);
  uint8_t* protected_bytes = bytes + kSecretProtectedOffset;
  std::memcpy(protected_bytes + kProtectedIdOffset, key.id(), kKeyIdSize);
  std::memcpy(protected_bytes + kProtectedKeyOffset, key.key(), kSecretKeySize);
  uint8_t checksum[kChecksumSize];
  // The checksum must be in place before apply_password runs, because it is encrypted along with
  // the id and the key. It is written without a password as well, so parse_secret_key can check
  // such a key instead of passing it by.
  key_checksum(key.id(), key.key(), checksum);
  std::memcpy(protected_bytes + kProtectedChecksumOffset, checksum, kChecksumSize);
  if (password != nullptr) {
    // A fresh salt for each file makes the same password give a different stream every time, so
    // two files never share one.
    randombytes_buf(bytes + kSecretSaltOffset, kSaltSize);
    put_le64(bytes + kSecretOpslimitOffset, opslimit);
    put_le64(bytes + kSecretMemlimitOffset, memlimit);
    FileResult result =
        apply_password(*password, bytes + kSecretSaltOffset, opslimit, memlimit, protected_bytes);
    if (result != FileResult::kOk) return result;
  }
  const char* comment =
      password != nullptr ? "wq4zip encrypted secret key" : "wq4zip secret key, not encrypted";
  *text = std::string(kUntrustedPrefix) + comment + "\n" + encode(bytes, kSecretFileSize) + "\n";
  return FileResult::kOk;
}

// Fills signature step by step, so after a failure some of its fields may already be set; it is
// fit for use only after kOk. The result says that the layout is right, not that the signature is.
FileResult parse_signature(std::string_view text, Signature* signature) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.empty() || !starts_with(lines[0], kUntrustedPrefix)) {
    return FileResult::kNoUntrustedComment;
  }
  if (lines.size() < 2) return FileResult::kBadBase64;
  uint8_t bytes[kSignatureLineSize];
  if (FileResult result = decode(lines[1], bytes, sizeof bytes); result != FileResult::kOk) {
    return result;
  }
  // The tag tells the verifier what was signed: "ED" the hash of the message, "Ed" the message
  // itself. Taking one for the other would make a good signature fail.
  if (std::memcmp(bytes, kEdHashed, kAlgorithmSize) == 0) {
    signature->prehashed = true;
  } else if (std::memcmp(bytes, kEd, kAlgorithmSize) == 0) {
    signature->prehashed = false;
  } else {
    return FileResult::kUnknownAlgorithm;
  }
  std::memcpy(signature->key_id, bytes + kAlgorithmSize, kKeyIdSize);
  std::memcpy(signature->signature, bytes + kAlgorithmSize + kKeyIdSize, kSignatureSize);
  if (lines.size() < 3 || !starts_with(lines[2], kTrustedPrefix)) {
    return FileResult::kNoTrustedComment;
  }
  // sizeof counts the prefix's NUL, hence 18 - 1 = 17 characters to skip. The comment may be
  // empty.
  std::string_view comment = lines[2].substr(sizeof kTrustedPrefix - 1);
  if (comment.size() > kMaxCommentSize) return FileResult::kCommentTooLong;
  signature->trusted_comment = std::string(comment);
  // A missing fourth line, bad base64 and a wrong length all give the same result, unlike the
  // second line, where decode's own reason is passed on.
  if (lines.size() < 4 ||
      decode(lines[3], signature->global_signature, kSignatureSize) != FileResult::kOk) {
    return FileResult::kNoGlobalSignature;
  }
  return FileResult::kOk;
}

// Writes the four lines that parse_signature reads back. Neither comment may hold a newline, as
// that would shift the lines after it, and a trusted comment longer than kMaxCommentSize would be
// refused on reading.
std::string signature_file(const Signature& signature, std::string_view untrusted_comment) {
  uint8_t bytes[kSignatureLineSize];
  std::memcpy(bytes, signature.prehashed ? kEdHashed : kEd, kAlgorithmSize);
  std::memcpy(bytes + kAlgorithmSize, signature.key_id, kKeyIdSize);
  std::memcpy(bytes + kAlgorithmSize + kKeyIdSize, signature.signature, kSignatureSize);
  return std::string(kUntrustedPrefix) + std::string(untrusted_comment) + "\n" +
         encode(bytes, sizeof bytes) + "\n" + kTrustedPrefix + signature.trusted_comment + "\n" +
         encode(signature.global_signature, kSignatureSize) + "\n";
}

}  // namespace packer::minisign
