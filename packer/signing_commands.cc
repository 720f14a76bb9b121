/*
 * Defines and runs the keygen, sign and verify commands and the signing options of create. Each
 * define_ function binds options to a words struct, which the matching run_ function, or
 * CreateSigning::prepare, reads after parsing. The words are checked before a key is loaded or a
 * password asked for, and failures come back as a status after a message. For create the work is
 * split: prepare loads the key and leaves a seal callback in the request, and finish writes the
 * detached signature with the key that prepare kept.
 */
#include "packer/signing_commands.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/extension_block.h"
#include "packer/byte_source.h"
#include "packer/command_status.h"
#include "packer/dos_stamp.h"
#include "packer/embedded_signature.h"
#include "packer/file_signing.h"
#include "packer/key_files.h"
#include "packer/minisign_files.h"
#include "packer/password_input.h"
#include "packer/printable_text.h"
#include "packer/signing.h"

namespace packer {

namespace {

// The cost of the password key derivation of a new secret key: scrypt's "sensitive" limits, those
// minisign uses (about a second and 1 GiB of memory).
constexpr uint64_t kOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr uint64_t kMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;

constexpr const char* kPublicDefault = "wq4zip.pub";
constexpr const char* kSecretDirectory = ".wq4zip";
constexpr const char* kSecretDefault = "wq4zip.key";

// lstat does not follow links, so a dangling symbolic link counts as existing. A path that cannot
// be examined counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The descriptor is kept as text, so that check_password_fd can parse it and word the error
// itself; keygen, sign and create share this option.
CLI::Option* password_fd_option(CLI::App& command, std::string& value) {
  return command
      .add_option("--password-fd", value,
                  "read the password as one line from descriptor N (for scripts),\n"
                  "not from the terminal")
      ->option_text("N");
}

// The --password-fd word checked into an origin; 0 or the usage error's status.
int check_password_fd(const CLI::App& command, const std::string& value, PasswordOrigin* origin) {
  // The option is counted rather than its word tested, so an empty word still reaches the parser.
  // Without the option, origin keeps its default, the terminal.
  if (command.count("--password-fd") == 0) return 0;
  if (!parse_password_fd(value, origin)) {
    return bad_value("--password-fd", value, "use a descriptor number");
  }
  return 0;
}

// The embedded signature of the file checked against the key.
int verify_embedded(const std::string& file, const minisign::PublicKey& key,
                    const ByteSource& source, const SignatureRecordPlace& place) {
  uint8_t payload[kSignaturePayload];
  minisign::Signature signature;
  // The length is compared first: a payload of another size ends the test before anything is read
  // into the fixed buffer, and the decoder runs only after a complete read.
  if (place.payload_length != sizeof payload ||
      !source.read_at(place.payload_offset, payload, sizeof payload) ||
      !decode_signature_payload(payload, &signature)) {
    print_error(printable(file) + ": its signature record is empty or damaged");
    return kFailure;
  }
  // The payload's own place is passed as the range of zeros, because a signature cannot cover the
  // bytes that hold it.
  CheckOutcome outcome =
      check_signature(key, signature, source, {place.payload_offset, place.payload_length},
                      "the embedded signature");
  if (!outcome.ok) {
    print_error(printable(file) + ": " + outcome.line);
    return kFailure;
  }
  std::printf("%s: %s\n", printable(file).c_str(), outcome.line.c_str());
  return with_output_written(0);
}

}  // namespace

// The defaults appear here only in the help text; run_keygen puts them in when a path is left
// empty.
void define_keygen(CLI::App& keygen, KeygenWords& words) {
  keygen
      .add_option("-p,--public", words.public_path,
                  std::string("where the public key goes (default: ") + kPublicDefault + ")")
      ->option_text("PUBKEY");
  keygen
      .add_option("-s,--secret", words.secret_path,
                  std::string("where the secret key goes (default: ~/") + kSecretDirectory + "/" +
                      kSecretDefault + ",\nmode 0600)")
      ->option_text("SECKEY");
  keygen.add_flag("-W,--no-password", words.unencrypted,
                  "keep the secret key without a password (anyone who can read\n"
                  "the file can sign as you)");
  keygen.add_flag("-f,--force", words.force, "replace key files that are there");
  password_fd_option(keygen, words.password_fd);
}

int run_keygen(const CLI::App& keygen, const KeygenWords& words) {
  PasswordOrigin origin;
  if (int status = check_password_fd(keygen, words.password_fd, &origin); status != 0) {
    return status;
  }
  // The two options contradict each other, so the command stops instead of ignoring the password.
  if (words.unencrypted && keygen.count("--password-fd") > 0) {
    return usage_error("--password-fd and -W: a key without a password takes none");
  }
  const std::string public_path = words.public_path.empty() ? kPublicDefault : words.public_path;
  std::string secret_path = words.secret_path;
  if (secret_path.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return usage_error("HOME is not set: name the secret key's file with -s SECKEY");
    }
    const std::string directory = std::string(home) + "/" + kSecretDirectory;
    // Mode 0700 keeps other users out of a directory made here. One that is already there is
    // accepted with the mode it has.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      print_error("cannot make " + shown(directory) + ": " + std::strerror(errno));
      return kFailure;
    }
    secret_path = directory + "/" + kSecretDefault;
  }
  // The same name for both would, with --force, let the public key replace the secret key written
  // just before it.
  if (public_path == secret_path) return usage_error("the public and secret key need two files");
  // Looking for old files now stops the command before it asks for a password. The writes below
  // still get kNewOnly, which covers a file that appears in between.
  if (!words.force) {
    for (const std::string& path : {secret_path, public_path}) {
      if (exists(path)) {
        print_error(shown(path) + " already exists; give --force to replace it");
        return kFailure;
      }
    }
  }
  std::string error;
  minisign::Password password;
  if (!words.unencrypted) {
    if (!read_password(origin, "Password for the new secret key: ", true, &password, &error)) {
      print_error(error);
      return kFailure;
    }
    // read_password reports success for an empty line, so emptiness has to be tested here; a key
    // without a password must be asked for with -W.
    if (password.length == 0) {
      print_error("the password is empty: give one, or -W for a key without a password");
      return kFailure;
    }
  }
  minisign::PublicKey public_key;
  minisign::SecretKey secret_key;
  if (!signing::generate_key_pair(&public_key, &secret_key)) {
    print_error("cannot make a key pair: libsodium could not be started");
    return kFailure;
  }
  std::string secret_text;
  // A null password asks for an unencrypted file; the two limits set the cost of deriving a key
  // from a password.
  minisign::FileResult made = minisign::secret_key_file(
      secret_key, words.unencrypted ? nullptr : &password, kOpsLimit, kMemLimit, &secret_text);
  if (made != minisign::FileResult::kOk) {
    print_error("cannot write the secret key: it is " + std::string(minisign::describe(made)));
    return kFailure;
  }
  const Placing placing = words.force ? Placing::kReplace : Placing::kNewOnly;
  const bool secret_written = write_text_file(secret_path, secret_text, 0600, placing, &error);
  // The text holds the secret key, so it is wiped before the result is looked at, on success and
  // failure alike.
  sodium_memzero(secret_text.data(), secret_text.size());
  if (!secret_written) {
    print_error(error);
    return kFailure;
  }
  // The secret key is already on disk at this point. For a new pair it is removed again, so that a
  // second attempt is not stopped by the file left behind. With --force the old secret key may be
  // replaced already, so the new one stays and the message says to make the pair again.
  if (!write_text_file(public_path, minisign::public_key_file(public_key), 0644, placing, &error)) {
    if (placing == Placing::kNewOnly) unlink(secret_path.c_str());
    print_error(error + (placing == Placing::kNewOnly ? ""
                                                      : "; the secret key " + shown(secret_path) +
                                                            " is new: make the "
                                                            "pair again"));
    return kFailure;
  }
  const std::string id = minisign::key_id_text(public_key.id);
  const std::string text = minisign::public_key_text(public_key);
  // The nine arguments follow the nine %s in order; paths and the public key recur because the
  // sample commands repeat them.
  std::printf(
      "Key pair %s made.\n"
      "Public key: %s, to give to those who check your files:\n  %s\n"
      "Secret key: %s, %s\n"
      "Sign with:  wq4zip create --sign %s OUTPUT SOURCE..., or wq4zip sign %s FILE\n"
      "Check with: wq4zip verify --key %s FILE, or minisign -Vm FILE -P %s\n",
      id.c_str(), printable(public_path).c_str(), text.c_str(), printable(secret_path).c_str(),
      words.unencrypted ? "NOT encrypted: anyone who can read it can sign as you"
                        : "encrypted with your password; keep it to yourself",
      printable(secret_path).c_str(), printable(secret_path).c_str(),
      printable(public_path).c_str(), text.c_str());
  return with_output_written(0);
}

