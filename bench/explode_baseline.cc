// Today's decoder, kept unchanged beside the new one so that the benchmarks measure both on the
// same machine and print their figures side by side: the codec's explode as it stood before its
// fast loop was reshaped, in a namespace of its own (baseline::explode). Only the benchmarks
// build it; nothing else may call it.
#include "bench/explode_baseline.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "codec/dcl_codes.h"
#include "codec/explode.h"

namespace baseline {

namespace {

// ---- The format's constants

using dcl::kDistanceCodeBits;
using dcl::kDistanceCodes;
using dcl::kDistanceSymbols;
using dcl::kLengthBase;
using dcl::kLengthCodeBits;
using dcl::kLengthCodes;
using dcl::kLengthExtraBits;
using dcl::kLiteralCodeBits;
using dcl::kLiteralCodes;
using dcl::StreamCodes;

constexpr unsigned kMaxLiteralCodeBits = 13;
constexpr unsigned kMaxLengthCodeBits = 7;
constexpr unsigned kMaxLengthExtraBits = 8;
constexpr unsigned kMaxDistanceCodeBits = 8;
constexpr unsigned kMaxLowDistanceBits = 6;  // the largest D
constexpr unsigned kShortCopyLowBits = 2;    // low distance bits after length 2
using dcl::kEndLength;                       // the length that ends the stream
using dcl::kMaxLength;                       // longest real copy
constexpr unsigned kHeaderBytes = 2;         // literal mode, dictionary bits
constexpr unsigned kMinFirstDelivery = 5;    // a shorter first delivery is status 3

// Most bits one token takes: flag, longest length code and its extra bits, longest distance code
// and D low bits. A literal takes at most 1 + 13.
constexpr unsigned kMaxTokenBits =
    1 + kMaxLengthCodeBits + kMaxLengthExtraBits + kMaxDistanceCodeBits + kMaxLowDistanceBits;
static_assert(kMaxTokenBits == 30 && 1 + kMaxLiteralCodeBits <= kMaxTokenBits);
// Fewest bits one token takes: the flag and the 4-bit code of the space in mode 1.
constexpr unsigned kMinTokenBits = 5;

// ---- Code tables, built at compile time from the code lengths

// A decoding table of one code over `kBits` index bits. Entry: bits 0..7 the code length (0 when
// the index bits do not finish a code), bits 8..15 the symbol.
template <unsigned kBits>
struct SymbolTable {
  uint16_t entry[1u << kBits];
};

template <unsigned kBits, size_t N>
constexpr SymbolTable<kBits> make_symbol_table(const uint8_t (&lengths)[N],
                                               const StreamCodes<N>& codes) {
  SymbolTable<kBits> t{};
  for (unsigned symbol = 0; symbol < N; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length > kBits) continue;
    for (unsigned rest = 0; rest < (1u << (kBits - length)); ++rest)
      t.entry[codes[symbol].bits | (rest << length)] =
          static_cast<uint16_t>(length | (symbol << 8));
  }
  return t;
}

// Distances: complete over 8 bits; the fast loop's long paths and the careful step use it.
constexpr unsigned kDistanceIndexBits = kMaxDistanceCodeBits;
constexpr uint64_t kDistanceMask = (1u << kDistanceIndexBits) - 1;
constexpr SymbolTable kDistanceTable =
    make_symbol_table<kDistanceIndexBits>(kDistanceCodeBits, kDistanceCodes);

// Main table: indexed by the low kMainIndexBits bits of the bit buffer, bit 0 being the flag.
// An entry (32 bits, read sign-extended):
//   bits  0..5   bits the entry takes from the buffer
//   bits  6..7   the kind: 0 a literal (mode 1 only), kQuick a copy in one entry, kSpecial a
//                token that needs more work
//   literal:
//     bits  8..15  how many literals (1, 2), bits 16..23 the first, bits 24..31 the second: the
//     fast loop moves on by the second byte and stores the top two bytes as they are
//   quick copy: length 3..16 and distance symbol 1..63, both in the index:
//     bits  8..15  the length, bits 19..31 minus the distance symbol times 64, minus one, as a
//     signed field: shifted down arithmetically by 25 - D it is -(symbol << D) - 1, so the
//     copy starts that far back, less its low distance bits
//   special:
//     bits  8..9   what, one bit each or none: kCopyTwo (a copy of length 2, all of it in the
//                  index: flag, 3-bit length code, at most 8 distance code bits, 2 low bits),
//                  kCopyBase (extra length bits follow), kCopyLength (neither: the length is
//                  known, the distance code follows)
//     bits 12..15  kCopyBase: extra length bits still to read
//     bits 16..30  kCopyTwo: the distance; kCopyLength: the length; kCopyBase: the length
//                  without its extra bits
// The flag and the longest literal code fill the index exactly, so every literal is complete in
// one entry.
// Mode 0 reads its plain literals directly and only uses the odd (copy) entries.
//
// Copies in the one-entry form need no checks on the fast path: their length is at most 16, so
// one 16-byte move makes them, and their distance symbol is at least 1, so the distance is at
// least 2^D + 1 = 17 and the move never overlaps itself.
constexpr unsigned kMainIndexBits = 14;
constexpr unsigned kMainEntries = 1u << kMainIndexBits;
constexpr uint64_t kMainMask = kMainEntries - 1;
constexpr uint32_t kTakeMask = 63;
constexpr uint32_t kKindMask = 3u << 6;
constexpr uint32_t kQuick = 1u << 6;
constexpr uint32_t kSpecial = 1u << 7;
constexpr unsigned kCopyLength = 0;
constexpr unsigned kCopyTwo = 1;
constexpr unsigned kCopyBase = 2;
static_assert((kCopyTwo & kCopyBase) == 0, "the fast loop tells them apart by one bit each");
constexpr unsigned kWhatShift = 8;
constexpr unsigned kExtraShift = 12;
constexpr unsigned kValueShift = 16;
constexpr unsigned kLengthShift = 8;  // quick copy: the length
constexpr unsigned kBackShift = 19;   // quick copy: -(symbol * 64) - 1
constexpr unsigned kSymbolScaleBits = 6;
constexpr unsigned kCountShift = 8;     // literal: how many
constexpr unsigned kLiteralShift = 16;  // literal: the first literal, the second above it
constexpr unsigned kMaxQuickLength = 16;

constexpr unsigned kLiteralIndexBits = kMainIndexBits - 1;
static_assert(kMaxLiteralCodeBits <= kLiteralIndexBits, "every literal code fits in one entry");

struct MainTables {
  int32_t entry[kMainEntries];
};

constexpr int32_t special(unsigned take, unsigned what, unsigned extra, unsigned value) {
  return static_cast<int32_t>(take | kSpecial | (what << kWhatShift) | (extra << kExtraShift) |
                              (value << kValueShift));
}

// Fills every entry of t.
constexpr void fill_main_tables(MainTables& t) {
  const SymbolTable literals =
      make_symbol_table<kLiteralIndexBits>(kLiteralCodeBits, kLiteralCodes);
  const SymbolTable lengths = make_symbol_table<kMaxLengthCodeBits>(kLengthCodeBits, kLengthCodes);
  for (unsigned index = 0; index < kMainEntries; ++index) {
    if ((index & 1) == 0) {
      // Literal: flag 0 and its code, then perhaps a second literal in the bits left.
      const unsigned first = literals.entry[index >> 1];
      const unsigned first_bits = first & 0xFF;
      const unsigned used = 1 + first_bits;
      const unsigned rest = index >> used;
      const unsigned rest_bits = kMainIndexBits - used;
      const unsigned second = rest_bits > 1 && (rest & 1) == 0 ? literals.entry[rest >> 1] : 0;
      const unsigned second_bits = second & 0xFF;
      if (second_bits != 0 && 1 + second_bits <= rest_bits) {
        t.entry[index] = static_cast<int32_t>((used + 1 + second_bits) | (2u << kCountShift) |
                                              ((first >> 8) << kLiteralShift) |
                                              ((second >> 8) << (kLiteralShift + 8)));
      } else {
        t.entry[index] =
            static_cast<int32_t>(used | (1u << kCountShift) | ((first >> 8) << kLiteralShift));
      }
      continue;
    }
    // Copy: flag 1, length code and its extra bits, then perhaps the distance code.
    const unsigned length_entry = lengths.entry[(index >> 1) & ((1u << kMaxLengthCodeBits) - 1)];
    const unsigned code_bits = length_entry & 0xFF;
    const unsigned symbol = length_entry >> 8;
    const unsigned extra_bits = kLengthExtraBits[symbol];
    if (code_bits == 0 || 1 + code_bits + extra_bits > kMainIndexBits) {
      // Every length code fits in the index, so this only happens when the extra bits do not.
      t.entry[index] = special(1 + code_bits, kCopyBase, extra_bits, kLengthBase[symbol]);
      continue;
    }
    const unsigned used = 1 + code_bits + extra_bits;
    const unsigned length =
        kLengthBase[symbol] + ((index >> (1 + code_bits)) & ((1u << extra_bits) - 1));
    const unsigned distance_entry = kDistanceTable.entry[(index >> used) & kDistanceMask];
    const unsigned distance_bits = distance_entry & 0xFF;
    const unsigned distance_symbol = distance_entry >> 8;
    if (length == 2) {
      // Flag, 3-bit length code, at most 8 distance code bits and 2 low bits: always in the index.
      const unsigned all = used + distance_bits + kShortCopyLowBits;
      const unsigned low = (index >> (used + distance_bits)) & ((1u << kShortCopyLowBits) - 1);
      t.entry[index] = special(all, kCopyTwo, 0, (distance_symbol << kShortCopyLowBits) + low + 1);
      continue;
    }
    if (length > kMaxQuickLength || used + distance_bits > kMainIndexBits || distance_symbol == 0) {
      t.entry[index] = special(used, kCopyLength, 0, length);
      continue;
    }
    const uint32_t back = 0u - ((distance_symbol << kSymbolScaleBits) + 1);
    t.entry[index] = static_cast<int32_t>((used + distance_bits) | kQuick |
                                          (length << kLengthShift) | (back << kBackShift));
  }
}

// The main table is built at start-up, before main, rather than stored: stored, it would be
// 64 KiB of every self-extracting file, and building it takes a fraction of a millisecond.
// Filling an object that is not a constant keeps the compiler from building it at compile time;
// after start-up it is only read.
MainTables main_table_storage;
[[maybe_unused]] const bool main_table_built = (fill_main_tables(main_table_storage), true);
const MainTables& kMain = main_table_storage;

// Distance tables for the fast loop, one per number of low bits: indexed like kDistanceTable,
// entry bits 0..5 the code length, bits 16..31 the distance without its low bits, plus one.
struct DistanceTable {
  uint32_t entry[1u << kDistanceIndexBits];
};

constexpr DistanceTable make_distance_table(unsigned low_bits) {
  DistanceTable t{};
  for (unsigned i = 0; i < (1u << kDistanceIndexBits); ++i) {
    const unsigned code = kDistanceTable.entry[i];
    t.entry[i] = (code & 0xFF) | ((((code >> 8) << low_bits) + 1) << kValueShift);
  }
  return t;
}

template <unsigned kLowBits>
constexpr DistanceTable kDistances = make_distance_table(kLowBits);

// Every bit pattern must decode to something: a hole would be a token the tables cannot name.
constexpr bool tables_complete(const MainTables& main) {
  for (unsigned i = 0; i < kMainEntries; ++i)
    if ((static_cast<uint32_t>(main.entry[i]) & kTakeMask) == 0) return false;
  for (unsigned i = 0; i < (1u << kDistanceIndexBits); ++i)
    if ((kDistanceTable.entry[i] & kTakeMask) == 0) return false;
  return true;
}
static_assert([] {
  MainTables built{};
  fill_main_tables(built);
  return tables_complete(built);
}());

// ---- The work area

constexpr size_t kInputSize = 2048;   // the read callback's buffer, as the contract says
constexpr size_t kBlockSize = 4096;   // every write but the last is exactly this long
constexpr size_t kWindowSize = 4096;  // largest distance: 64 << 6
static_assert((kDistanceSymbols << kMaxLowDistanceBits) <= kWindowSize);

// The fast loop refills when it holds fewer than kRefillBelow bits. Between two refills at most
// kTokensPerRefill tokens can start (each takes at least kMinTokenBits of a full buffer). It looks
// at the input and output positions when it starts and then right after the last refill each
// look allows: kRefillsPerLook, and one more for every kBytesPerExtraRefill bytes of room the
// look saw left in the block. So from a look, which lets the loop go on only with the output
// inside the block, at most kTokensPerRefill tokens start per refill allowed, less than
// kTokensPerLook plus kTokensPerRefill for each refill allowed by room. All of them but the last
// write at most 16 bytes (so the extra ones stay within the room they were allowed for), unless
// they are long copies, which look at the output position themselves: the loop stops when a
// copy reaches the block's end and otherwise allows no more than kRefillsPerLook refills before
// the next look, so that from there on less than kTokensPerLook tokens start, as after a look
// with no room. The last token may be the longest copy, whose wide moves reach up to 15 bytes
// past its end.
constexpr unsigned kRefillBelow = 32;
static_assert(kRefillBelow >= kMaxTokenBits && kRefillBelow + 32 <= 64, "a refill adds 32 bits");
constexpr unsigned kTokensPerRefill = (63 - kRefillBelow) / kMinTokenBits + 1;
constexpr unsigned kRefillsPerLook = 14;
constexpr unsigned kTokensPerLook = (kRefillsPerLook + 1) * kTokensPerRefill;
constexpr size_t kShortTokenBytes = 16;
constexpr size_t kCopyOverrun = 16;
constexpr size_t kOutputSlack = (kTokensPerLook - 1) * kShortTokenBytes + kMaxLength + kCopyOverrun;
constexpr size_t kRefillBytes = 4;  // a refill takes this many bytes, to hold 32..63 bits
constexpr size_t kBytesPerExtraRefill = kTokensPerRefill * kShortTokenBytes;
constexpr ptrdiff_t kMostAhead = kRefillsPerLook * kRefillBytes;

// Output: kWindowSize bytes of history, the block being filled, then the slack. When the block
// is full it is written and the window slides by one block.
constexpr size_t kBlockStart = kWindowSize;
constexpr size_t kBlockEnd = kBlockStart + kBlockSize;
constexpr size_t kOutputSize = kBlockEnd + kOutputSlack;
static_assert(kOutputSlack <= kBlockSize, "what lies past a full block fits in the next one");
static_assert(kBlockSize == kWindowSize, "the block just written becomes the history");

// The decoder's whole state. It lives at the end of the caller's work area, the output last, so
// that nothing lies between the output slack and the end of the work area.
struct Decoder {
  const uint8_t* in;            // next unused byte of the current delivery
  const uint8_t* in_end;        // end of the current delivery
  uint8_t* out;                 // next output byte
  const uint8_t* history;       // earliest byte a distance may reach
  uint64_t bits;                // bit buffer: the next stream bit is bit 0
  unsigned count;               // valid bits in `bits`, 0..63; the bits above are zero
  unsigned dictionary_bits;     // D: low distance bits of copies longer than 2
  unsigned literal_mode;        // 0: plain literals, 1: coded literals
  ExplodeRead read;             // input callback
  ExplodeWrite write;           // output callback
  void* context;                // the caller's, passed to both callbacks
  uint8_t input[kInputSize];    // the read callback fills this
  uint8_t output[kOutputSize];  // history, block, slack
};

static_assert(sizeof(Decoder) + alignof(Decoder) - 1 <= kBaselineWorkAreaSize,
              "the decoder must fit in the work area at any alignment");

// ---- Bit input

uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Stores the low two bytes of v, low byte first.
void store_le16(uint8_t* p, uint32_t v) {
  uint16_t w = static_cast<uint16_t>(v);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap16(w);
  std::memcpy(p, &w, sizeof w);
}

// Asks for the next delivery. False when the input has ended.
bool deliver(Decoder& d) {
  uint16_t count = kInputSize;
  uint16_t got = d.read(d.context, d.input, &count);
  if (got == 0) return false;
  if (got > kInputSize) got = kInputSize;  // more than the buffer holds cannot have been placed
  d.in = d.input;
  d.in_end = d.input + got;
  return true;
}

// Takes one more byte into the bit buffer, asking for input only when the delivery is used up.
// The careful step holds fewer than 32 bits when it calls this, so the byte fits.
bool pull_byte(Decoder& d) {
  if (d.in == d.in_end && !deliver(d)) return false;
  d.bits |= uint64_t{*d.in++} << d.count;
  d.count += 8;
  return true;
}

bool need(Decoder& d, unsigned n) {
  while (d.count < n)
    if (!pull_byte(d)) return false;
  return true;
}

unsigned take(Decoder& d, unsigned n) {
  const unsigned value = static_cast<unsigned>(d.bits & ((uint64_t{1} << n) - 1));
  d.bits >>= n;
  d.count -= n;
  return value;
}

// Finds the entry of the code at the front of the buffer while holding no more bits than the
// code needs. An entry that takes n bits is decided by the first n bits, so while the entry
// found wants more bits than are held, the code is longer than what is held.
template <typename Entry>
bool lookup(Decoder& d, const Entry* table, uint64_t mask, Entry& entry) {
  for (;;) {
    entry = table[d.bits & mask];
    const unsigned bits = entry & kTakeMask;
    if (bits != 0 && bits <= d.count) return true;
    if (!pull_byte(d)) return false;
  }
}

// ---- Output

template <size_t N>
void move(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, N);
}

