// explode: decodes one stream of the PKWARE Data Compression Library's compressed format.
//
// Stream: a literal-mode byte (0: literals are 8 plain bits; 1: literals use the fixed literal
// code), a dictionary byte D (4, 5 or 6: a window of 1024, 2048 or 4096 bytes), then a bit
// stream, read from the low bit of each byte upward, that ends with the end code (copy length
// 519). Nothing after the byte that holds the end code's last bit is asked for.
//
// Format notes (the quirks the decoder has to get right):
// - The two header bytes are literal mode first, dictionary bits second; both must be in the
//   first delivery, and that delivery must hold more than 4 bytes.
// - Each token is one flag bit (0 literal, 1 copy). Plain fields (mode-0 literals, extra length
//   bits, low distance bits) are read low bit first; the three fixed Huffman codes (literal,
//   length, distance) are complemented canonical codes sent top bit first.
// - A copy of length 2 has 2 low distance bits, any other copy has D; so length 2 reaches back
//   at most 256 bytes, the others at most the window. Copies may overlap their own output.
// - The end code is a copy length, 519; the rest of its byte is padding.
//
// Callbacks. Both get the caller's `context` pointer first, as it was passed to explode, so a
// caller keeps its state with the call and the decoder holds none of it. `read` is called once at the start and again only after every byte of the last
// delivery has been used, and only when the decoder needs a bit it does not hold: while the
// bits held can still finish the end code it is not called. It always gets the decoder's
// 2,048-byte input buffer and a count of 2,048, returns how many bytes it placed there (1 to
// 2,048; a larger value is taken as 2,048), and 0 at the end of input. `write` gets the output
// in blocks of exactly 4,096 bytes and, at the end, once more with the rest (count 0 when the
// output is a multiple of 4,096, also when it is empty); its result is ignored.
//
// Results:
//   status           when                                                   writes
//   kOk              the end code was reached                               all output
//   kBadDictionary   dictionary byte not 4, 5 or 6                          nothing
//   kBadLiteralMode  literal-mode byte not 0 or 1 (dictionary byte valid)   nothing
//   kShortHeader     the first delivery held 4 bytes or fewer               nothing
//   kBadData         a distance before the first output byte, or the input  what was decoded
//                    ended before the end code                              before the fault
// The checks are made in that order: first delivery, dictionary byte, literal-mode byte.
// On kBadData every byte decoded before the faulty token is still written (full blocks, then
// the rest), so a damaged stream keeps what could be decoded; the faulty token writes nothing.
//
// Work area: all of the decoder's state lives in the caller's work area of at least
// kExplodeWorkAreaSize bytes (input buffer, window and output block, bit buffer, positions); it
// need not be aligned or zeroed. The decoder has no heap use and no mutable static data, so
// decodes on different work areas can run side by side; its code tables are constants (the
// largest built once at start-up, before main, and only read afterwards).
//
// Safety: for every input, explode reads only the bytes delivered, its constant tables and its
// work area, writes only its work area, and ends: every token consumes input or ends the stream.
// The decoder is built to keep this: a fast loop runs only while the worst case of one token is
// held in the bits and the rest of the current delivery and fits in the space behind the output
// block; a careful step that counts every bit handles the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// Input and output callbacks: the caller's context, a byte buffer and a 16-bit count in, a 16-bit
// count out.
using ExplodeRead = uint16_t (*)(void* context, uint8_t* buffer, uint16_t* count);
using ExplodeWrite = uint16_t (*)(void* context, uint8_t* buffer, uint16_t* count);

// explode's results.
enum class ExplodeStatus : uint16_t {
  kOk = 0,              // the end code was reached
  kBadDictionary = 1,   // dictionary byte other than 4, 5 or 6; nothing written
  kBadLiteralMode = 2,  // literal-mode byte other than 0 or 1; nothing written
  kShortHeader = 3,     // the first delivery held 4 bytes or fewer; nothing written
  kBadData = 4,         // a distance before the first output byte, or input that ends early
};

inline constexpr size_t kExplodeWorkAreaSize = 12574;

// Decodes one stream: `read` and `write` are called with `context` (which explode never looks at).
[[nodiscard]] ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context,
                                    uint8_t* work_area);

// The same decode, which also tells where in the input the stream ended: after kOk, *last_used
// is how many bytes of the last delivery the stream used, up to and including the byte that
// holds the end code's last bit (1 to 2,048; the first delivery counts its two header bytes).
// The bytes delivered before it and this many make the stream's true length; the rest of the
// last delivery lies after the stream. After any other status, *last_used is 0.
[[nodiscard]] ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context,
                                    uint8_t* work_area, uint16_t* last_used);
