// The fixed codes of the compressed format, shared by the decoder and the encoder.
//
// Format notes:
// - Three fixed prefix codes: literals of mode 1 (256 symbols, up to 13 bits), copy lengths (16
//   symbols, up to 7 bits, each followed by extra plain bits) and distance high bits (64
//   symbols, up to 8 bits). Each is given by one code length per symbol.
// - Codes are handed out canonically (by length, then by symbol, each the previous plus one,
//   shifted left when the length grows); the stream carries the complement of that code, top
//   bit first. Since the stream is read from the low bit of each byte upward, a code word as it
//   lands in a bit buffer is the complement with its bits reversed: StreamCode.
// - All three codes are complete: every long enough bit sequence decodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dcl {

inline constexpr unsigned kLengthSymbols = 16;
inline constexpr unsigned kDistanceSymbols = 64;
inline constexpr unsigned kLiteralSymbols = 256;

// Code length of each length symbol.
inline constexpr uint8_t kLengthCodeBits[kLengthSymbols] = {2, 3, 3, 3, 4, 4, 4, 5,
                                                            5, 5, 5, 6, 6, 6, 7, 7};
// Smallest length of each length symbol, and the number of plain bits added to it. Symbol 15
// with all eight extra bits set is length 519, the end code.
inline constexpr uint16_t kLengthBase[kLengthSymbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                                         10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr uint8_t kLengthExtraBits[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                             1, 2, 3, 4, 5, 6, 7, 8};
// The largest length the codes can give ends the stream; every length below it is a real copy.
inline constexpr unsigned kEndLength = 519;
inline constexpr unsigned kMaxLength = kEndLength - 1;

// Code length of each distance symbol (a distance's high bits).
inline constexpr uint8_t kDistanceCodeBits[kDistanceSymbols] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,   //   0..15
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,   //  16..31
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,   //  32..47
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};  // 48..63

// Code length of each byte as a literal of mode 1 (short codes for the letters of text).
inline constexpr uint8_t kLiteralCodeBits[kLiteralSymbols] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,   //   0..15
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,   //  16..31
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,    //  32..47
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,   //  48..63
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,    //  64..79
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,    //  80..95
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,    //  96..111
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,   // 112..127
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,   // 128..143
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,   // 144..159
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,   // 160..175
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 176..191
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 192..207
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 208..223
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,   // 224..239
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};  // 240..255

// A code word as it lands in a bit buffer filled from the bottom: first stream bit in bit 0.
struct StreamCode {
  uint16_t bits;   // the complemented canonical code, reversed
  uint8_t length;  // its length in bits
};

template <size_t N>
struct StreamCodes {
  StreamCode code[N];
  constexpr const StreamCode& operator[](size_t symbol) const { return code[symbol]; }
};

template <size_t N>
constexpr StreamCodes<N> make_stream_codes(const uint8_t (&lengths)[N]) {
  StreamCodes<N> codes{};
  unsigned next = 0;  // next canonical code of the current length
  for (unsigned length = 1; length <= 16; ++length) {
    for (size_t symbol = 0; symbol < N; ++symbol) {
      if (lengths[symbol] != length) continue;
      const unsigned sent = ~next & ((1u << length) - 1);
      unsigned reversed = 0;
      for (unsigned bit = 0; bit < length; ++bit) {
        reversed |= ((sent >> bit) & 1u) << (length - 1 - bit);
      }
      codes.code[symbol] = {static_cast<uint16_t>(reversed), static_cast<uint8_t>(length)};
      ++next;
    }
    next <<= 1;
  }
  return codes;
}

// True when the code lengths use up every code word.
template <size_t N>
constexpr bool is_complete(const uint8_t (&lengths)[N]) {
  uint32_t space = 0;  // in units of 2^-16
  for (uint8_t length : lengths) space += 1u << (16 - length);
  return space == 1u << 16;
}
static_assert(is_complete(kLengthCodeBits));
static_assert(is_complete(kDistanceCodeBits));
static_assert(is_complete(kLiteralCodeBits));

inline constexpr StreamCodes kLengthCodes = make_stream_codes(kLengthCodeBits);
inline constexpr StreamCodes kDistanceCodes = make_stream_codes(kDistanceCodeBits);
inline constexpr StreamCodes kLiteralCodes = make_stream_codes(kLiteralCodeBits);

}  // namespace dcl
