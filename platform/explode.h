// explode: decodes one stream of the PKWARE Data Compression Library's compressed format.
//
// Stream: a literal-mode byte (0: literals are 8 plain bits; 1: literals use the fixed literal
// code), a dictionary byte D (4, 5 or 6: a window of 1024, 2048 or 4096 bytes), then a bit
// stream, read from the low bit of each byte upward, that ends with the end code (copy length
// 519). Nothing after the byte that holds the end code's last bit is asked for.
//
// Callbacks. `read` is called once at the start and again only after every byte of the last
// delivery has been used; it always gets the decoder's 2,048-byte input buffer and a count of
// 2,048, returns how many bytes it placed there (1 to 2,048), and 0 at the end of input. `write`
// gets the output in blocks of exactly 4,096 bytes and, at the end, once more with the rest
// (count 0 when the output is a multiple of 4,096); its result is ignored.
//
// Work area: all of the decoder's state lives in the caller's work area of at least
// kExplodeWorkAreaSize bytes (window, input buffer, bit buffer). The decoder has no heap use and
// no mutable static data, so two decodes can run side by side; its code tables are constants.
//
// Safety: for every input, explode reads only the bytes delivered and its work area, writes only
// its work area, and ends: every token consumes input or the stream stops.
#pragma once

#include <cstddef>
#include <cstdint>

// Input and output callbacks: a byte buffer and a 16-bit count in, a 16-bit count out.
using ExplodeRead = uint16_t (*)(uint8_t* buffer, uint16_t* count);
using ExplodeWrite = uint16_t (*)(uint8_t* buffer, uint16_t* count);

// explode's results.
enum class ExplodeStatus : uint16_t {
  kOk = 0,               // the end code was reached
  kBadDictionary = 1,    // dictionary byte other than 4, 5 or 6; nothing written
  kBadLiteralMode = 2,   // literal-mode byte other than 0 or 1; nothing written
  kShortHeader = 3,      // the first delivery held 4 bytes or fewer; nothing written
  kBadData = 4,          // a distance before the first output byte, or input that ends early
};

inline constexpr size_t kExplodeWorkAreaSize = 12574;

[[nodiscard]] ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, uint8_t* work_area);