// Writes the full block and slides the window by one block: the block becomes the history and
// what was decoded past it moves to the start of the next block. The block and the history are
// the same size and what lies past the block is shorter than either, so neither move overlaps.
void write_block(Decoder& d) {
  uint16_t count = kBlockSize;
  (void)d.write(d.context, d.output + kBlockStart, &count);
  const size_t past = static_cast<size_t>(d.out - (d.output + kBlockEnd));
  std::memcpy(d.output, d.output + kBlockStart, kBlockSize);
  std::memcpy(d.output + kBlockStart, d.output + kBlockEnd, past);
  d.out -= kBlockSize;
  d.history = d.output;
}

// Writes what is left after the last full block, possibly nothing.
void write_rest(Decoder& d) {
  uint16_t count = static_cast<uint16_t>(d.out - (d.output + kBlockStart));
  (void)d.write(d.context, d.output + kBlockStart, &count);
}

// Copies `length` bytes from `distance` back; the caller has checked the distance. May write up
// to kCopyOverrun - 1 bytes past the end, into the output slack.
inline uint8_t* copy_match(uint8_t* out, unsigned length, unsigned distance) {
  const uint8_t* from = out - distance;
  uint8_t* const end = out + length;
  uint8_t* to = out;
  if (distance >= 16) {
    // Each move reads only bytes written before it, so an overlap repeats as it should.
    do {
      move<16>(to, from);
      to += 16;
      from += 16;
    } while (to < end);
  } else if (distance >= 8) {
    do {
      move<8>(to, from);
      to += 8;
      from += 8;
    } while (to < end);
  } else if (distance == 1) {
    const uint64_t run = uint64_t{*from} * 0x0101010101010101u;
    do {
      std::memcpy(to, &run, 8);
      to += 8;
    } while (to < end);
  } else {
    for (; to < end; ++to) *to = *(to - distance);
  }
  return end;
}

