/*
 * Turns a window size into dictionary bits and passes one buffer to the codec, with a fixed
 * literal coding or, for kAuto, through implode_smaller.
 */
#include "packer/pack_stream.h"

namespace packer {

unsigned dictionary_bits_for_window(unsigned long window) {
  // An accepted window is 64 << bits: 64 << 5 is 2048.
  switch (window) {
    case 1024:
      return 4;
    case 2048:
      return 5;
    case 4096:
      return 6;
    default:
      return 0;
  }
}

std::vector<uint8_t> pack_stream(std::span<const uint8_t> data, LiteralChoice literals,
                                 unsigned dictionary_bits, ImplodeEffort effort) {
  switch (literals) {
    case LiteralChoice::kBinary:
      return implode(data, LiteralCoding::kBinary, dictionary_bits, effort);
    case LiteralChoice::kText:
      return implode(data, LiteralCoding::kText, dictionary_bits, effort);
    case LiteralChoice::kAuto:
      break;
  }
  return implode_smaller(data, dictionary_bits, effort);
}

}  // namespace packer
