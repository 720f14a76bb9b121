// Whole files signed and checked: the detached signature FILE.minisig that minisign reads, and
// the outcome of a check as the lines verify prints.
#pragma once

#include <string>

#include "packer/byte_source.h"
#include "packer/minisign_files.h"
#include "packer/signing.h"

namespace packer {

// Signs the file as it is now and writes the signature to signature_path (replacing one that is
// there); false with *error set.
[[nodiscard]] bool write_detached_signature(const std::string& file_path,
                                            const std::string& signature_path,
                                            const minisign::SecretKey& key, std::string* error);

// A signature checked: ok, and the line that says so or says why not.
struct CheckOutcome {
  bool ok = false;
  std::string line;
};

// Checks a signature over the source (zeros: where an embedded signature lies) against the key;
// what names the signature in the line ("the embedded signature", "signature 'FILE.minisig'").
CheckOutcome check_signature(const minisign::PublicKey& key, const minisign::Signature& signature,
                             const ByteSource& source, signing::ZeroRange zeros,
                             const std::string& what);

}  // namespace packer