// ---- Decoding

enum class Step {
  kNeedCare,   // too few input bytes held for the fast loop
  kBlockFull,  // the output block is full
  kEnd,        // the end code
  kBadData,    // a distance before the first output byte, or input that ends early
};

// The fast loop's bit buffer. A marker bit sits just above the valid bits, so dropping bits is
// one shift and the number held is the marker's position, found again only when refilling.
// "Fewer than 32 bits held" is "below 2^32".
struct FastBits {
  uint64_t bits;

  static FastBits hold(uint64_t bits, unsigned count) { return {bits | (uint64_t{1} << count)}; }
  // The marker is always there, so the buffer is never 0.
  unsigned count() const { return static_cast<unsigned>(__builtin_clzll(bits) ^ 63); }
  uint64_t without_marker() const { return bits ^ (uint64_t{1} << count()); }
  bool low() const { return bits < (uint64_t{1} << 32); }
  // Appends 32 bits; only when low().
  // Adding (word + 2^32 - 1) << n removes the marker 2^n, puts the word in its place and a new
  // marker 2^(n+32) above it, with no carries: the bits from n up are the marker alone.
  void refill(uint32_t word) { bits += (uint64_t{word} + 0xFFFFFFFFu) << count(); }
  void drop(unsigned n) { bits >>= n; }
  // Drops the bits a table entry takes: its low 6 bits.
  void drop_entry(uint64_t entry) { bits >>= entry & kTakeMask; }
  unsigned peek(unsigned n) const { return static_cast<unsigned>(bits & ((uint64_t{1} << n) - 1)); }
};

