// The reference decoder: every field read bit by bit, every code grown one bit at a time, with
// its own copy of the code lengths, so that it shares nothing with explode but the format.
#include "tests/support/reference_explode.h"

#include <algorithm>
#include <array>

namespace wq_test {
namespace {

constexpr std::array<unsigned, 16> kLengthBase = {3,  2,  4,  5,  6,  7,  8,   9,
                                                  10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<unsigned, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<unsigned, 16> kLengthCodeBits = {2, 3, 3, 3, 4, 4, 4, 5,
                                                      5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<unsigned, 64> kDistanceCodeBits = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 0-15
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 16-31
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 32-47
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // 48-63
};

constexpr std::array<unsigned, 256> kLiteralCodeBits = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0-15
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 16-31
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 32-47
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 48-63
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 64-79
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 80-95
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 96-111
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 112-127
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 128-143
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 144-159
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 160-175
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 176-191
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 192-207
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 208-223
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 224-239
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 240-255
};

constexpr unsigned kEndLength = 519;
constexpr size_t kHeaderBytes = 2;
constexpr size_t kMinFirstDelivery = 5;

// A canonical code read the plain way: per length, how many codes and which symbols, in order.
struct SlowCode {
  std::array<unsigned, 17> count{};  // codes of each length
  std::vector<unsigned> symbols;     // symbols by (length, value)

  template <size_t N>
  explicit SlowCode(const std::array<unsigned, N>& lengths) {
    for (unsigned length = 1; length <= 16; ++length) {
      for (unsigned s = 0; s < N; ++s) {
        if (lengths[s] == length) {
          ++count[length];
          symbols.push_back(s);
        }
      }
    }
  }
};

// Bits of the stream after its header, low bit of each byte first. Past the end it gives zeros
// and remembers that it ran out.
class SlowReader {
 public:
  explicit SlowReader(const std::vector<uint8_t>& stream) : stream_(stream) {}

  unsigned bit() {
    const size_t byte = kHeaderBytes + position_ / 8;
    if (byte >= stream_.size()) {
      overrun_ = true;
      return 0;
    }
    const unsigned b = (unsigned{stream_[byte]} >> (position_ % 8)) & 1u;
    ++position_;
    return b;
  }

  unsigned bits(unsigned n) {
    unsigned value = 0;
    for (unsigned k = 0; k < n; ++k) value |= bit() << k;
    return value;
  }

  // Inverts each bit and grows the code until it is a code word of its length.
  unsigned symbol(const SlowCode& code) {
    unsigned word = 0;
    unsigned first = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= 16; ++length) {
      word = (word << 1) | (bit() ^ 1u);
      const unsigned n = code.count[length];
      if (word >= first && word - first < n) return code.symbols[index + word - first];
      index += n;
      first = (first + n) << 1;
    }
    overrun_ = true;
    return 0;
  }

  bool overrun() const { return overrun_; }
  size_t bytes_used() const { return kHeaderBytes + (position_ + 7) / 8; }

 private:
  const std::vector<uint8_t>& stream_;
  size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace

ReferenceDecode reference_explode(const std::vector<uint8_t>& stream, size_t first_delivery) {
  static const SlowCode kLiteral(kLiteralCodeBits);
  static const SlowCode kLength(kLengthCodeBits);
  static const SlowCode kDistance(kDistanceCodeBits);
  ReferenceDecode d;
  const size_t first =
      first_delivery == kNoFirstDelivery ? stream.size() : std::min(stream.size(), first_delivery);
  if (first < (first_delivery == kNoFirstDelivery ? kHeaderBytes : kMinFirstDelivery)) {
    d.status = ExplodeStatus::kShortHeader;
    return d;
  }
  if (stream[1] < 4 || stream[1] > 6) {
    d.status = ExplodeStatus::kBadDictionary;
    return d;
  }
  if (stream[0] > 1) {
    d.status = ExplodeStatus::kBadLiteralMode;
    return d;
  }
  const bool coded_literals = stream[0] == 1;
  const unsigned dictionary_bits = stream[1];
  SlowReader r(stream);
  // A token counts only when all of its bits were in the stream.
  d.status = ExplodeStatus::kBadData;
  for (;;) {
    if (r.bit() == 0) {
      const unsigned byte = coded_literals ? r.symbol(kLiteral) : r.bits(8);
      if (r.overrun()) break;
      d.output.push_back(static_cast<uint8_t>(byte));
      d.tokens.push_back({1, 0});
      continue;
    }
    const unsigned s = r.symbol(kLength);
    const unsigned length = kLengthBase[s] + r.bits(kLengthExtra[s]);
    if (r.overrun()) break;
    if (length == kEndLength) {
      d.status = ExplodeStatus::kOk;
      d.bytes_used = r.bytes_used();
      return d;
    }
    const unsigned low_bits = length == 2 ? 2 : dictionary_bits;
    const unsigned high = r.symbol(kDistance);
    const unsigned distance = (high << low_bits) + r.bits(low_bits) + 1;
    if (r.overrun()) break;
    if (distance > d.output.size()) return d;
    for (unsigned k = 0; k < length; ++k) d.output.push_back(d.output[d.output.size() - distance]);
    d.tokens.push_back({length, distance});
  }
  d.input_ended = true;
  return d;
}

}  // namespace wq_test
