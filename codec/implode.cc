// implode: the archiving tool's encoder for the DCL compressed format.
//
// Format notes, as the encoder meets them:
// - Two header bytes: the literal mode (0 binary, 1 text) and the dictionary bits D (4, 5, 6).
//   The window is 2^(D+6) bytes; a distance may be the whole window but never reach before the
//   first byte of input.
// - The bit stream is filled from the low bit of each byte upward. Plain fields (extra length
//   bits, low distance bits, binary literals) go in low bit first.
// - The three fixed codes are canonical codes, complemented, sent top bit first. Each code word
//   is turned once, at compile time, into its bits in stream order, so writing one is a shift
//   and an OR into the bit buffer.
// - Every token starts with a flag bit: 0 literal, 1 copy. A copy is a length symbol with its
//   extra bits, then a distance symbol for (distance - 1) >> L and L low bits, where L is 2 for
//   length 2 (so its distance is at most 256) and D otherwise.
// - Lengths run from 2 to 518. Length 519 (symbol 15, extra bits all set) is the end code; the
//   stream stops in the byte that holds its last bit, padded with zero bits.
//
// The parse. All code lengths are fixed, so the cost in bits of every token is known before a
// byte is written, and the parse is a shortest path: cost[j] is the fewest bits that encode the
// first j bytes of a segment, and each position relaxes the literal and its matches forward.
// Distance costs only grow with the distance, so for each length the nearest match that long is
// the cheapest one; a hash chain walked nearest first yields exactly those (each new record
// length at a farther distance). Length-2 matches come from a table of the last place each byte
// pair was seen. A match of at least the effort's "nice" length ends the segment and is taken at
// once, which keeps runs and long repeats fast.
#include "codec/implode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/dcl_codes.h"

namespace {

constexpr unsigned kMinLength = 2;
using dcl::kEndLength;
using dcl::kMaxLength;
constexpr size_t kMaxPairDistance = 256;  // 64 distance symbols << 2 low bits
constexpr size_t kHeaderSize = 2;

using dcl::kDistanceCodes;
using dcl::kLengthBase;
using dcl::kLengthCodes;
using dcl::kLengthExtraBits;
using dcl::kLengthSymbols;
using dcl::kLiteralCodes;
using dcl::StreamCode;

// Length symbol of every length 2..519.
constexpr std::array<uint8_t, kEndLength + 1> kLengthSymbol = [] {
  std::array<uint8_t, kEndLength + 1> symbols{};
  for (size_t s = 0; s < kLengthSymbols; ++s) {
    for (unsigned e = 0; e < (1u << kLengthExtraBits[s]); ++e) {
      symbols[kLengthBase[s] + e] = static_cast<uint8_t>(s);
    }
  }
  return symbols;
}();
static_assert(kLengthSymbol[kEndLength] == 15 && kLengthSymbol[kMinLength] == 1);

// Bits of the flag, length code and extra bits of a copy of each length (distance not counted).
constexpr std::array<uint8_t, kMaxLength + 1> kLengthCost = [] {
  std::array<uint8_t, kMaxLength + 1> cost{};
  for (unsigned length = kMinLength; length <= kMaxLength; ++length) {
    const unsigned s = kLengthSymbol[length];
    cost[length] = static_cast<uint8_t>(1 + kLengthCodes[s].length + kLengthExtraBits[s]);
  }
  return cost;
}();

// Collects bits low first and writes them out four bytes at a time.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of `bits` (count at most 32, no bits set above it).
  void put(uint64_t bits, unsigned count) {
    buffer_ |= bits << count_;
    count_ += count;
    if (count_ >= 32) {
      for (int k = 0; k < 4; ++k) {
        out_.push_back(static_cast<uint8_t>(buffer_));
        buffer_ >>= 8;
      }
      count_ -= 32;
    }
  }