// Decodes a distance code and its kLowBits low bits.
template <unsigned kLowBits>
unsigned fast_distance(FastBits& b) {
  const uint32_t entry = kDistances<kLowBits>.entry[b.bits & kDistanceMask];
  b.drop_entry(entry);
  const unsigned distance = (entry >> kValueShift) + b.peek(kLowBits);
  b.drop(kLowBits);
  return distance;
}

// A stand-in for the last refill of a delivery: the fast loop loads it when it has too little
// input left for a real refill, and stops right after.
constexpr uint8_t kNoInput[kRefillBytes] = {};
constexpr unsigned kRefillBits = 8 * kRefillBytes;

// Decodes tokens while the worst case of one token is held and the output is inside the block.
// kNearStart: less than a window has been output, so distances must be checked.
template <unsigned kLiteralMode, unsigned kDictBits, bool kNearStart>
Step fast_loop(Decoder& d) {
  if (d.in_end - d.in < static_cast<ptrdiff_t>(kRefillBytes)) return Step::kNeedCare;
  FastBits b = FastBits::hold(d.bits, d.count);
  const uint8_t* const in_last = d.in_end - kRefillBytes;  // last place a refill may load from
  // The next refill loads from look_at + ahead; when ahead reaches 0 the positions are looked at
  // again, at once, and the look sets how many refills may follow before the next one.
  // Entered with the output inside the block and a refill's bytes of input: one refill is
  // allowed before the first look.
  const uint8_t* look_at = d.in + kRefillBytes;
  ptrdiff_t ahead = -static_cast<ptrdiff_t>(kRefillBytes);
  const uint8_t* resume_at = nullptr;  // where the input goes on while the stand-in is in use
  uint8_t* out = d.out;
  uint8_t* const block_end = d.output + kBlockEnd;
  const uint8_t* const history = d.history;
  // Refills one look allows: by the input left and by the room left in the block.
  const auto grant = [&] {
    const size_t by_input = static_cast<size_t>(in_last - look_at) / kRefillBytes + 1;
    const size_t by_output =
        kRefillsPerLook + static_cast<size_t>(block_end - out) / kBytesPerExtraRefill;
    ahead = -static_cast<ptrdiff_t>(kRefillBytes * std::min(by_input, by_output));
    look_at -= ahead;
  };
  Step step = Step::kNeedCare;
  // Refills when fewer than kRefillBelow bits are held; false when the loop must stop (step).
  const auto hold_enough = [&] {
    if (!b.low()) return true;
    b.refill(load_le32(look_at + ahead));
    ahead += static_cast<ptrdiff_t>(kRefillBytes);
    if (ahead == 0) [[unlikely]] {
      if (out >= block_end) {
        step = Step::kBlockFull;
        return false;
      }
      if (look_at == kNoInput + kRefillBytes) {
        // The stand-in refill: its 32 zero bits go at the exit.
        step = Step::kNeedCare;
        return false;
      }
      if (look_at > in_last) {
        // Too little input for another refill, but the bits held still serve until the next
        // one, which takes the stand-in word and stops the loop.
        resume_at = look_at;
        look_at = kNoInput + kRefillBytes;
        ahead = -static_cast<ptrdiff_t>(kRefillBytes);
        return true;
      }
      grant();
    }
    return true;
  };
  for (;;) {
    if (!hold_enough()) break;
    if constexpr (kLiteralMode == 0) {
      if ((b.bits & 1) == 0) {
        // Up to three plain literals while the next flags are 0 too: at most 27 of the 32 bits
        // held, and at most 3 of the 16 bytes a short token may write.
        out[0] = static_cast<uint8_t>(b.bits >> 1);
        if ((b.bits & (1u << 9)) == 0) {
          out[1] = static_cast<uint8_t>(b.bits >> 10);
          if ((b.bits & (1u << 18)) == 0) {
            out[2] = static_cast<uint8_t>(b.bits >> 19);
            out += 3;
            b.drop(27);
            continue;
          }
          out += 2;
          b.drop(18);
          continue;
        }
        out += 1;
        b.drop(9);
        continue;
      }
    }
    // Sign-extended, so that a quick copy's field is the (negative) offset of its source.
    const int64_t entry = kMain.entry[b.bits & kMainMask];
    b.drop_entry(static_cast<uint64_t>(entry));
    // The kind from one comparison of the low byte: below kQuick unsigned is a literal, below
    // it signed (the kSpecial bit is the sign) is a special.
    const uint8_t low_byte = static_cast<uint8_t>(entry);
    if constexpr (kLiteralMode == 1) {
      if (low_byte < kQuick) [[likely]] {
        store_le16(out, static_cast<uint32_t>(entry >> kLiteralShift));
        out += (entry >> kCountShift) & 0xFF;
        continue;
      }
    }
    if (static_cast<int8_t>(low_byte) >= static_cast<int8_t>(kQuick)) {
      // The length and -(symbol << D) - 1 from the entry, then the low distance bits.
      const unsigned length = static_cast<unsigned>(entry >> kLengthShift) & 0xFF;
      const ptrdiff_t back = entry >> (kBackShift + kSymbolScaleBits - kDictBits);
      const uint8_t* const from = out + (back - static_cast<ptrdiff_t>(b.peek(kDictBits)));
      b.drop(kDictBits);
      if (kNearStart && from < history) {
        step = Step::kBadData;
        break;
      }
      move<16>(out, from);
      out += length;
      continue;
    }
    if ((entry & (kCopyTwo << kWhatShift)) != 0) {
      const size_t distance = static_cast<size_t>(entry >> kValueShift);
      const uint8_t* const from = out - distance;
      if (kNearStart && from < history) {
        step = Step::kBadData;
        break;
      }
      out[0] = from[0];  // one at a time: the distance may be 1
      out[1] = from[1];
      out += 2;
      continue;
    }
    unsigned length = static_cast<unsigned>(entry >> kValueShift);
    if ((entry & (kCopyBase << kWhatShift)) != 0) {
      const unsigned extra_bits = static_cast<unsigned>(entry >> kExtraShift) & 15;
      length += b.peek(extra_bits);
      b.drop(extra_bits);
      if (length == kEndLength) {
        step = Step::kEnd;
        break;
      }
    }
    const unsigned distance = fast_distance<kDictBits>(b);
    if (kNearStart && distance > static_cast<size_t>(out - history)) {
      step = Step::kBadData;
      break;
    }
    out = copy_match(out, length, distance);
    if (out >= block_end) {
      step = Step::kBlockFull;
      break;
    }
    // The copy may have used room the last look counted on: from here on no more refills
    // before the next look than a look allows with no room.
    if (ahead < -kMostAhead) {
      look_at += ahead + kMostAhead;
      ahead = -kMostAhead;
    }
  }
  unsigned count = b.count();
  if (look_at == kNoInput + kRefillBytes) {
    if (ahead == 0) count -= kRefillBits;  // the stand-in's zero bits, above the real ones
    look_at = resume_at;
    ahead = 0;
  }
  d.count = count;
  d.bits = b.without_marker();
  d.in = look_at + ahead;
  d.out = out;
  return step;
}

