// The keygen, sign and verify commands: key pairs in minisign's formats, signatures embedded in
// self-extracting files or kept beside them, and their checks.
//
// Exit statuses: 0 when the job is done (for verify: the signature holds), 1 when it failed
// (for verify: the signature does not hold, is missing, or cannot be checked), 2 for bad usage.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "packer/create_job.h"
#include "packer/minisign_files.h"

namespace packer {

struct KeygenWords {
  std::string public_path;
  std::string secret_path;
  std::string password_fd;
  bool unencrypted = false;
  bool force = false;
};
void define_keygen(CLI::App& keygen, KeygenWords& words);
int run_keygen(const CLI::App& keygen, const KeygenWords& words);

struct SignWords {
  std::vector<std::string> operands;  // SECKEY FILE
  std::string password_fd;
  bool detached = false;
};
void define_sign(CLI::App& sign, SignWords& words);
int run_sign(const CLI::App& sign, const SignWords& words);

struct VerifyWords {
  std::string key;
  std::vector<std::string> files;
  std::string detached;
};
void define_verify(CLI::App& verify, VerifyWords& words);
int run_verify(const CLI::App& verify, const VerifyWords& words);

// create's signing options: --sign SECKEY, --detached, --password-fd N.
struct CreateSigningWords {
  std::string secret_path;
  std::string password_fd;
  bool detached = false;
};
void define_create_signing(CLI::App& create, CreateSigningWords& words);

// Signing a file that create makes: the key is read (its password asked for) before any work,
// the file is signed under its temporary name, and the detached signature is written once it is
// in place.
class CreateSigning {
 public:
  // Checks the words and reads the key, and sets request->seal; 0, kFailure or kBadUsage.
  int prepare(const CLI::App& create, const CreateSigningWords& words, CreateRequest* request);
  // After the file is in place: writes OUTPUT.minisig when asked; 0 or kFailure.
  int finish(const std::string& output);

 private:
  std::unique_ptr<minisign::SecretKey> key_;
  bool detached_ = false;
};

}  // namespace packer
