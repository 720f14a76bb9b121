// Text made safe for a terminal: stored names, labels and host paths as wq4zip prints them.
#pragma once

#include <string>
#include <string_view>

namespace packer {

// A name or label made safe for a terminal: printable ASCII and well-formed UTF-8 of printable
// characters pass, every other byte becomes '?'.
std::string printable(std::string_view bytes);

// A name for a listing, escaped where the terminal would be steered by it: control characters
// (below 0x20, 0x7F, and U+0080..U+009F) as \xHH or \uHHHH, the bidirectional embeddings,
// overrides and isolates (U+202A..U+202E, U+2066..U+2069) as \uHHHH, and every byte that is
// not part of well-formed UTF-8 as \xHH. Everything else passes as it is.
std::string escaped(std::string_view bytes);

// A host path or stored name for a message: printable, between single quotes.
std::string shown(std::string_view host_path);

// A byte below 0x20 or 0x7F, which no stored name or label may hold.
[[nodiscard]] inline bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace packer