// The operands are gathered in one list without names, and run_sign checks their number and order.
void define_sign(CLI::App& sign, SignWords& words) {
  sign.add_flag("--detached", words.detached,
                "also write FILE.minisig, a signature of the signed file that\n"
                "minisign -V checks");
  password_fd_option(sign, words.password_fd);
  sign.add_option("operands", words.operands)->option_text("SECKEY FILE");
}

int run_sign(const CLI::App& sign, const SignWords& words) {
  PasswordOrigin origin;
  if (int status = check_password_fd(sign, words.password_fd, &origin); status != 0) {
    return status;
  }
  if (words.operands.size() != 2) return usage_error("sign needs SECKEY and FILE");
  StampRule rule;
  std::string refused;
  // The rule is only checked, not used further in this function: signing_time reads the
  // environment again and drops the message. Checking before load_secret_key also reports a bad
  // setting before a password is asked for.
  if (!stamp_rule_from_environment(&rule, &refused)) {
    print_error(refused);
    return kFailure;
  }
  const std::string& secret_path = words.operands[0];
  const std::string& file = words.operands[1];
  minisign::SecretKey key;
  std::string error;
  if (!load_secret_key(secret_path, origin, &key, &error)) {
    print_error(error);
    return kFailure;
  }
  // The embedded signature comes first, as it changes the file; a detached one written earlier
  // would not match the result.
  if (!sign_self_extractor(file, file, key, &error)) {
    print_error(error);
    return kFailure;
  }
  std::printf("%s: signed by key %s\n", printable(file).c_str(),
              minisign::key_id_text(key.id()).c_str());
  const std::string signature_path = file + ".minisig";
  // Signing has just changed the file, so a signature beside it from before is stale. This is a
  // warning: the command still succeeds.
  if (!words.detached && exists(signature_path)) {
    print_error("warning: " + shown(signature_path) +
                " no longer matches the file; give --detached to write it anew");
  }
  if (words.detached) {
    if (!write_detached_signature(file, signature_path, key, &error)) {
      print_error(error);
      return kFailure;
    }
    std::printf("%s: detached signature in %s\n", printable(file).c_str(),
                printable(signature_path).c_str());
  }
  return with_output_written(0);
}

