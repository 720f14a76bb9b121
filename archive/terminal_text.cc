/*
 * Copies text unit by unit, turning each byte of a control into '?' so that the length stays the
 * same. mask_controls steps by what text_unit reports; that judges ASCII directly and passes other
 * bytes to decode_utf8, where a length of 0 means the first byte must be judged alone.
 */
#include "archive/terminal_text.h"

uint32_t decode_utf8(const char* text, size_t left, size_t* length) {
  *length = 0;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t n;
  uint32_t code;
  // C0 and C1 could begin only overlong forms, so two-byte leads start at C2.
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
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  // Overlong forms, the UTF-16 surrogates and code points past U+10FFFF are not well formed.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  *length = n;
  return code;
}

namespace {

bool steers_the_terminal(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

TextUnit text_unit(const char* text, size_t left) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first == 0 || is_control_byte(first)};
  size_t length = 0;
  const uint32_t code = decode_utf8(text, left, &length);
  // The byte is at least 0x80 here, so this marks 0x80 to 0x9F. Advancing by one byte lets a
  // well-formed sequence right behind it be found.
  if (length == 0) return {1, first <= 0x9F};
  return {length, steers_the_terminal(code)};
}

bool mask_controls(const char* text, size_t length, char* out) {
  bool masked = false;
  size_t i = 0;
  while (i < length) {
    const TextUnit unit = text_unit(text + i, length - i);
    for (size_t k = 0; k < unit.length; ++k) out[i + k] = unit.control ? '?' : text[i + k];
    masked = masked || unit.control;
    i += unit.length;
  }
  return masked;
}
