#include "packer/printable_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace packer {

namespace {

// The code point of the well-formed UTF-8 sequence at text[0] and its length, or a length of 0.
uint32_t decode_utf8(std::string_view text, size_t* length) {
  *length = 0;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t n;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  *length = n;
  return code;
}

// The length of the well-formed UTF-8 sequence of a printable character at text[0], or 0: the C1
// controls (below U+00A0) are not printable.
size_t printable_utf8_length(std::string_view text) {
  size_t length = 0;
  return decode_utf8(text, &length) >= 0xA0 ? length : 0;
}

bool steers_text(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char code_text[16];
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(bytes[i++]);
      continue;
    }
    size_t length = 0;
    const uint32_t code = c >= 0x80 ? decode_utf8(bytes.substr(i), &length) : 0;
    if (length == 0) {
      std::snprintf(code_text, sizeof code_text, "\\x%02X", c);
      out += code_text;
      ++i;
    } else if (steers_text(code)) {
      std::snprintf(code_text, sizeof code_text, "\\u%04X", static_cast<unsigned>(code));
      out += code_text;
      i += length;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    size_t length = c >= 0x80 ? printable_utf8_length(bytes.substr(i)) : 0;
    if (length == 0) {
      out.push_back('?');
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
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
