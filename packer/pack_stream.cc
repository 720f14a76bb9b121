#include "packer/pack_stream.h"

#include "codec/implode.h"

namespace packer {

unsigned dictionary_bits_for_window(unsigned long window) {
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
                                 unsigned dictionary_bits) {
  switch (literals) {
    case LiteralChoice::kBinary:
      return implode(data, LiteralCoding::kBinary, dictionary_bits);
    case LiteralChoice::kText:
      return implode(data, LiteralCoding::kText, dictionary_bits);
    case LiteralChoice::kAuto:
      break;
  }
  return implode_smaller(data, dictionary_bits);
}

}  // namespace packer
