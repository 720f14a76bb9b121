// implode: writes one stream of the PKWARE Data Compression Library's compressed format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class LiteralCoding : uint8_t {
  kBinary = 0,  // each literal is 8 plain bits
  kText = 1,    // literals use the fixed literal code
};

// How hard the encoder looks for the cheapest tokens. Every effort writes a valid stream; the
// output for a given input, coding, window and effort is always the same bytes.
enum class ImplodeEffort : uint8_t {
  kFast = 0,     // short match chains, long matches taken at once
  kDefault = 1,  // the archiving tool's choice: close to kBest at a fraction of its time
  kBest = 2,     // every candidate in the window, every match length weighed
};

// Compresses input with the given literal coding and dictionary bits (4, 5 or 6: a window of
// 1024, 2048 or 4096 bytes). The stream ends with the end code in its last byte; an empty input
// gives the 4-byte stream of header and end code. Any other dictionary_bits gives an empty
// vector (every valid stream is at least 4 bytes).
std::vector<uint8_t> implode(std::span<const uint8_t> input, LiteralCoding coding,
                             unsigned dictionary_bits,
                             ImplodeEffort effort = ImplodeEffort::kDefault);

// Compresses input with both literal codings and keeps the smaller stream (the binary one when
// both are the same size). The stream's first byte tells which coding it uses.
std::vector<uint8_t> implode_smaller(std::span<const uint8_t> input, unsigned dictionary_bits,
                                     ImplodeEffort effort = ImplodeEffort::kDefault);