  // Writes the bits left, the last byte padded with zero bits.
  void finish() {
    for (unsigned k = 0; k < count_; k += 8) {
      out_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
    }
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;  // the stream being written
  uint64_t buffer_ = 0;        // bits not yet written, the oldest lowest
  unsigned count_ = 0;         // number of them, below 32 between calls
};

// Match finder and parse limits of one effort.
struct EffortLimits {
  unsigned chain;   // hash chain candidates tried per position
  unsigned nice;    // a match at least this long is taken without weighing the alternatives
  unsigned follow;  // inside a match longer than this, the chain is not searched again
};

constexpr EffortLimits limits_of(ImplodeEffort effort) {
  switch (effort) {
    case ImplodeEffort::kFast:
      return {2, 8, 4};
    case ImplodeEffort::kDefault:
      return {6, 32, 4};
    case ImplodeEffort::kBest:
      break;
  }
  return {1u << 12, kMaxLength, kMaxLength};
}

// The match finder's tables hold positions modulo 2^16 (the pair table modulo 2^8), which keeps
// all of them in the processor's near caches. An entry names the latest position below the
// current one with those low bits; an entry older than that only names some other position in
// the window, which costs a comparison but never a wrong copy, as every candidate is compared
// byte by byte. The chain table is twice the largest window, so that a slot is reused only by a
// position more than a window past every position that can still be a candidate.
constexpr size_t kChainSize = size_t{1} << 13;
constexpr unsigned kTripleBits = 15;  // the table of the newest position of each 3-byte hash
constexpr unsigned kQuadBits = 14;    // the heads of the chains of 4-byte hashes
// Positions in one shortest-path segment; longer inputs are parsed a segment at a time.
constexpr size_t kSegment = size_t{1} << 14;

class Encoder {
 public:
  Encoder(std::span<const uint8_t> input, LiteralCoding coding, unsigned dictionary_bits,
          EffortLimits limits, std::vector<uint8_t>& out)
      : in_(input.data()),
        size_(static_cast<ptrdiff_t>(input.size())),
        dictionary_bits_(dictionary_bits),
        window_(ptrdiff_t{1} << (dictionary_bits + 6)),
        limits_(limits),
        writer_(out),
        last_triple_(size_t{1} << kTripleBits),
        head_(size_t{1} << kQuadBits),
        chain_(kChainSize),
        last_pair_(size_t{1} << 16),
        nodes_(kSegment + kMaxLength + 1) {
    for (unsigned b = 0; b < 256; ++b) {
      literal_bits_[b] = coding == LiteralCoding::kText
                             ? static_cast<uint16_t>(kLiteralCodes[b].bits << 1)
                             : static_cast<uint16_t>(b << 1);
      literal_cost_[b] = coding == LiteralCoding::kText
                             ? static_cast<uint8_t>(1 + kLiteralCodes[b].length)
                             : uint8_t{9};
      literal_way_[b] = node_of(literal_cost_[b], 1, 0);
    }
    for (unsigned length = kMinLength; length <= kMaxLength; ++length) {
      length_way_[length] = node_of(kLengthCost[length], length, 0);
    }
  }

  void run() {
    ptrdiff_t pos = 0;
    while (pos < size_) pos = parse_segment(pos);
    put_end_code();
    writer_.finish();
  }

 private:
  // One cell of the shortest-path table, the best way found so far to reach its offset, packed
  // so that the better of two ways is the smaller number:
  //   bits 63..32  cost in bits from the segment start
  //   bits 31..16  length of the last token: 1 a literal, otherwise a copy
  //   bits 15..0   distance of the last token when it is a copy
  // Equal costs go to the shorter last token, then the nearer copy.
  using Node = uint64_t;
  static constexpr Node kUnreached = ~Node{0};
  static Node node_of(uint32_t cost, unsigned length, unsigned distance) {
    return Node{cost} << 32 | Node{length} << 16 | distance;
  }
  static unsigned length_of(Node n) { return static_cast<uint16_t>(n >> 16); }
  static unsigned distance_of(Node n) { return static_cast<uint16_t>(n); }

  // A match found at the current position: the nearest one at least this long.
  struct Match {
    unsigned length;
    unsigned distance;
  };

  // The part of a copy's way that its distance gives: the bits of its distance symbol and low
  // bits, and the distance itself.
  static Node distance_way(unsigned distance, unsigned low_bits) {
    return node_of(kDistanceCodes[(distance - 1) >> low_bits].length + low_bits, 0, distance);
  }

