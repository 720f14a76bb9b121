// The literal-coding choice: one file's data as one compressed stream, literals as chosen.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/implode.h"

namespace packer {

enum class LiteralChoice : uint8_t {
  kBinary,  // literals as 8 plain bits
  kText,    // literals with the fixed literal code
  kAuto,    // per file, whichever stream is smaller
};
// The dictionary bits of a window of 1024, 2048 or 4096 bytes; 0 for any other size.
[[nodiscard]] unsigned dictionary_bits_for_window(unsigned long window);
// One compressed stream of data, ending with the end code in its last byte.
std::vector<uint8_t> pack_stream(std::span<const uint8_t> data, LiteralChoice literals,
                                 unsigned dictionary_bits,
                                 ImplodeEffort effort = ImplodeEffort::kDefault);

}  // namespace packer
