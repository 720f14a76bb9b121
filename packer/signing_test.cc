/*
 * Checks that a signature holds for exactly the bytes and key it was made with, and how a zero
 * range and odd file names are treated. The signature tests make fresh key pairs, hash and sign
 * through one helper, then change the data or the key and verify against the same signature.
 * Changes inside the loops are undone after each check, so the next one starts from the signed
 * bytes.
 */
#include "packer/signing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace packer::signing {
namespace {

std::string sample(size_t size) {
  std::string bytes(size, '\0');
  // The values run 3, 10, 17 and so on, wrapping at a byte; neighbours differ, so shifted data
  // does not look like the original.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

Signature signed_over(const SecretKey& key, const ByteSource& source, ZeroRange zeros) {
  uint8_t hash[kHashSize];
  // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
  // returning a Signature cannot do.
  EXPECT_TRUE(hash_source(source, zeros, hash));
  Signature signature;
  sign_hash(key, hash, "comment", &signature);
  return signature;
}

TEST(Signing, EveryChangedByteFailsAndAnotherKeyIsNamed) {
  PublicKey public_key;
  SecretKey secret_key;
  ASSERT_TRUE(generate_key_pair(&public_key, &secret_key));
  std::string bytes = sample(300);
  const Signature signature = signed_over(secret_key, MemorySource(bytes), {});
  EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes), {}), VerifyResult::kOk);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] ^= 0x20;
    EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes), {}),
              VerifyResult::kBadSignature)
        << i;
    bytes[i] ^= 0x20;
  }
  EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes + "x"), {}),
            VerifyResult::kBadSignature);
  // Dropping the first byte moves the others down by one, so this covers a shift as well as a
  // shorter length.
  EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes.substr(1)), {}),
            VerifyResult::kBadSignature);
  PublicKey other;
  SecretKey other_secret;
  ASSERT_TRUE(generate_key_pair(&other, &other_secret));
  EXPECT_EQ(verify_source(other, signature, MemorySource(bytes), {}), VerifyResult::kOtherKey);
  // The same id with another key's bytes: the signature itself fails.
  std::memcpy(other.id, public_key.id, sizeof other.id);
  EXPECT_EQ(verify_source(other, signature, MemorySource(bytes), {}), VerifyResult::kBadSignature);
}

// The bytes in the range are hashed as zeros, whatever they hold; those beside it count. The
// range crosses a piece boundary of the hashing, and a range past the end is harmless.
TEST(Signing, ZeroRangeIsHashedAsZeros) {
  PublicKey public_key;
  SecretKey secret_key;
  ASSERT_TRUE(generate_key_pair(&public_key, &secret_key));
  std::string bytes = sample(200000);
  // Covers bytes 65530 to 65549, on both sides of 65536.
  const ZeroRange zeros = {65530, 20};
  std::string zeroed = bytes;
  zeroed.replace(zeros.offset, zeros.size, zeros.size, '\0');
  uint8_t with_range[kHashSize];
  uint8_t plain[kHashSize];
  ASSERT_TRUE(hash_source(MemorySource(bytes), zeros, with_range));
  ASSERT_TRUE(hash_source(MemorySource(zeroed), {}, plain));
  EXPECT_EQ(std::memcmp(with_range, plain, kHashSize), 0);

  const Signature signature = signed_over(secret_key, MemorySource(bytes), zeros);
  for (uint64_t at : {zeros.offset, zeros.offset + zeros.size - 1}) {
    bytes[at] ^= 1;
    EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes), zeros), VerifyResult::kOk);
    bytes[at] ^= 1;
  }
  // Bytes 65529 and 65550, the nearest ones outside, must still count; a range off by one fails
  // here.
  for (uint64_t at : {zeros.offset - 1, zeros.offset + zeros.size}) {
    bytes[at] ^= 1;
    EXPECT_EQ(verify_source(public_key, signature, MemorySource(bytes), zeros),
              VerifyResult::kBadSignature);
    bytes[at] ^= 1;
  }
  const std::string small = sample(10);
  const Signature past_end = signed_over(secret_key, MemorySource(small), {8, 100});
  std::string changed = small;
  // Of the range only bytes 8 and 9 exist; byte 9 held 66, 'B', so this is a real change that must
  // not matter.
  changed[9] = 'x';
  EXPECT_EQ(verify_source(public_key, past_end, MemorySource(changed), {8, 100}),
            VerifyResult::kOk);
}

TEST(Signing, TrustedCommentStaysOneLine) {
  EXPECT_EQ(trusted_comment_for("setup", 1766620800), "timestamp:1766620800\tfile:setup\thashed");
  EXPECT_EQ(trusted_comment_for("a\nb\tc", 5), "timestamp:5\tfile:a?b?c\thashed");
  // U+202E takes three bytes in UTF-8, and each becomes its own question mark.
  EXPECT_EQ(trusted_comment_for("evil\u202Etxt", 5), "timestamp:5\tfile:evil???txt\thashed");
}

}  // namespace
}  // namespace packer::signing
