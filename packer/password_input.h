// Passwords for secret keys, read from the terminal without echo or from a descriptor that a
// script hands over; never from the command line or the environment, which other processes of
// the same user can read.
#pragma once

#include <string>

#include "packer/minisign_files.h"

namespace packer {

// Where a password comes from: the controlling terminal (fd < 0), or one line of descriptor fd.
struct PasswordOrigin {
  int fd = -1;
};

// Reads a password: on the terminal after the prompt, asked twice when confirm is set (the two
// must agree); from a descriptor, one line (its "\n" or "\r\n" not included), read a byte at a
// time so that nothing after it is taken. False with *error set when there is no terminal, the
// read fails, the line is longer than kMaxPasswordSize bytes, or the two answers differ.
[[nodiscard]] bool read_password(const PasswordOrigin& origin, const char* prompt, bool confirm,
                                 minisign::Password* password, std::string* error);

}  // namespace packer