  unsigned match_length(ptrdiff_t candidate, ptrdiff_t pos, unsigned limit) const {
    const uint8_t* a = in_ + candidate;
    const uint8_t* b = in_ + pos;
    unsigned n = 0;
    if constexpr (std::endian::native == std::endian::little) {
      while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
        n += 8;
      }
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  uint32_t load32(ptrdiff_t pos) const {
    const uint8_t* p = in_ + pos;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  // The first `count` bytes (1 to 4) at pos, lowest first, as far as the input goes.
  uint32_t first_bytes(ptrdiff_t pos, unsigned count) const {
    if (pos + 4 <= size_) return load32(pos) & (~0u >> (32 - 8 * count));
    uint32_t v = 0;
    for (unsigned k = 0; k < count && pos + k < size_; ++k) v |= uint32_t{in_[pos + k]} << (8 * k);
    return v;
  }
  static size_t hash3(uint32_t bytes) { return (bytes * 2654435761u) >> (32 - kTripleBits); }
  static size_t hash4(uint32_t bytes) { return (bytes * 2654435761u) >> (32 - kQuadBits); }

  // How far back from pos the position with these low 16 bits lies: 1 to 65536.
  static ptrdiff_t distance_to(ptrdiff_t pos, uint16_t low_bits) {
    const auto d = static_cast<uint16_t>(static_cast<unsigned>(pos) - low_bits - 1u);
    return ptrdiff_t{d} + 1;
  }

  // Records pos in the tables without searching.
  void insert(ptrdiff_t pos) {
    if (pos + 1 >= size_) return;
    last_pair_[first_bytes(pos, 2)] = static_cast<uint8_t>(pos);
    if (pos + 2 >= size_) return;
    last_triple_[hash3(first_bytes(pos, 3))] = static_cast<uint16_t>(pos);
    if (pos + 3 >= size_) return;
    const size_t h = hash4(load32(pos));
    chain_[static_cast<size_t>(pos) & (kChainSize - 1)] = head_[h];
    head_[h] = static_cast<uint16_t>(pos);
  }

  // Finds, at pos, the distance of a length-2 match (0 if none within reach) and the matches of
  // length 3 and more, shortest and nearest first, into matches_; returns their count. Records
  // pos as it goes. `previous` is the longest match at pos - 1, or length 0.
  //
  // The nearest 3-byte match comes from the table of triples; longer ones from the chain of
  // 4-byte hashes, whose candidates all lie at that distance or farther. Inside a long match
  // (longer than the effort's `follow`) the chain is not walked again: the same copy, one byte
  // shorter, stands in for its result.
  //
  // kNearEnd is for the last three positions, where fewer than four bytes are left to load.
  size_t find_matches(ptrdiff_t pos, Match previous, unsigned& pair_distance) {
    return pos + 4 <= size_ ? find_matches<false>(pos, previous, pair_distance)
                            : find_matches<true>(pos, previous, pair_distance);
  }

  template <bool kNearEnd>
  size_t find_matches(ptrdiff_t pos, Match previous, unsigned& pair_distance) {
    // The first `count` bytes at p, for p at or before pos.
    const auto bytes = [this](ptrdiff_t p, unsigned count) {
      return kNearEnd ? first_bytes(p, count) : load32(p) & (~0u >> (32 - 8 * count));
    };
    pair_distance = 0;
    if (kNearEnd && pos + 1 >= size_) return 0;
    const uint32_t here = bytes(pos, 4);

    // The pair was last seen at the distance that the low byte gives (256 for 0) or farther; the
    // bytes there tell which. Had it been seen there, that position would be the table's entry.
    const uint32_t pair = here & 0xffffu;
    const unsigned pair_back = static_cast<uint8_t>(static_cast<unsigned>(pos) - last_pair_[pair]);
    const ptrdiff_t back = pair_back == 0 ? ptrdiff_t{kMaxPairDistance} : ptrdiff_t{pair_back};
    const bool pair_seen = (back <= pos) & (bytes(pos - std::min(back, pos), 2) == pair);
    pair_distance = pair_seen ? static_cast<unsigned>(back) : 0;
    last_pair_[pair] = static_cast<uint8_t>(pos);
    if (kNearEnd && pos + 2 >= size_) return 0;

    const unsigned limit = static_cast<unsigned>(std::min<ptrdiff_t>(kMaxLength, size_ - pos));
    const ptrdiff_t reach = std::min(window_, pos);
    unsigned best = kMinLength;
    size_t count = 0;

    const uint32_t triple = here & 0xffffffu;
    const size_t h3 = hash3(triple);
    const ptrdiff_t near = distance_to(pos, last_triple_[h3]);
    last_triple_[h3] = static_cast<uint16_t>(pos);
    if (near <= reach && bytes(pos - near, 3) == triple) {
      best = match_length(pos - near, pos, limit);
      matches_[count++] = {best, static_cast<unsigned>(near)};
    }
    if (kNearEnd) return count;

    const size_t h = hash4(here);
    const uint16_t newest = head_[h];
    chain_[static_cast<size_t>(pos) & (kChainSize - 1)] = newest;
    head_[h] = static_cast<uint16_t>(pos);
    if (best >= limits_.nice || best == limit) return count;

    if (previous.length > limits_.follow) {
      // Keep whichever of the two is not both farther and no longer, shorter first.
      const Match same = {previous.length - 1, previous.distance};
      if (count == 0 || (same.distance < matches_[0].distance && same.length >= best)) {
        matches_[0] = same;
        count = 1;
      } else if (same.distance < matches_[0].distance) {
        matches_[1] = matches_[0];
        matches_[0] = same;
        count = 2;
      } else if (same.length > best) {
        matches_[count++] = same;
      }
      return count;
    }

    // Distances grow along a chain; one that does not has met an entry from an older pass.
    ptrdiff_t distance = distance_to(pos, newest);
    for (unsigned tries = limits_.chain; distance <= reach && tries > 0; --tries) {
      const ptrdiff_t candidate = pos - distance;
      if (in_[candidate + best] == in_[pos + best]) {
        const unsigned length = match_length(candidate, pos, limit);
        if (length > best) {
          best = length;
          matches_[count++] = {length, static_cast<unsigned>(distance)};
          if (length >= limits_.nice || length == limit) break;
        }
      }
      const ptrdiff_t next =
          distance_to(pos, chain_[static_cast<size_t>(candidate) & (kChainSize - 1)]);
      if (next <= distance) break;
      distance = next;
    }
    return count;
  }

  void relax(size_t target, Node way) { nodes_[target] = std::min(nodes_[target], way); }

  // Parses the input from start with a shortest path and writes its tokens; returns where the
  // next segment starts.
  ptrdiff_t parse_segment(ptrdiff_t start) {
    nodes_[0] = node_of(0, 0, 0);
    size_t reached = 0;       // last node that holds a way
    Match previous = {0, 0};  // the longest match at the position before
    for (size_t j = 0;; ++j) {
      const ptrdiff_t pos = start + static_cast<ptrdiff_t>(j);
      if (pos == size_ || j == kSegment) {
        put_path(start, j);
        return pos;
      }
      unsigned pair_distance = 0;
      const size_t count = find_matches(pos, previous, pair_distance);
      const unsigned longest = count > 0 ? matches_[count - 1].length : kMinLength;
      previous = count > 0 ? matches_[count - 1] : Match{0, 0};
      if (longest >= limits_.nice) {
        const Match m = matches_[count - 1];
        put_path(start, j);
        put_copy(m.length, m.distance);
        for (unsigned k = 1; k < m.length; ++k) insert(pos + k);
        return pos + m.length;
      }
      for (; reached < j + longest; ++reached) nodes_[reached + 1] = kUnreached;

      // Ways out of j: the node's cost moved to the top half, plus each token's packed cost.
      const Node here = nodes_[j] & ~Node{0xffffffff};
      relax(j + 1, here + literal_way_[in_[pos]]);
      if (pair_distance != 0) {
        relax(j + 2, here + length_way_[2] + distance_way(pair_distance, 2));
      }
      unsigned shorter = kMinLength;
      for (size_t k = 0; k < count; ++k) {
        const Match m = matches_[k];
        const Node base = here + distance_way(m.distance, dictionary_bits_);
        for (unsigned length = shorter + 1; length <= m.length; ++length) {
          relax(j + length, base + length_way_[length]);
        }
        shorter = m.length;
      }
    }
  }

  // Writes the cheapest tokens that cover the segment's first `end` bytes.
  void put_path(ptrdiff_t start, size_t end) {
    path_.clear();
    for (size_t j = end; j > 0; j -= length_of(nodes_[j])) path_.push_back(nodes_[j]);
    ptrdiff_t pos = start;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const unsigned length = length_of(*it);
      if (length == 1) {
        put_literal(in_[pos]);
      } else {
        put_copy(length, distance_of(*it));
      }
      pos += length;
    }
  }

  void put_literal(uint8_t byte) { writer_.put(literal_bits_[byte], literal_cost_[byte]); }

  // One copy token, flag to low distance bits, in a single put (at most 30 bits).
  void put_copy(unsigned length, unsigned distance) {
    const unsigned s = kLengthSymbol[length];
    const unsigned low_bits = length == kMinLength ? 2 : dictionary_bits_;
    const StreamCode& dist = kDistanceCodes[(distance - 1) >> low_bits];
    uint64_t bits = 1;  // copy flag
    unsigned count = 1;
    bits |= uint64_t{kLengthCodes[s].bits} << count;
    count += kLengthCodes[s].length;
    bits |= uint64_t{length - kLengthBase[s]} << count;
    count += kLengthExtraBits[s];
    bits |= uint64_t{dist.bits} << count;
    count += dist.length;
    bits |= uint64_t{(distance - 1) & ((1u << low_bits) - 1)} << count;
    count += low_bits;
    writer_.put(bits, count);
  }

  void put_end_code() {
    const unsigned s = kLengthSymbol[kEndLength];
    uint64_t bits = 1 | uint64_t{kLengthCodes[s].bits} << 1;
    bits |= uint64_t{kEndLength - kLengthBase[s]} << (1 + kLengthCodes[s].length);
    writer_.put(bits, 1u + kLengthCodes[s].length + kLengthExtraBits[s]);
  }

  const uint8_t* in_;                              // the input
  ptrdiff_t size_;                                 // its length
  unsigned dictionary_bits_;                       // D: low distance bits of copies longer than 2
  ptrdiff_t window_;                               // largest distance, 2^(D+6)
  EffortLimits limits_;                            // how hard to look
  BitWriter writer_;                               // the stream after its header
  std::array<uint16_t, 256> literal_bits_{};       // flag and literal in stream order
  std::array<uint8_t, 256> literal_cost_{};        // their length in bits
  std::array<Node, 256> literal_way_{};            // a literal's cost and length as a Node
  std::array<Node, kMaxLength + 1> length_way_{};  // a copy's length cost and length as a Node
  std::vector<uint16_t> last_triple_;              // newest position of each 3-byte hash
  std::vector<uint16_t> head_;                     // newest position of each 4-byte hash
  std::vector<uint16_t> chain_;                    // the position before it with the same hash
  std::vector<uint8_t> last_pair_;                 // newest position of each byte pair
  std::vector<Node> nodes_;                        // shortest-path table of the current segment
  std::array<Match, kMaxLength + 1> matches_{};    // matches at the current position
  std::vector<Node> path_;                         // the chosen tokens, last first
};

}  // namespace

std::vector<uint8_t> implode(std::span<const uint8_t> input, LiteralCoding coding,
                             unsigned dictionary_bits, ImplodeEffort effort) {
  std::vector<uint8_t> out;
  if (dictionary_bits < 4 || dictionary_bits > 6) return out;
  // The worst case, so the writer never moves the buffer: every byte a 14-bit literal (a copy
  // never costs more per byte), the end code and a partial last word.
  out.reserve(kHeaderSize + input.size() / 4 * 7 + 16);
  out.push_back(static_cast<uint8_t>(coding));
  out.push_back(static_cast<uint8_t>(dictionary_bits));
  Encoder(input, coding, dictionary_bits, limits_of(effort), out).run();
  return out;
}

std::vector<uint8_t> implode_smaller(std::span<const uint8_t> input, unsigned dictionary_bits,
                                     ImplodeEffort effort) {
  std::vector<uint8_t> binary = implode(input, LiteralCoding::kBinary, dictionary_bits, effort);
  std::vector<uint8_t> text = implode(input, LiteralCoding::kText, dictionary_bits, effort);
  return text.size() < binary.size() ? text : binary;
}
