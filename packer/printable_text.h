// Text made safe for a terminal: stored names, labels and host paths as wq4zip prints them.
#pragma once

#include <string>
#include <string_view>

#include "archive/terminal_text.h"

namespace packer {

// A name or label made safe for a terminal and for any character set: printable ASCII and
// well-formed UTF-8 of characters that are no control pass, every other byte becomes '?'.
std::string printable(std::string_view bytes);

// A name for a listing: every byte that a terminal could take as a control as '?'
// (archive/terminal_text.h), the rest as it is, as the stub shows names.
std::string masked(std::string_view bytes);

// A host path or stored name for a message: printable, between single quotes.
std::string shown(std::string_view host_path);

// A NUL, a C0 control or DEL, which no stored name or label may hold.
[[nodiscard]] inline bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte == 0 || is_control_byte(byte);
}

}  // namespace packer
