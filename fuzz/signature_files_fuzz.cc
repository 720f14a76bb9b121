// Fuzz target: the readers of key and signature files and of the signature record. Input: a
// byte that chooses the reader, then the bytes it reads. No input may make one read or write
// outside its buffers, ask for a password of an unencrypted key, or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/extension_block.h"
#include "packer/byte_source.h"
#include "packer/embedded_signature.h"
#include "packer/minisign_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using packer::minisign::FileResult;
  switch (data[0] % 4) {
    case 0: {
      packer::minisign::PublicKey key;
      (void)packer::minisign::parse_public_key(text, &key);
      break;
    }
    case 1: {
      // No password is given, so an encrypted key stops before the key derivation (whose limits
      // the input would choose).
      packer::minisign::SecretKey key;
      bool asked = false;
      FileResult result = packer::minisign::parse_secret_key(
          text,
          [&asked](packer::minisign::Password*) {
            asked = true;
            return false;
          },
          &key);
      if (asked != (result == FileResult::kNeedsPassword)) std::abort();
      break;
    }
    case 2: {
      packer::minisign::Signature signature;
      (void)packer::minisign::parse_signature(text, &signature);
      break;
    }
    case 3: {
      packer::MemorySource source(text);
      packer::SignatureRecordPlace place;
      if (packer::find_signature_record(source, &place) != packer::SignatureRecordResult::kFound) {
        break;
      }
      if (place.payload_length != kSignaturePayload ||
          place.payload_offset + place.payload_length > text.size()) {
        std::abort();
      }
      packer::minisign::Signature signature;
      (void)packer::decode_signature_payload(data + 1 + place.payload_offset, &signature);
      break;
    }
  }
  return 0;
}
