/*
 * Makes key pairs, signs hashes and verifies signatures through libsodium. A signer hashes a
 * source with hash_source and passes the result to sign_hash, which signs the hash and then the
 * signature together with its trusted comment. verify_source repeats both steps with the public
 * key. The two sides agree only if they use the same ZeroRange, since those bytes count as zeros
 * in the hash.
 */
#include "packer/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "archive/terminal_text.h"
#include "packer/dos_stamp.h"

namespace packer::signing {

namespace {

// The file is hashed in pieces of this size.
constexpr size_t kHashPieceSize = 1 << 16;

// Reads count bytes at offset, with those that fall in zeros set to zero.
bool read_with_zeros(const ByteSource& source, uint64_t offset, uint8_t* buffer, size_t count,
                     ZeroRange zeros) {
  if (!source.read_at(offset, buffer, count)) return false;
  // The range is clipped to this piece. For offset 65536, count 65536 and zeros of 200 bytes at
  // 131000, from is 131000 and to 131072: 72 bytes are cleared here and the other 128 in the next
  // piece. An empty range or one elsewhere gives from >= to and clears nothing.
  const uint64_t from = std::max(offset, zeros.offset);
  const uint64_t to = std::min(offset + count, zeros.offset + zeros.size);
  if (from < to) std::memset(buffer + (from - offset), 0, static_cast<size_t>(to - from));
  return true;
}

// The global signature's message: the signature, then the trusted comment.
std::vector<uint8_t> global_message(const Signature& signature) {
  std::vector<uint8_t> message(signature.signature, signature.signature + minisign::kSignatureSize);
  message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return message;
}

}  // namespace

bool generate_key_pair(PublicKey* public_key, SecretKey* secret_key) {
  if (!minisign::sodium_ready() || !secret_key->valid()) return false;
  randombytes_buf(secret_key->id(), minisign::kKeyIdSize);
  if (crypto_sign_keypair(public_key->key, secret_key->key()) != 0) return false;
  // Both halves carry the same id, which sign_hash copies into signatures and verify_source
  // compares.
  std::memcpy(public_key->id, secret_key->id(), minisign::kKeyIdSize);
  return true;
}

PublicKey public_half(const SecretKey& secret_key) {
  PublicKey key;
  std::memcpy(key.id, secret_key.id(), minisign::kKeyIdSize);
  crypto_sign_ed25519_sk_to_pk(key.key, secret_key.key());
  return key;
}

std::time_t signing_time() {
  StampRule rule;
  std::string ignored;
  // A rule that cannot be read falls back to the clock here and its message is dropped; run_sign
  // reports such a rule itself before it loads a key.
  if (stamp_rule_from_environment(&rule, &ignored) && rule.latest) {
    return static_cast<std::time_t>(*rule.latest);
  }
  return std::time(nullptr);
}

std::string trusted_comment_for(std::string_view file_name, std::time_t when) {
  // The comment is shown by every verifier: the name's controls go as in any listing.
  std::string name(file_name.size(), '\0');
  (void)mask_controls(file_name.data(), file_name.size(), name.data());
  std::string comment =
      "timestamp:" + std::to_string(static_cast<long long>(when)) + "\tfile:" + name + "\thashed";
  // The cut takes the end of the comment, so a very long name costs the "hashed" mark first.
  if (comment.size() > minisign::kMaxCommentSize) comment.resize(minisign::kMaxCommentSize);
  return comment;
}

bool hash_source(const ByteSource& source, ZeroRange zeros, uint8_t (&hash)[kHashSize]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashSize);
  std::vector<uint8_t> piece(kHashPieceSize);
  const uint64_t size = source.size();
  // The size is taken once, before the loop. An empty source skips the loop and gives the hash of
  // no bytes.
  for (uint64_t at = 0; at < size;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (!read_with_zeros(source, at, piece.data(), count, zeros)) return false;
    crypto_generichash_update(&state, piece.data(), count);
    at += count;
  }
  crypto_generichash_final(&state, hash, kHashSize);
  return true;
}

void sign_hash(const SecretKey& key, const uint8_t (&hash)[kHashSize], std::string trusted_comment,
               Signature* signature) {
  signature->prehashed = true;
  std::memcpy(signature->key_id, key.id(), minisign::kKeyIdSize);
  crypto_sign_detached(signature->signature, nullptr, hash, kHashSize, key.key());
  signature->trusted_comment = std::move(trusted_comment);
  // This has to follow the two steps above: the message is built from the signature and the
  // comment already stored in the struct.
  std::vector<uint8_t> message = global_message(*signature);
  crypto_sign_detached(signature->global_signature, nullptr, message.data(), message.size(),
                       key.key());
}

VerifyResult verify_source(const PublicKey& key, const Signature& signature,
                           const ByteSource& source, ZeroRange zeros) {
  if (!minisign::sodium_ready()) return VerifyResult::kUnreadable;
  // Comparing ids first tells a wrong key apart from changed bytes, and does so before the source
  // is read.
  if (std::memcmp(key.id, signature.key_id, minisign::kKeyIdSize) != 0) {
    return VerifyResult::kOtherKey;
  }
  int checked;
  if (signature.prehashed) {
    uint8_t hash[kHashSize];
    if (!hash_source(source, zeros, hash)) return VerifyResult::kUnreadable;
    checked = crypto_sign_verify_detached(signature.signature, hash, kHashSize, key.key);
  } else {
    // A signature over the bytes themselves needs them in one buffer, so the whole file is held in
    // memory here; the hashed kind reads it in pieces.
    std::vector<uint8_t> bytes(static_cast<size_t>(source.size()));
    if (!read_with_zeros(source, 0, bytes.data(), bytes.size(), zeros)) {
      return VerifyResult::kUnreadable;
    }
    checked = crypto_sign_verify_detached(signature.signature, bytes.data(), bytes.size(), key.key);
  }
  if (checked != 0) return VerifyResult::kBadSignature;
  // The comment is judged last, so kBadTrustedComment implies that the file's bytes did verify.
  std::vector<uint8_t> message = global_message(signature);
  if (crypto_sign_verify_detached(signature.global_signature, message.data(), message.size(),
                                  key.key) != 0) {
    return VerifyResult::kBadTrustedComment;
  }
  return VerifyResult::kOk;
}

}  // namespace packer::signing
