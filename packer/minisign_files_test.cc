/*
 * Checks the key and signature text formats against fixtures made by minisign and against files
 * written by the code under test. The parsing tests feed text to the parse functions and expect
 * one exact FileResult for each kind of damage, so the order of the parser's checks is tested
 * along with the checks. The secret key tests pass a password callback, which either supplies a
 * password or fails the test when it is called. Tests that need a damaged secret key decode a
 * valid file, change bytes at fixed offsets and encode it again. Signature and public-half checks
 * go through the signing functions, which ties the parsed fields to real Ed25519 results.
 */
#include "packer/minisign_files.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>

#include "packer/byte_source.h"
#include "packer/signing.h"

namespace packer::minisign {
namespace {

// Made by minisign 0.11: "minisign -G -W" (kPublicW, kSecretW), "minisign -G" with the password
// "pw" (kPublicPw, kSecretPw), and of the six bytes "hello\n" with the -W key,
// "minisign -S -t fixture" (kHashedSignature) and the same with -l (kLegacySignature).
constexpr const char* kPublicW =
    "untrusted comment: minisign public key 2EED555BFB449023\n"
    "RWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1Et\n";
constexpr const char* kSecretW =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAI5BE+1tV7S6IkDsw/P"
    "teYS1jK3f9d6pLda1sJLszf7yuq2XgQ1iSL8E3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1EtAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
constexpr const char* kPublicPw =
    "untrusted comment: minisign public key 4F8E7D3D18BE99DB\n"
    "RWTbmb4YPX2OT9+hZLA1dSDTn3BLuuPhE91RN99/QECkjGmg9/q6rMiB\n";
constexpr const char* kSecretPw =
    "untrusted comment: minisign encrypted secret key\n"
    "RWRTY0IyY3E02HZUwpL915oHNLNdZQJTKAwM7D8myp4sdmnP8rwAAAACAAAAAAAAAEAAAAAAsy+Gj26zq+F7YNzsuN"
    "OQXXQTyYdqUgAsT3syYfNpKD5/rM5hfUvC4RE0VvUKlrWPyE0CoX2LqkPga1aQuHUA1yhVfWf58jSlT79Gg+QhSFnV"
    "8PPPlbPuprTFvk3QTlFiUHkViqBIQN8=\n";
constexpr const char* kHashedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQjkET7W1XtLki/WkzvsqF0BfSdc5DmQC1YGAaeLqQep9vf4l1m15rm6D3mpZREJaO9/s3QD96amDa/zux6GUZuPX"
    "TYVLYkVg4=\n"
    "trusted comment: fixture\n"
    "NPI2oOvepYes0gGc6l+mY+7F3PvuVilacAWGpdN7vdVr/cMB7j+cHE5ooBESuovC7v9BwtyDXU5WBKeGUOgoBA==\n";
constexpr const char* kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWQjkET7W1XtLrpjRTS+rOJhrCxxb3etkyvR5B+ACV8BHs3GI0fnYW+3/0dyJkLM4j4g2jV+aBm7jlv20Y2uC5H8Pl"
    "aWGXrddgk=\n"
    "trusted comment: fixture\n"
    "zWhylp0R/dhnFIXW5n2rAkrWALnNrY4qvPs27gKmimZNQSN9I1lsYrs1vj+pD1vaLwzgJ327uGZZkDKs+0kSBw==\n";
// The newline is part of the signed content. Both signature fixtures hold for exactly these six
// bytes, so changing this text means making the fixtures again.
constexpr const char* kSigned = "hello\n";

// Cheap scrypt limits for keys made only to be read back here.
constexpr uint64_t kTestOps = 524288;              // the "interactive" operations limit
// 16 << 20 is 16777216 bytes. The round-trip test's encrypted pass derives a key three times, once
// to write and twice to read, so high limits here would slow it a great deal.
constexpr uint64_t kTestMem = uint64_t{16} << 20;  // 16 MiB

// The terminating zero is not copied, because length alone marks the end: "pw" gives length 2. The
// text must fit in kMaxPasswordSize bytes.
bool give(Password* password, const char* text) {
  password->length = std::strlen(text);
  std::memcpy(password->bytes.data(), text, password->length);
  return true;
}

// The callback keeps the pointer, not a copy of the text, so the text must outlive it. The string
// literals passed here do.
AskPassword answer(const char* text) {
  return [text](Password* password) { return give(password, text); };
}

// ADD_FAILURE records the failure without leaving the function, which lets the lambda still return
// its bool. The false then tells the parser that no password is to be had.
AskPassword never_asked() {
  return [](Password*) {
    ADD_FAILURE() << "asked for a password";
    return false;
  };
}

TEST(MinisignFiles, PublicKeyFromFileAndFromItsLine) {
  PublicKey from_file;
  ASSERT_EQ(parse_public_key(kPublicW, &from_file), FileResult::kOk);
  EXPECT_EQ(key_id_text(from_file.id), "2EED555BFB449023");
  PublicKey from_line;
  ASSERT_EQ(
      parse_public_key("RWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1Et", &from_line),
      FileResult::kOk);
  // Comparing whole structs is sound because PublicKey is two byte arrays, 8 + 32 bytes, with no
  // padding between them.
  EXPECT_EQ(std::memcmp(&from_file, &from_line, sizeof from_file), 0);
  EXPECT_EQ(public_key_text(from_file), "RWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1Et");
  PublicKey again;
  ASSERT_EQ(parse_public_key(public_key_file(from_file), &again), FileResult::kOk);
  EXPECT_EQ(std::memcmp(&from_file, &again, sizeof again), 0);
}

TEST(MinisignFiles, BadPublicKeysAreToldApart) {
  struct Case {
    const char* text;
    FileResult result;
  };
  // Each text passes the checks before the one it is meant to fail. A valid line is 56 characters
  // for 42 bytes; one group less gives 39 bytes and one more gives 45, both valid base64 of the
  // wrong length. Q to U in the third character raises the second byte by one, from "d" to "e",
  // and leaves the key id alone.
  const Case cases[] = {
      {"", FileResult::kNoUntrustedComment},
      {"comment: x\nRWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1Et\n",
       FileResult::kNoUntrustedComment},
      {"untrusted comment: x\n", FileResult::kBadBase64},
      {"untrusted comment: x\nRWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1E!\n",
       FileResult::kBadBase64},
      // One base64 group short, and one too many.
      {"untrusted comment: x\nRWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbUL\n",
       FileResult::kWrongLength},
      {"untrusted comment: x\nRWQjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1EtAAAA\n",
       FileResult::kWrongLength},
      // "Ee" in place of "Ed".
      {"untrusted comment: x\nRWUjkET7W1XtLsE3H4q1Viuf1Njw2gJBX1XnBO0HE/VOqh9pDbULY1Et\n",
       FileResult::kUnknownAlgorithm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PublicKey key;
    EXPECT_EQ(parse_public_key(c.text, &key), c.result);
  }
}

TEST(MinisignFiles, UnencryptedKeyOfMinisignIsReadWithoutAPassword) {
  SecretKey key;
  ASSERT_EQ(parse_secret_key(kSecretW, never_asked(), &key), FileResult::kOk);
  PublicKey public_key;
  ASSERT_EQ(parse_public_key(kPublicW, &public_key), FileResult::kOk);
  // A key in this form is accepted with its checksum unchecked, so a successful parse proves
  // little. Matching the public key file is what shows that the id and the key were taken from the
  // right offsets.
  PublicKey half = signing::public_half(key);
  EXPECT_EQ(std::memcmp(&half, &public_key, sizeof half), 0);
}

// One derivation with minisign's limits takes seconds; a wrong password is tried on a key with
// cheap limits below.
TEST(MinisignFiles, EncryptedKeyOfMinisignOpensWithItsPassword) {
  SecretKey key;
  EXPECT_EQ(parse_secret_key(
                kSecretPw, [](Password*) { return false; }, &key),
            FileResult::kNeedsPassword);
  // The same key object is filled after the refused attempt above, so a failed parse must leave it
  // usable.
  ASSERT_EQ(parse_secret_key(kSecretPw, answer("pw"), &key), FileResult::kOk);
  PublicKey public_key;
  ASSERT_EQ(parse_public_key(kPublicPw, &public_key), FileResult::kOk);
  PublicKey half = signing::public_half(key);
  EXPECT_EQ(std::memcmp(&half, &public_key, sizeof half), 0);
}

TEST(MinisignFiles, SecretKeyFilesRoundTripWithAndWithoutPassword) {
  PublicKey public_key;
  SecretKey made;
  ASSERT_TRUE(signing::generate_key_pair(&public_key, &made));
  Password password;
  give(&password, "correct horse");
  // A null pointer selects the unencrypted form, so one loop body covers both kinds of file.
  const Password* const choices[] = {nullptr, &password};
  for (const Password* with : choices) {
    SCOPED_TRACE(with != nullptr ? "encrypted" : "unencrypted");
    std::string text;
    ASSERT_EQ(secret_key_file(made, with, kTestOps, kTestMem, &text), FileResult::kOk);
    SecretKey read;
    ASSERT_EQ(
        parse_secret_key(text, with != nullptr ? answer("correct horse") : never_asked(), &read),
        FileResult::kOk);
    EXPECT_EQ(std::memcmp(read.id(), made.id(), kKeyIdSize), 0);
    EXPECT_EQ(std::memcmp(read.key(), made.key(), kSecretKeySize), 0);
    if (with != nullptr) {
      // Only the case of the last letter differs. The wrong password derives other bytes, so the
      // unmasked key no longer matches its checksum, which is the only sign of a wrong password.
      EXPECT_EQ(parse_secret_key(text, answer("correct horsE"), &read), FileResult::kWrongPassword);
    }
  }
}

// A secret key file with its decoded bytes (158) changed.
std::string with_bytes_changed(const std::string& text,
                               const std::function<void(uint8_t*)>& change) {
  const size_t line = text.find('\n') + 1;
  uint8_t bytes[158];
  size_t size = 0;
  // The length leaves out one final newline, so the text must end in exactly one. With a null end
  // pointer, sodium_base642bin fails unless the whole line decodes.
  EXPECT_EQ(sodium_base642bin(bytes, sizeof bytes, text.data() + line, text.size() - line - 1,
                              nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(size, sizeof bytes);
  change(bytes);
  // 158 bytes take 53 groups, 212 characters, and the macro adds one for the terminating zero.
  // That zero is what lets the array be appended as a C string below.
  char encoded[sodium_base64_ENCODED_LEN(158, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  return text.substr(0, line) + encoded + "\n";
}

// The fields of a secret key file: algorithms (6), salt (32), operations limit (8), memory limit
// (8), key id (8), then the secret key.
constexpr size_t kOpsLimitAt = 6 + 32;
constexpr size_t kMemLimitAt = kOpsLimitAt + 8;
// The offsets come to 38 for the operations limit, 46 for the memory limit and 62 for the secret
// key, after the key id at 54. The key ends at 126, where the 32 checksum bytes complete the 158.
constexpr size_t kSecretKeyAt = kMemLimitAt + 8 + 8;

// A key kept without a password but with a checksum, as written here, is checked: a changed
// byte of its secret key fails.
TEST(MinisignFiles, ChangedUnencryptedKeyFailsItsChecksum) {
  PublicKey public_key;
  SecretKey made;
  ASSERT_TRUE(signing::generate_key_pair(&public_key, &made));
  std::string text;
  // The limits can be zero because no key is derived without a password.
  ASSERT_EQ(secret_key_file(made, nullptr, 0, 0, &text), FileResult::kOk);
  SecretKey read;
  // The flipped bit is in byte 67, inside the seed. The stored checksum is not all zeros, so it is
  // compared, and a mismatch reports kWrongPassword even though no password is involved.
  EXPECT_EQ(parse_secret_key(
                with_bytes_changed(text, [](uint8_t* bytes) { bytes[kSecretKeyAt + 5] ^= 1; }),
                never_asked(), &read),
            FileResult::kWrongPassword);
  // The unchanged text still opens, so the failure above comes from the flipped bit alone.
  EXPECT_EQ(parse_secret_key(text, never_asked(), &read), FileResult::kOk);
}

// Limits far beyond any key's are refused before a password is asked for: deriving with them
// would not end.
TEST(MinisignFiles, EncryptedKeyWithLimitsBeyondAnyKeysIsRefused) {
  PublicKey public_key;
  SecretKey made;
  ASSERT_TRUE(signing::generate_key_pair(&public_key, &made));
  Password password;
  give(&password, "pw");
  std::string text;
  ASSERT_EQ(secret_key_file(made, &password, kTestOps, kTestMem, &text), FileResult::kOk);
  // Byte 4 of a little-endian limit counts units of 2^32, so 0x10 there adds 2^36. That is 16
  // times kMaxOpsLimit and 4 times kMaxMemLimit, and each limit is raised alone to show that both
  // are checked.
  for (size_t at : {kOpsLimitAt + 4, kMemLimitAt + 4}) {
    SCOPED_TRACE(at);
    SecretKey read;
    EXPECT_EQ(parse_secret_key(with_bytes_changed(text, [at](uint8_t* bytes) { bytes[at] = 0x10; }),
                               never_asked(), &read),
              FileResult::kLimitsTooHigh);
  }
}

TEST(MinisignFiles, BadSecretKeysAreToldApart) {
  std::string text = kSecretW;
  const size_t line = text.find('\n') + 1;
  // The data line's first four characters hold "Ed" and the first derivation byte.
  auto with_head = [&](const char* head) {
    std::string changed = text;
    // Four base64 characters are exactly three bytes, so swapping them leaves the rest of the line
    // aligned and unchanged.
    changed.replace(line, 4, head);
    return changed;
  };
  struct Case {
    std::string text;
    FileResult result;
  };
  // Cutting six characters removes the newline and five of the 212 base64 characters. The 207 left
  // are not a multiple of four, so the result is kBadBase64 and not kWrongLength. "RWUA" holds
  // "Ee" and a zero byte; "RWQB" holds "Ed" and a first derivation byte of 1, which is neither
  // "Sc" nor two zeros.
  const Case cases[] = {
      {"untrusted: x\n" + text.substr(line), FileResult::kNoUntrustedComment},
      {text.substr(0, line), FileResult::kBadBase64},
      {text.substr(0, text.size() - 6) + "\n", FileResult::kBadBase64},
      {with_head("RWUA"), FileResult::kUnknownAlgorithm},
      {with_head("RWQB"), FileResult::kUnknownDerivation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SecretKey key;
    EXPECT_EQ(parse_secret_key(c.text, never_asked(), &key), c.result);
  }
}

TEST(MinisignFiles, SignaturesOfMinisignVerifyHashedAndLegacy) {
  PublicKey key;
  ASSERT_EQ(parse_public_key(kPublicW, &key), FileResult::kOk);
  for (const char* text : {kHashedSignature, kLegacySignature}) {
    SCOPED_TRACE(text);
    Signature signature;
    ASSERT_EQ(parse_signature(text, &signature), FileResult::kOk);
    EXPECT_EQ(signature.trusted_comment, "fixture");
    // This compares pointers, not text, which works because the loop variable is a copy of the
    // constant's own pointer.
    EXPECT_EQ(signature.prehashed, text == kHashedSignature);
    // The rewritten file must equal minisign's byte for byte. This has to run before the trusted
    // comment is altered below.
    EXPECT_EQ(signature_file(signature, "signature from minisign secret key"), text);
    MemorySource good(kSigned);
    EXPECT_EQ(signing::verify_source(key, signature, good, {}), signing::VerifyResult::kOk);
    MemorySource changed("hellp\n");
    EXPECT_EQ(signing::verify_source(key, signature, changed, {}),
              signing::VerifyResult::kBadSignature);
    // The file's signature does not cover the comment, so only the global signature breaks. The
    // good source is verified a second time here, so the first verification must not leave it used
    // up.
    signature.trusted_comment = "fixturf";
    EXPECT_EQ(signing::verify_source(key, signature, good, {}),
              signing::VerifyResult::kBadTrustedComment);
  }
}

TEST(MinisignFiles, BadSignaturesAreToldApart) {
  const std::string text = kHashedSignature;
  std::string lines[4];
  size_t at = 0;
  // Each line is stored without its newline, which join puts back. The fixture must have four
  // lines that all end in one.
  for (std::string& line : lines) {
    size_t end = text.find('\n', at);
    line = text.substr(at, end - at);
    at = end + 1;
  }
  auto join = [](std::initializer_list<std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) joined += part + "\n";
    return joined;
  };
  struct Case {
    std::string text;
    FileResult result;
  };
  // The short data line decodes to 12 bytes where 74 are needed, and "RUU" turns the algorithm
  // into "EE". The 1025-byte comment is one byte over kMaxCommentSize. Dropping four characters
  // from the last line leaves valid base64 for 61 bytes instead of 64, which is reported just like
  // a missing line.
  const Case cases[] = {
      {join({lines[1], lines[2], lines[3]}), FileResult::kNoUntrustedComment},
      {join({lines[0]}), FileResult::kBadBase64},
      {join({lines[0], "RUQjkET7W1XtLki/", lines[2], lines[3]}), FileResult::kWrongLength},
      {join({lines[0], "RUU" + lines[1].substr(3), lines[2], lines[3]}),
       FileResult::kUnknownAlgorithm},
      {join({lines[0], lines[1]}), FileResult::kNoTrustedComment},
      {join({lines[0], lines[1], "fixture", lines[3]}), FileResult::kNoTrustedComment},
      {join({lines[0], lines[1], "trusted comment: " + std::string(1025, 'c'), lines[3]}),
       FileResult::kCommentTooLong},
      {join({lines[0], lines[1], lines[2]}), FileResult::kNoGlobalSignature},
      {join({lines[0], lines[1], lines[2], lines[3].substr(4)}), FileResult::kNoGlobalSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Signature signature;
    EXPECT_EQ(parse_signature(c.text, &signature), c.result);
  }
  // Lines may end in "\r\n".
  Signature signature;
  EXPECT_EQ(parse_signature(join({lines[0] + "\r", lines[1] + "\r", lines[2] + "\r", lines[3]}),
                            &signature),
            FileResult::kOk);
  // The "\r" must not stay in the comment, since the global signature covers the exact text and
  // would fail with an extra byte.
  EXPECT_EQ(signature.trusted_comment, "fixture");
}

}  // namespace
}  // namespace packer::minisign
