// The keygen, sign and verify commands: key pairs in minisign's formats, signatures embedded in
// self-extracting files or kept beside them, and their checks.
//
// Exit statuses: 0 when the job is done (for verify: the signature holds), 1 when it failed
// (for verify: the signature does not hold, is missing, or cannot be checked), 2 for bad usage.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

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

}  // namespace packer