void define_verify(CLI::App& verify, VerifyWords& words) {
  verify
      .add_option("--key", words.key,
                  "the signer's public key: its file, or the key's base64 line\n"
                  "itself (as minisign -P takes it)")
      ->option_text("PUBKEY");
  verify
      .add_option("--detached", words.detached,
                  "check the signature in SIG (default: the one embedded in FILE,\n"
                  "or else FILE.minisig)")
      ->option_text("SIG");
  // The files are taken as a list, so that run_verify can answer none or several with its own
  // usage error.
  verify.add_option("FILE", words.files);
}

int run_verify(const CLI::App& verify, const VerifyWords& words) {
  if (verify.count("--key") == 0) return usage_error("verify needs --key PUBKEY");
  if (words.files.size() != 1) return usage_error("verify needs exactly one FILE");
  const std::string& file = words.files[0];
  minisign::PublicKey key;
  std::string error;
  // The word is either a file's name or the key's base64 line; load_public_key takes both forms.
  if (!load_public_key(words.key, &key, &error)) {
    print_error(error);
    return kFailure;
  }
  FileSource source;
  if (!source.open(file, &error)) {
    print_error(printable(file) + ": " + error);
    return kFailure;
  }
  std::string signature_path = words.detached;
  // An explicit --detached skips the search for an embedded signature, so the named file alone
  // decides.
  if (verify.count("--detached") == 0) {
    SignatureRecordPlace place;
    SignatureRecordResult found = find_signature_record(source, &place);
    // An embedded record settles the result: when it fails to verify, FILE.minisig is not tried in
    // its place.
    if (found == SignatureRecordResult::kFound) return verify_embedded(file, key, source, place);
    signature_path = file + ".minisig";
    // Only a file without a block or without a record falls back to FILE.minisig. Another result
    // means that something is there but cannot be used, and falling back would hide that.
    if (found != SignatureRecordResult::kNoBlock && found != SignatureRecordResult::kNoRecord) {
      print_error(printable(file) + ": its signature cannot be checked: the file has " +
                  describe(found));
      return kFailure;
    }
    // This test runs only for the default path, to say "not signed"; a missing file named with
    // --detached is reported by the read below.
    if (!exists(signature_path)) {
      print_error(printable(file) + ": not signed: no signature in it, and no " +
                  shown(signature_path) + " beside it");
      return kFailure;
    }
  }
  std::string text;
  if (!read_small_file(signature_path, &text, &error)) {
    print_error(error);
    return kFailure;
  }
  minisign::Signature signature;
  minisign::FileResult parsed = minisign::parse_signature(text, &signature);
  if (parsed != minisign::FileResult::kOk) {
    print_error("signature " + shown(signature_path) + " is " + minisign::describe(parsed));
    return kFailure;
  }
  // The empty range leaves the bytes as they are: a detached signature covers the file with its
  // embedded record included.
  CheckOutcome outcome =
      check_signature(key, signature, source, {}, "signature " + shown(signature_path));
  if (!outcome.ok) {
    print_error(printable(file) + ": " + outcome.line);
    return kFailure;
  }
  std::printf("%s: %s\n", printable(file).c_str(), outcome.line.c_str());
  return with_output_written(0);
}

}  // namespace packer

