#include "packer/printable_text.h"

#include <cstddef>
#include <cstdint>

#include "archive/terminal_text.h"

namespace packer {

std::string masked(std::string_view bytes) {
  std::string out(bytes.size(), '?');
  (void)mask_controls(bytes.data(), bytes.size(), out.data());
  return out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const TextUnit unit = text_unit(bytes.data() + i, bytes.size() - i);
    // A byte that is not part of well-formed UTF-8 would show as something else on every
    // terminal: it becomes '?' as well.
    const bool stray = unit.length == 1 && static_cast<uint8_t>(bytes[i]) >= 0x80;
    if (unit.control || stray) {
      out.append(unit.length, '?');
    } else {
      out.append(bytes.substr(i, unit.length));
    }
    i += unit.length;
  }
  return out;
}

std::string shown(std::string_view host_path) {
  std::string text(1, '\'');
  text += printable(host_path);
  text += '\'';
  return text;
}

}  // namespace packer
