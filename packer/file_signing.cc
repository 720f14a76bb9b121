/*
 * Signs a whole file into a separate minisign text file, and turns the check of a signature into a
 * verdict with a line for the user. Signing hashes the file, signs the hash together with a
 * trusted comment, and writes the text last, so a file that cannot be read leaves signature_path
 * untouched. Checking leaves the cryptography to signing::verify_source and only words its result.
 */
#include "packer/file_signing.h"

#include <ctime>

#include "packer/key_files.h"
#include "packer/printable_text.h"

namespace packer {

namespace {

// A trusted comment for the terminal: its tabs (minisign puts them between the fields) as
// spaces, then made printable.
std::string shown_comment(std::string comment) {
  // The parameter is a copy, so the signed comment itself keeps its tabs.
  for (char& c : comment) {
    if (c == '\t') c = ' ';
  }
  return printable(comment);
}

}  // namespace

bool write_detached_signature(const std::string& file_path, const std::string& signature_path,
                              const minisign::SecretKey& key, std::string* error) {
  FileSource source;
  if (!source.open(file_path, error)) {
    *error = "cannot sign " + shown(file_path) + ": " + *error;
    return false;
  }
  uint8_t hash[minisign::kHashSize];
  // The empty range takes no bytes as zeros: a detached signature covers the file exactly as it
  // stands.
  if (!signing::hash_source(source, {}, hash)) {
    *error = "cannot read " + shown(file_path);
    return false;
  }
  // "out/setup.exe" gives "setup.exe", and a path without a slash is kept whole, so the trusted
  // comment shows no directory.
  const size_t slash = file_path.rfind('/');
  const std::string name = slash == std::string::npos ? file_path : file_path.substr(slash + 1);
  minisign::Signature signature;
  signing::sign_hash(key, hash, signing::trusted_comment_for(name, signing::signing_time()),
                     &signature);
  const std::string text = minisign::signature_file(
      signature, "signature from wq4zip secret key " + minisign::key_id_text(signature.key_id));
  return write_text_file(signature_path, text, 0644, Placing::kReplace, error);
}

CheckOutcome check_signature(const minisign::PublicKey& key, const minisign::Signature& signature,
                             const ByteSource& source, signing::ZeroRange zeros,
                             const std::string& what) {
  const std::string key_id = minisign::key_id_text(key.id);
  // The trusted comment is quoted only on kOk, since in the other cases its text is not proven to
  // come from the key's holder.
  switch (signing::verify_source(key, signature, source, zeros)) {
    case signing::VerifyResult::kOk:
      return {true, what + " holds, by key " + key_id +
                        "\n  trusted comment: " + shown_comment(signature.trusted_comment)};
    case signing::VerifyResult::kOtherKey:
      return {false, what + " was made by key " + minisign::key_id_text(signature.key_id) +
                         ", not by key " + key_id};
    case signing::VerifyResult::kBadSignature:
      return {false, what + " does not hold: the file is not as key " + key_id +
                         " signed it (changed since, or the signature is forged)"};
    case signing::VerifyResult::kBadTrustedComment:
      return {false, what + " does not hold: its trusted comment was changed"};
    case signing::VerifyResult::kUnreadable:
      return {false, what + " cannot be checked: the file cannot be read"};
  }
  // Reached only by a value that no case names; it counts as a failed check.
  return {false, what + " cannot be checked"};
}

}  // namespace packer