using FastLoop = Step (*)(Decoder&);
// Indexed by literal mode, D - 4, and whether a window has been output yet.
constexpr FastLoop kFastLoops[2][3][2] = {
    {{fast_loop<0, 4, false>, fast_loop<0, 4, true>},
     {fast_loop<0, 5, false>, fast_loop<0, 5, true>},
     {fast_loop<0, 6, false>, fast_loop<0, 6, true>}},
    {{fast_loop<1, 4, false>, fast_loop<1, 4, true>},
     {fast_loop<1, 5, false>, fast_loop<1, 5, true>},
     {fast_loop<1, 6, false>, fast_loop<1, 6, true>}},
};

// Decodes one token, pulling bytes only as its bits are needed.
Step careful_token(Decoder& d) {
  if (d.literal_mode == 0) {
    if (!need(d, 1)) return Step::kBadData;
    if ((d.bits & 1) == 0) {
      if (!need(d, 9)) return Step::kBadData;
      *d.out++ = static_cast<uint8_t>(take(d, 9) >> 1);
      return Step::kNeedCare;
    }
  }
  uint32_t entry;
  for (;;) {
    entry = static_cast<uint32_t>(kMain.entry[d.bits & kMainMask]);
    unsigned bits = entry & kTakeMask;
    // A literal pair is more than this token: it is decided by its first literal alone.
    if ((entry & kKindMask) == 0) bits = 1 + kLiteralCodeBits[(entry >> kLiteralShift) & 0xFF];
    if (bits <= d.count) {
      take(d, bits);
      break;
    }
    if (!pull_byte(d)) return Step::kBadData;
  }
  if ((entry & kKindMask) == 0) {
    *d.out++ = static_cast<uint8_t>(entry >> kLiteralShift);
    return Step::kNeedCare;
  }
  unsigned length;
  unsigned distance;
  if ((entry & kSpecial) == 0) {
    length = (entry >> kLengthShift) & 0xFF;
    if (!need(d, d.dictionary_bits)) return Step::kBadData;
    const int32_t back =
        static_cast<int32_t>(entry) >> (kBackShift + kSymbolScaleBits - d.dictionary_bits);
    distance = static_cast<unsigned>(-back) + take(d, d.dictionary_bits);
  } else if (((entry >> kWhatShift) & 3) == kCopyTwo) {
    length = 2;
    distance = entry >> kValueShift;
  } else {
    const unsigned what = (entry >> kWhatShift) & 3;
    length = entry >> kValueShift;
    if (what == kCopyBase) {
      const unsigned extra_bits = (entry >> kExtraShift) & 15;
      if (!need(d, extra_bits)) return Step::kBadData;
      length += take(d, extra_bits);
      if (length == kEndLength) return Step::kEnd;
    }
    const unsigned low_bits = d.dictionary_bits;
    uint16_t code;
    if (!lookup(d, kDistanceTable.entry, kDistanceMask, code)) return Step::kBadData;
    take(d, code & kTakeMask);
    if (!need(d, low_bits)) return Step::kBadData;
    distance = ((static_cast<unsigned>(code >> 8)) << low_bits) + take(d, low_bits) + 1;
  }
  if (distance > static_cast<size_t>(d.out - d.history)) return Step::kBadData;
  d.out = copy_match(d.out, length, distance);
  return Step::kNeedCare;
}

