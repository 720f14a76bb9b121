// Key and signature files on disk: read with their size bounded, written without losing what
// was there (a new file, or a whole replacement renamed into place), secret keys mode 0600.
#pragma once

#include <string>

#include "packer/minisign_files.h"
#include "packer/password_input.h"

namespace packer {

// The text of a small file (at most minisign::kMaxFileSize bytes); false with *error set.
[[nodiscard]] bool read_small_file(const std::string& path, std::string* text, std::string* error);

// A public key from a file, or given as the base64 line itself (as minisign -P takes it) when
// no file of that name exists.
[[nodiscard]] bool load_public_key(const std::string& file_or_key, minisign::PublicKey* key,
                                   std::string* error);

// A secret key from its file, the password asked for from origin when it is encrypted.
[[nodiscard]] bool load_secret_key(const std::string& path, const PasswordOrigin& origin,
                                   minisign::SecretKey* key, std::string* error);

// How a file is put in place: as a new file only, or replacing one that is there.
enum class Placing { kNewOnly, kReplace };

// Writes text as the file at path with the mode (less the umask), fsynced. kNewOnly refuses an
// existing file; kReplace writes a temporary file beside it and renames it over the old one.
// On failure nothing of it is left and an existing file is as it was.
[[nodiscard]] bool write_text_file(const std::string& path, const std::string& text, mode_t mode,
                                   Placing placing, std::string* error);

// The password origin of a --password-fd value: a descriptor number from 0 up.
[[nodiscard]] bool parse_password_fd(const std::string& text, PasswordOrigin* origin);

}  // namespace packer