namespace packer {

void define_create_signing(CLI::App& create, CreateSigningWords& words) {
  create
      .add_option("--sign", words.secret_path,
                  "sign OUTPUT with the secret key SECKEY: the signature goes\n"
                  "into OUTPUT's extension block (wq4zip verify checks it)")
      ->option_text("SECKEY");
  create.add_flag("--detached", words.detached,
                  "with --sign: also write OUTPUT.minisig, which minisign -V\n"
                  "checks");
  password_fd_option(create, words.password_fd);
}

int CreateSigning::prepare(const CLI::App& create, const CreateSigningWords& words,
                           CreateRequest* request) {
  const bool signing = create.count("--sign") > 0;
  if (!signing) {
    // Options that need --sign are refused without it, so that nobody takes an unsigned output for
    // a signed one.
    if (words.detached) return usage_error("--detached goes with --sign SECKEY");
    if (create.count("--password-fd") > 0) return usage_error("--password-fd goes with --sign");
    return 0;
  }
  if (request->output == "-") {
    return usage_error(
        "--sign writes a file: the signature covers the whole file, so it cannot "
        "go to standard output");
  }
  PasswordOrigin origin;
  if (int status = check_password_fd(create, words.password_fd, &origin); status != 0) {
    return status;
  }
  // The first reader would take input meant for the other. Without --password-fd the descriptor is
  // -1, so the test fails at once.
  if (origin.fd == STDIN_FILENO && create.count("--files-from") > 0 &&
      create.get_option("--files-from")->as<std::string>() == "-") {
    return usage_error("--password-fd 0 and --files-from - would both read standard input");
  }
  // The key lives in the member because both the seal callback and finish use it after this
  // function returns.
  key_ = std::make_unique<minisign::SecretKey>();
  std::string error;
  if (!load_secret_key(words.secret_path, origin, key_.get(), &error)) {
    print_error(error);
    return kFailure;
  }
  detached_ = words.detached;
  // The block holds a signature record of zeros, filled in on the temporary file, which no one
  // else has yet.
  request->reserve_signature = true;
  const minisign::SecretKey* key = key_.get();
  // The comment is made now, from the output's final name: the callback is given the path of a
  // temporary file, whose name does not belong in a signature.
  const std::string comment = trusted_comment_now(request->output);
  // The callback holds a plain pointer to the key, so this CreateSigning must outlive the last
  // call of seal. The comment is captured by value and needs no such care.
  request->seal = [key, comment](const std::string& path, std::string* failure) {
    return fill_signature_record(path, *key, comment, failure);
  };
  return 0;
}

// Call this after prepare and once output is complete, since the signature covers the finished
// file. Without --sign no key was loaded, and without --detached there is nothing more to write;
// both return 0.
int CreateSigning::finish(const std::string& output) {
  if (!key_ || !detached_) return 0;
  std::string error;
  if (!write_detached_signature(output, output + ".minisig", *key_, &error)) {
    print_error(error);
    return kFailure;
  }
  return 0;
}

}  // namespace packer