Decoder& place_decoder(uint8_t* work_area) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(work_area) + kBaselineWorkAreaSize;
  const uintptr_t at = (end - sizeof(Decoder)) & ~uintptr_t{alignof(Decoder) - 1};
  return *new (work_area + (at - reinterpret_cast<uintptr_t>(work_area))) Decoder;
}

// The whole decode on a placed decoder.
ExplodeStatus run(Decoder& d, ExplodeRead read, ExplodeWrite write, void* context) {
  d.read = read;
  d.write = write;
  d.context = context;
  if (!deliver(d) || d.in_end - d.in < static_cast<ptrdiff_t>(kMinFirstDelivery))
    return ExplodeStatus::kShortHeader;
  const unsigned literal_mode = d.in[0];
  const unsigned dictionary_bits = d.in[1];
  if (dictionary_bits < 4 || dictionary_bits > 6) return ExplodeStatus::kBadDictionary;
  if (literal_mode > 1) return ExplodeStatus::kBadLiteralMode;
  d.literal_mode = literal_mode;
  d.dictionary_bits = dictionary_bits;
  d.in += kHeaderBytes;
  d.out = d.output + kBlockStart;
  d.history = d.out;
  d.bits = 0;
  d.count = 0;

  const FastLoop(&fast)[2] = kFastLoops[literal_mode][dictionary_bits - 4];
  uint8_t* const block_end = d.output + kBlockEnd;
  Step step;
  for (;;) {
    step = fast[d.history != d.output](d);
    if (step == Step::kNeedCare) {
      // The fast loop may stop for input with the block full; the careful step needs room too.
      if (d.out >= block_end) write_block(d);
      step = careful_token(d);
    }
    if (d.out >= block_end) write_block(d);
    if (step == Step::kEnd || step == Step::kBadData) break;
  }
  write_rest(d);
  return step == Step::kEnd ? ExplodeStatus::kOk : ExplodeStatus::kBadData;
}

}  // namespace

ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area) {
  return run(place_decoder(work_area), read, write, context);
}

ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area,
                      uint16_t* last_used) {
  Decoder& d = place_decoder(work_area);
  const ExplodeStatus status = run(d, read, write, context);
  // At the end code the bit buffer holds only bits loaded after it: the padding of its byte and
  // the whole bytes behind that one, all from the last delivery, since the decoder asks for a
  // delivery only for a bit it needs.
  *last_used = status == ExplodeStatus::kOk
                   ? static_cast<uint16_t>(static_cast<size_t>(d.in - d.input) - d.count / 8)
                   : 0;
  return status;
}

}  // namespace baseline
