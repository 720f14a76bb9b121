// The rule for text that the stub and the archiving tool print on behalf of an archive (stored
// names, labels, paths): which bytes a terminal could take as a control rather than as text.
//
// Text notes:
// - C0 controls (0x01-0x1F) and DEL (0x7F) move the cursor, clear the screen or begin an escape
//   sequence. NUL ends a C string, so only callers with a length meet it; it counts as a control.
// - C1 controls (U+0080-U+009F) act like ESC sequences on many terminals, both as raw bytes
//   0x80-0x9F (an 8-bit terminal, or a byte that is not part of well-formed UTF-8) and as their
//   two-byte UTF-8 forms C2 80 to C2 9F.
// - The bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) reorder
//   the rest of the line as shown, so "evil<U+202E>txt.exe" reads as "evilexe.txt".
// - Every other byte is text: well-formed UTF-8 passes whole (its continuation bytes 0x80-0x9F
//   included), and a byte that is not part of well-formed UTF-8 but is no control passes too.
// Each byte of a control is shown as '?', so a shown name has as many bytes as the stored one.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the byte is a C0 control or DEL (NUL excluded): the bytes no stored name or label may
// hold at all.
[[nodiscard]] constexpr bool is_control_byte(unsigned char byte) {
  return (byte >= 1 && byte <= 31) || byte == 127;
}

// The code point of the well-formed UTF-8 sequence at text[0] (left bytes available) and its
// length in *length, or 0 in *length when text[0] begins no well-formed sequence of two bytes or
// more (ASCII included).
[[nodiscard]] uint32_t decode_utf8(const char* text, size_t left, size_t* length);

// One unit of text at text[0]: the bytes that are shown together (1 to 4) and whether a
// terminal could take them as a control. left must be at least 1.
struct TextUnit {
  size_t length;
  bool control;
};
[[nodiscard]] TextUnit text_unit(const char* text, size_t left);

// Copies the first length bytes of text to out with each byte of a control as '?'; out holds at
// least length bytes. Returns whether any byte was replaced.
bool mask_controls(const char* text, size_t length, char* out);
