// explode: table-driven decoder of the PKWARE Data Compression Library's stream format.
//
// Format notes, in the order the code meets them:
// - Header: byte 0 is the literal mode (0 plain, 1 coded), byte 1 the dictionary bits D (4..6).
//   Both come from the first delivery, which must hold more than 4 bytes.
// - Bits come off each byte from the low end. Plain fields (mode-0 literals, extra length bits,
//   low distance bits) have their first bit as their lowest, so they are the low bits of the
//   bit buffer.
// - The three Huffman codes are canonical codes, complemented and sent top bit first. The tables
//   are indexed by the next stream bits as they sit in the bit buffer, so every code is stored
//   bit-reversed: its first bit is bit 0 of the index.
// - A token is a flag bit (0 literal, 1 copy) and its fields. The main table is indexed by the
//   flag and the next 13 bits; one lookup tells a literal from a copy and, when they fit, takes
//   two literals at once, or a copy's length with its extra bits and its distance code.
// - Length 519 (length symbol 15 with all 8 extra bits set) is the end code. Only the long-length
//   path can produce it, so the common copies never test for it.
// - Copy distances use D low bits, except after length 2, which uses 2. A distance that reaches
//   before the first output byte is bad data; once a full window has been output no distance can
//   do that any more (the largest is the window size), so that test is only made near the start.
// - Copies overlap freely (distance 1, length 518 repeats one byte). Wide moves are only used when
//   the distance is at least their width, so every byte read was written before.
//
// Shape: a fast loop runs while the worst case of a token is held in its 64-bit bit buffer and
// the output is inside the block, loading only bytes of the current delivery. A careful step
// decodes single tokens with every bit counted, near the end of each delivery, and asks for
// input only when a bit it really needs is missing. Output goes to a block behind one window of
// history; when the block is full it is written and the window slides.
//
// Time: whether a literal or a copy comes next is as good as random, and so is whether the bits
// held still serve the next token, so a decoder that branches on either is mispredicted on a
// large share of tokens, each costing more than the work of a token. Mode 1's fast loop (coded
// literals) therefore tests neither: each round refills to 56..63 bits without a test and
// decodes two tokens, and literals and copies of 2 to 16 bytes (all but about one token in a
// hundred of text) are decoded in one shape, a 16-byte move from either the table entry's own
// literal bytes or the copy's source, picked by a conditional move. This takes more
// instructions than short paths behind branches, and less time. What each token then waits for
// is its table lookup: one shift of the buffer drops a whole token, and the tables of both fast
// loops are 32 KiB, half of the main table, so that they stay in the first-level data cache.
// Mode 0's fast loop (plain literals) likewise refills to 56..63 bits every step without a
// test; a step takes the run of up to five plain literals at the front of the buffer without a
// branch on each, and the copy after it from a table of copy entries alone.
#include "codec/explode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "codec/dcl_codes.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
constexpr unsigned kMinLowDistanceBits = 4;  // the smallest D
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

// ---- Code tables, built at compile time from the code lengths

// A decoding table of one code over `kBits` index bits. Entry: bits 0..7 the code length (0 when
// the index bits do not finish a code), bits 8..15 the symbol.
template <unsigned kBits>
struct SymbolTable {
  uint16_t entry[1u << kBits];
};

// Fills t, every entry of which starts as 0.
template <unsigned kBits, size_t N>
constexpr void fill_symbol_table(SymbolTable<kBits>& t, const uint8_t (&lengths)[N],
                                 const StreamCodes<N>& codes) {
  for (unsigned symbol = 0; symbol < N; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length > kBits) continue;
    for (unsigned rest = 0; rest < (1u << (kBits - length)); ++rest)
      t.entry[codes[symbol].bits | (rest << length)] =
          static_cast<uint16_t>(length | (symbol << 8));
  }
}

template <unsigned kBits, size_t N>
constexpr SymbolTable<kBits> make_symbol_table(const uint8_t (&lengths)[N],
                                               const StreamCodes<N>& codes) {
  SymbolTable<kBits> t{};
  fill_symbol_table(t, lengths, codes);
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
//     bits  8..10  what, one bit each or none: kCopyTwo (a copy of length 2, all of it in the
//                  index: flag, 3-bit length code, at most 8 distance code bits, 2 low bits),
//                  kCopyBase (extra length bits follow), kCopyNear (a copy of length 3..16 with
//                  distance symbol 0, so at most 2^D back: only its D low distance bits follow),
//                  kCopyLength (none: the length is known, the distance code follows)
//     bits 12..15  kCopyBase: extra length bits still to read
//     bits 16..30  kCopyTwo: the distance; kCopyLength and kCopyNear: the length; kCopyBase: the
//                  length without its extra bits
// The flag and the longest literal code fill the index exactly, so every literal is complete in
// one entry.
// Mode 0 reads its plain literals directly and only uses the odd (copy) entries. Mode 1's fast
// loop reads the coded table made from this one; its careful step reads this one.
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
constexpr unsigned kCopyNear = 4;
static_assert(((kCopyTwo | kCopyBase) & kCopyNear) == 0 && (kCopyTwo & kCopyBase) == 0,
              "the fast loop tells them apart by one bit each");
constexpr unsigned kWhatMask = 7;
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

// Fills every entry of t. The literal table (16 KiB) is filled in place, not returned from a
// constant call, which the compiler would store whole in the program to copy from.
constexpr void fill_main_tables(MainTables& t) {
  SymbolTable<kLiteralIndexBits> literals{};
  fill_symbol_table(literals, kLiteralCodeBits, kLiteralCodes);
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
    if (length > kMaxQuickLength || used + distance_bits > kMainIndexBits) {
      t.entry[index] = special(used, kCopyLength, 0, length);
      continue;
    }
    if (distance_symbol == 0) {
      // Its distance may be shorter than a 16-byte move, so it is not a quick copy.
      t.entry[index] = special(used + distance_bits, kCopyNear, 0, length);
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

// Copies of literal mode 0. Its literals are plain bits read straight from the buffer, so of the
// main table it only uses the entries whose flag bit is 1, and those lie spread over all 64 KiB,
// more than the first-level data cache holds. The same entries side by side, indexed by the
// kCopyIndexBits bits after the flag, take half of that. An entry is the main table's entry of
// flag 1 and those bits (what it takes from the buffer counts the flag too), except that every
// copy of length 2 to 16 whose length is in the entry is a quick copy, so that mode 0 decodes
// them all in one shape; only copies with their distance code after the entry stay specials.
// - A copy of 3 to 16 bytes with distance symbol 0 has the quick form of symbol 0.
// - A copy of length 2 has all of its bits in the index, and its own low distance bits are 2,
//   not D. Its entry takes D bits less than the whole copy, so that the D bits a quick copy
//   reads as its low distance bits are the last D bits of the copy itself, and its field is
//   their value less the distance, so that the quick copy's sum is the distance.
// The tables differ in that field, so there is one for each D.
constexpr unsigned kCopyIndexBits = kMainIndexBits - 1;
constexpr uint64_t kCopyMask = (1u << kCopyIndexBits) - 1;

struct CopyTable {
  int32_t entry[1u << kCopyIndexBits];
};

constexpr void fill_copy_table(CopyTable& t, const MainTables& main, unsigned low_bits) {
  for (unsigned i = 0; i < (1u << kCopyIndexBits); ++i) {
    const unsigned index = (i << 1) | 1;
    const int32_t m = main.entry[index];
    const uint32_t u = static_cast<uint32_t>(m);
    t.entry[i] = m;
    if ((u & kKindMask) != kSpecial) continue;
    const unsigned what = (u >> kWhatShift) & kWhatMask;
    const unsigned take = u & kTakeMask;
    if (what == kCopyNear) {
      const unsigned length = u >> kValueShift;
      t.entry[i] = static_cast<int32_t>(take | kQuick | (length << kLengthShift) |
                                        ((0u - 1u) << kBackShift));
      continue;
    }
    if (what != kCopyTwo) continue;
    const int distance = static_cast<int>(u >> kValueShift);
    const unsigned before = take - low_bits;
    const int last = static_cast<int>((index >> before) & ((1u << low_bits) - 1));
    // Shifted down by 25 - D, as a quick copy's field is, the field is last - distance.
    const int field = (last - distance) * (1 << (kSymbolScaleBits - low_bits));
    t.entry[i] = static_cast<int32_t>(before | kQuick | (2u << kLengthShift) |
                                      (static_cast<uint32_t>(field) << kBackShift));
  }
}

// Built at start-up from the main table, which is built before them (the same file, declared
// first); mode 0's loop counts on none of them holding a special other than a long copy.
static_assert([] {
  MainTables main{};
  fill_main_tables(main);
  CopyTable copies{};
  for (unsigned low_bits = kMinLowDistanceBits; low_bits <= kMaxLowDistanceBits; ++low_bits) {
    fill_copy_table(copies, main, low_bits);
    for (const int32_t e : copies.entry) {
      const uint32_t u = static_cast<uint32_t>(e);
      const unsigned what = (u >> kWhatShift) & kWhatMask;
      if ((u & kKindMask) == kSpecial && what != kCopyLength && what != kCopyBase) return false;
    }
  }
  return true;
}());
CopyTable copy_storage[kMaxLowDistanceBits - kMinLowDistanceBits + 1];
[[maybe_unused]] const bool copy_tables_built = [] {
  for (unsigned low_bits = kMinLowDistanceBits; low_bits <= kMaxLowDistanceBits; ++low_bits)
    fill_copy_table(copy_storage[low_bits - kMinLowDistanceBits], main_table_storage, low_bits);
  return true;
}();

template <unsigned kLowBits>
const CopyTable& kCopies = copy_storage[kLowBits - kMinLowDistanceBits];

// Distance tables for the fast loop, one per number of low bits: indexed like kDistanceTable,
// entry bits 0..5 the code length, bits 16..31 the distance without its low bits, plus one.
struct DistanceTable {
  uint32_t entry[1u << kDistanceIndexBits];
};

void fill_distance_table(DistanceTable& t, unsigned low_bits) {
  for (unsigned i = 0; i < (1u << kDistanceIndexBits); ++i) {
    const unsigned code = kDistanceTable.entry[i];
    t.entry[i] = (code & 0xFF) | ((((code >> 8) << low_bits) + 1) << kValueShift);
  }
}

// Built at start-up beside the main table rather than stored, which would take 3 KiB of every
// self-extracting file.
DistanceTable distance_storage[kMaxLowDistanceBits - kMinLowDistanceBits + 1];
[[maybe_unused]] const bool distance_tables_built = [] {
  for (unsigned low_bits = kMinLowDistanceBits; low_bits <= kMaxLowDistanceBits; ++low_bits)
    fill_distance_table(distance_storage[low_bits - kMinLowDistanceBits], low_bits);
  return true;
}();

template <unsigned kLowBits>
const DistanceTable& kDistances = distance_storage[kLowBits - kMinLowDistanceBits];

// Coded tables: the fast loop's tables in literal mode 1, one for each window size, indexed by
// the buffer's low kCodedIndexBits bits, one fewer than kMain: at 32 KiB a table stays in the
// first-level data cache beside the output, where kMain's 64 KiB did not, and more than one
// lookup in four waited on the next level. They hold the common kinds in one shape, so that they
// are decoded without a branch between them: a literal (or two), and every copy of 2 to 16
// bytes whose codes fit in the index (its low distance bits follow). A literal whose code is 13
// bits long ends one bit past the index; its entry holds it and the literal whose code differs
// in that bit only, and the bit picks one. Every other entry is a special in kMain's form
// (kSpecial is bit 7 in both tables): a long copy, a copy whose codes end past the index, or a
// copy of length 2 (kCopyTwo) whose distance code and low bits do.
// A literal or copy entry (32 bits):
//   bits  0..5   bits the whole token takes from the buffer (flag, codes, extra length bits and
//                a copy's low distance bits), so that one shift drops it
//   bit   6      kCodedLiterals: the entry's own bytes 2..3 are the output
//   bit   7      0 (kSpecial)
//   bits  8..12  output bytes: 1 or 2 literals, or the copy's length 2..16
//   bit  13      kCodedPick: a literal of 13 code bits; the buffer's bit 13 picks byte 2 or 3
//   literal: bits 16..23 the first literal, 24..31 the second (or the other one of a pick)
//   copy:    bits 19..31 a signed field, the copy's last D bits less its distance: every copy
//            ends with D bits that the fast loop adds to the field's negative to find how far
//            back the copy starts. They are its low distance bits, except after length 2, whose
//            2 low bits and distance code are in the index, and so are its last D bits.
//            Bits 13..18 are 0.
constexpr unsigned kCodedIndexBits = kMainIndexBits - 1;
constexpr uint64_t kCodedMask = (1u << kCodedIndexBits) - 1;
constexpr uint32_t kCodedLiterals = 1u << 6;
constexpr unsigned kCodedLengthShift = 8;
constexpr unsigned kCodedPickShift = kCodedIndexBits;
constexpr uint32_t kCodedPick = 1u << kCodedPickShift;
constexpr unsigned kCodedLiteralByte = 2;  // where in an entry its literals start
static_assert(1 + kMaxLiteralCodeBits <= kCodedIndexBits + 1,
              "one bit past the index decides every literal");
// A literal entry's output is read with a 16-byte move from the entry, so the table is followed
// by enough entries of padding for the move to stay inside it.
constexpr unsigned kCodedPadding = 4;

struct CodedTable {
  uint32_t entry[(1u << kCodedIndexBits) + kCodedPadding];
};
static_assert(kCodedLiteralByte + 1 + 16 <= (1 + kCodedPadding) * sizeof(uint32_t),
              "the move from the last entry stays inside the table");

constexpr uint32_t coded_copy(unsigned token_bits, unsigned length, int32_t field) {
  return token_bits | (length << kCodedLengthShift) | (static_cast<uint32_t>(field) << kBackShift);
}

constexpr uint32_t coded_literals(unsigned take, unsigned count, unsigned first, unsigned second) {
  return take | kCodedLiterals | (count << kCodedLengthShift) | (first << 16) | (second << 24);
}

constexpr void fill_coded_table(CodedTable& t, const MainTables& main, unsigned dict_bits) {
  for (unsigned index = 0; index < (1u << kCodedIndexBits); ++index) {
    // The token's entries with the bit past the index 0 (m) and 1 (other): the same token
    // unless it takes all kMainIndexBits.
    const uint32_t m = static_cast<uint32_t>(main.entry[index]);
    const uint32_t other = static_cast<uint32_t>(main.entry[index | (1u << kCodedIndexBits)]);
    const unsigned take = m & kTakeMask;
    const unsigned what = (m >> kWhatShift) & kWhatMask;
    const bool fits = take <= kCodedIndexBits;
    uint32_t e = m;
    if ((m & kKindMask) == 0) {
      const unsigned count = (m >> kCountShift) & 0xFF;
      const unsigned first = (m >> kLiteralShift) & 0xFF;
      if (fits) {
        e = coded_literals(take, count, first, (m >> (kLiteralShift + 8)) & 0xFF);
      } else if (count == 2) {
        // The second literal ends past the index; the first does not.
        e = coded_literals(1 + kLiteralCodeBits[first], 1, first, 0);
      } else {
        e = coded_literals(take, 1, first, (other >> kLiteralShift) & 0xFF) | kCodedPick;
      }
    } else if ((m & kKindMask) == kQuick) {
      const unsigned length = (m >> kLengthShift) & 0xFF;
      const int32_t back = static_cast<int32_t>(m) >> kBackShift;  // -(symbol * 64) - 1
      const unsigned symbol = static_cast<unsigned>(-back - 1) >> kSymbolScaleBits;
      e = fits ? coded_copy(take + dict_bits, length, back >> (kSymbolScaleBits - dict_bits))
               : static_cast<uint32_t>(
                     special(take - kDistanceCodeBits[symbol], kCopyLength, 0, length));
    } else if (what == kCopyTwo) {
      // Flag, length code, distance code and 2 low bits take at least 8 bits, more than D.
      const int last = static_cast<int>((index >> (take - dict_bits)) & ((1u << dict_bits) - 1));
      if (fits) {
        e = coded_copy(take, 2, last - static_cast<int>(m >> kValueShift));
      } else {
        // Its last bit, the high one of its 2 low distance bits, lies past the index: the
        // special takes what is in the index and reads that bit itself.
        e = static_cast<uint32_t>(special(kCodedIndexBits, kCopyTwo, 0, m >> kValueShift));
      }
    } else if (what == kCopyNear) {
      const unsigned length = m >> kValueShift;
      e = fits
              ? coded_copy(take + dict_bits, length, -1)
              : static_cast<uint32_t>(special(take - kDistanceCodeBits[0], kCopyLength, 0, length));
    }
    t.entry[index] = e;
  }
}

// Every special is decided by the index (kMain's copies with extra length bits past its 13th
// bit take only their length code, kCopyBase), and only a pick takes a bit past it.
static_assert([] {
  MainTables main{};
  fill_main_tables(main);
  CodedTable coded{};
  for (unsigned dict_bits = kMinLowDistanceBits; dict_bits <= kMaxLowDistanceBits; ++dict_bits) {
    fill_coded_table(coded, main, dict_bits);
    for (unsigned i = 0; i < (1u << kCodedIndexBits); ++i) {
      const uint32_t e = coded.entry[i];
      const unsigned take = e & kTakeMask;
      if ((e & kSpecial) != 0 && take > kCodedIndexBits) return false;
      if ((e & (kSpecial | kCodedLiterals | kCodedPick)) == kCodedPick) return false;
    }
  }
  return true;
}());

// Built at start-up from kMain, as kMain is.
CodedTable coded_table_storage[kMaxLowDistanceBits - kMinLowDistanceBits + 1];
[[maybe_unused]] const bool coded_tables_built = [] {
  for (unsigned low_bits = kMinLowDistanceBits; low_bits <= kMaxLowDistanceBits; ++low_bits)
    fill_coded_table(coded_table_storage[low_bits - kMinLowDistanceBits], main_table_storage,
                     low_bits);
  return true;
}();
template <unsigned kDictBits>
const CodedTable& kCoded = coded_table_storage[kDictBits - kMinLowDistanceBits];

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

// Output slack, behind the block. A fast loop goes on only while the output is inside the block,
// and what it writes from there on lands in the slack: a short token writes at most
// kShortTokenBytes, a copy's wide moves reach up to kCopyOverrun - 1 bytes past its end. The slack
// holds kSlackShortTokens short tokens and the longest copy: mode 0's loop looks at its positions
// only once in many steps, and counts on it for the steps between.
constexpr size_t kShortTokenBytes = 16;
constexpr size_t kCopyOverrun = 16;
constexpr size_t kSlackShortTokens = 104;
constexpr size_t kOutputSlack = kSlackShortTokens * kShortTokenBytes + kMaxLength + kCopyOverrun;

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

static_assert(sizeof(Decoder) + alignof(Decoder) - 1 <= kExplodeWorkAreaSize,
              "the decoder must fit in the work area at any alignment");

// ---- Bit input

uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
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

// Loads all N bytes before storing any, so `from` may overlap `to` (the bytes it reads past
// `to` are then the old ones).
template <size_t N>
void move(uint8_t* to, const uint8_t* from) {
  uint8_t bytes[N];
  std::memcpy(bytes, from, N);
  std::memcpy(to, bytes, N);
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

// A coded-table entry's source: its literals when it holds literals, else the copy's source.
// Chosen by a conditional move: which kind comes next is as good as random, so a branch would
// often be mispredicted, and compilers turn the plain expression into one.
inline const uint8_t* pick_literals(uint32_t entry, const uint8_t* literals,
                                    const uint8_t* copy_from) {
#if defined(__x86_64__)
  __asm__("testb %[kind], %b[entry]\n\tcmovnz %[literals], %[from]"
          : [from] "+r"(copy_from)
          : [entry] "q"(entry), [literals] "r"(literals), [kind] "i"(kCodedLiterals)
          : "cc");
  return copy_from;
#else
  return (entry & kCodedLiterals) != 0 ? literals : copy_from;
#endif
}

// The rest of a copy whose entry is a special, its bits taken: the entry holds the length
// (kCopyLength) or the length without its extra bits (kCopyBase), and the buffer holds the extra
// length bits, the distance code and its low bits (at most 8 + 8 + 6 bits). kEnd at the end
// code, kBadData at a distance before the first output byte, otherwise kNeedCare with the copy
// made.
template <unsigned kDictBits, bool kNearStart>
[[gnu::always_inline]] inline Step long_copy(int64_t entry, uint64_t& bits, unsigned& count,
                                             uint8_t*& out, const uint8_t* history) {
  constexpr uint64_t kLowMask = (1u << kDictBits) - 1;
  unsigned length = static_cast<unsigned>(entry >> kValueShift);
  if ((entry & (kCopyBase << kWhatShift)) != 0) {
    const unsigned extra_bits = static_cast<unsigned>(entry >> kExtraShift) & 15;
    length += static_cast<unsigned>(bits & ((uint64_t{1} << extra_bits) - 1));
    bits >>= extra_bits;
    count -= extra_bits;
    if (length == kEndLength) return Step::kEnd;
  }
  const uint32_t code = kDistances<kDictBits>.entry[bits & kDistanceMask];
  const unsigned code_bits = code & kTakeMask;
  bits >>= code_bits;
  const unsigned distance = (code >> kValueShift) + static_cast<unsigned>(bits & kLowMask);
  bits >>= kDictBits;
  count -= code_bits + kDictBits;
  if (kNearStart && distance > static_cast<size_t>(out - history)) return Step::kBadData;
  out = copy_match(out, length, distance);
  return Step::kNeedCare;
}

// Mode 1's fast loop. Its bit buffer counts its bits in `count` and refills without a test: each
// round loads 8 bytes behind the bits held, keeps the whole bytes that fit (56 to 63 bits held
// afterwards) and decodes two tokens, unless the first is a special. A literal or a copy in the
// coded table takes at most 14 + 6 bits and a special at most 30, so the two tokens never need more than
// the round holds. The bits above `count` are the stream's next bits, loaded but not yet kept:
// they may index a table, and are cleared when the loop hands its bits back.
// A round starts only with 8 bytes of the delivery left to load and the output inside the
// block; it writes at most two 16-byte moves, or one special (at most a longest copy and its
// wide moves' overrun), which the output slack holds.
template <unsigned kDictBits, bool kNearStart>
Step fast_coded_loop(Decoder& d) {
  static_assert(kShortTokenBytes + kMaxLength + kCopyOverrun <= kOutputSlack,
                "a round from inside the block writes within the slack");
  constexpr size_t kLoadBytes = 8;
  if (d.in_end - d.in < static_cast<ptrdiff_t>(kLoadBytes)) return Step::kNeedCare;
  const uint8_t* in = d.in;
  const uint8_t* const in_last = d.in_end - kLoadBytes;  // last place a round may load from
  uint64_t bits = d.bits;
  unsigned count = d.count;
  uint8_t* out = d.out;
  uint8_t* const block_end = d.output + kBlockEnd;
  const uint8_t* const history = d.history;
  Step step = Step::kNeedCare;
  // Decodes the token at the front of the buffer when it is a literal or a short copy. False,
  // having taken nothing, when it is a special, or at a distance before the first output byte
  // (step).
  const auto fast = [&]() -> bool {
    const size_t index = bits & kCodedMask;
    // Sign-extended, so that a quick copy's field is the (negative) offset of its source.
    const int64_t coded = static_cast<int32_t>(kCoded<kDictBits>.entry[index]);
    if ((coded & kSpecial) == 0) [[likely]] {
      // Literals and short copies in one shape: a 16-byte move from the entry's own literals
      // or from the copy's source, then the output moves on by the entry's length. The next
      // token's bits are one shift away, which is all that the next lookup waits for; a copy's
      // low distance bits are the last D bits that shift drops, and a literal's "last D bits"
      // are whatever lies there. The count takes off the whole entry: only its low 6 bits are
      // kept (see the refill), so the shifts read the entry's bits as they stand.
      const unsigned token_bits = static_cast<unsigned>(coded);
      const unsigned last =
          static_cast<unsigned>(bits >> ((token_bits - kDictBits) & 63)) & ((1u << kDictBits) - 1);
      const size_t pick =
          static_cast<size_t>((bits & static_cast<uint64_t>(coded)) >> kCodedPickShift) & 1;
      bits >>= token_bits & kTakeMask;
      count -= token_bits;
      const ptrdiff_t distance =
          static_cast<ptrdiff_t>(last) - static_cast<ptrdiff_t>(coded >> kBackShift);
      const uint8_t* const copy_from = out - distance;
      const uint8_t* const literals =
          reinterpret_cast<const uint8_t*>(&kCoded<kDictBits>.entry[index]) + kCodedLiteralByte +
          pick;
      const uint8_t* const from = pick_literals(static_cast<uint32_t>(coded), literals, copy_from);
      const size_t length = static_cast<size_t>(coded >> kCodedLengthShift) & 31;
      const bool is_copy = (coded & kCodedLiterals) == 0;
      if (kNearStart && is_copy && copy_from < history) {
        step = Step::kBadData;
        return false;
      }
      move<16>(out, from);
      // A copy that reaches back less than its length repeats its own output: the move read
      // bytes not yet written, so it is made again one byte at a time. Told by the addresses
      // alone: a literal entry's source is in the table, not in the output, and were it ever
      // found as close, making its literals again a byte at a time would do no harm.
      if (reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(from) < length)
          [[unlikely]]
        for (size_t k = 0; k < length; ++k) out[k] = from[k];
      out += length;
      return true;
    }
    return false;
  };
  // Decodes the special at the front of the buffer, which holds at least 30 bits: a copy
  // longer than 16 bytes, or one whose codes do not fit in the index. The loop's end sets step.
  const auto special = [&] {
    const int64_t coded = kCoded<kDictBits>.entry[bits & kCodedMask];
    const unsigned take = static_cast<unsigned>(coded) & kTakeMask;
    bits >>= take;
    count -= take;
    if ((coded & (kCopyTwo << kWhatShift)) != 0) {
      const unsigned distance =
          static_cast<unsigned>(coded >> kValueShift) + (static_cast<unsigned>(bits & 1) << 1);
      bits >>= 1;
      count -= 1;
      if (kNearStart && distance > static_cast<size_t>(out - history)) {
        step = Step::kBadData;
        return;
      }
      // Byte by byte, which repeats the one byte before when the distance is 1.
      out[0] = out[-static_cast<ptrdiff_t>(distance)];
      out[1] = out[1 - static_cast<ptrdiff_t>(distance)];
      out += 2;
      return;
    }
    step = long_copy<kDictBits, kNearStart>(coded, bits, count, out, history);
  };
  for (;;) {
    count &= 63;
    bits |= load_le64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
    // Two tokens, or what comes before a special and the special.
    if (!fast() || !fast()) {
      if (step != Step::kNeedCare) break;
      special();
      if (step != Step::kNeedCare) break;
    }
    if (out >= block_end) {
      step = Step::kBlockFull;
      break;
    }
    if (in > in_last) break;
  }
  d.in = in;
  count &= 63;
  d.count = count;
  d.bits = count == 0 ? 0 : bits & (~uint64_t{0} >> (64 - count));
  d.out = out;
  return step;
}

// ---- The fast loop of literal mode 0

// A literal of mode 0 is a 0 flag and 8 plain bits, so the literals at the front of the buffer
// are found without decoding. A step takes the run of up to kPlainRun literals there with no
// branch on each: the flags of the first kPlainRun 9-bit groups, with a stop bit above them,
// give as their number of trailing zero bits the bits the run takes (9 for each literal); all
// kPlainRun bytes are stored as one word and the output moves on by the run's length. A run
// shorter than kPlainRun ends at a copy, which the same step decodes from the copy table without
// looking at its flag again. Only a whole run ends a step without a copy, so the branch between
// literal and copy is taken once for up to kPlainRun literals and their copy.
//
// Bit buffer: 64 bits and their count, refilled at the start of every step from 8 bytes of the
// delivery to 56..63 bits held: the load is shifted in above the bits held and the input moves
// on by the whole bytes that fitted. The bits above the count are then the stream's next bits
// (or zeros shifted in by dropping), so the next load lays the same bits over them; they are
// cleared when the loop hands the buffer back.
//
// Bits in a step: a run takes at most kPlainRunBits, a shorter one at most kPlainBeforeCopy, and
// what is left after it holds every copy whose length is in its table entry (at most 14 bits of
// the entry, then its low distance bits). A copy with a longer length refills once more after
// its entry, and then holds its extra length bits, distance code and low distance bits. So a
// step takes at most kPlainStepBits.
//
// Bounds: the loop looks at the input and output positions when it starts and then after the
// number of steps its last look allowed. Input: 8 * in is the position of the next bit to take
// plus the bits held, at most 63, so every load of a step (its refill and a long copy's, which
// loads from where the first one left the input) starts at most 63 bits after the bit the step
// starts with; a look allows only as many steps as keep that start 8 bytes before the end of the
// delivery, each step taking at most kPlainStepBits. Output: a look lets the loop go on only with
// the output inside the block; a step that is no long copy moves the output on by at most
// kPlainStepOut, and no step writes more than kPlainStepReach bytes from where it starts (the
// longest copy after a run). The steps a look allows by the room left end no further than the
// output slack. A long copy looks at the output itself: the loop stops when it has reached the
// block's end, and otherwise allows no more steps before the next look than a look with no room.
constexpr unsigned kPlainLiteralBits = 9;  // flag 0 and 8 plain bits
constexpr unsigned kPlainRun = 5;
constexpr unsigned kPlainRunBits = kPlainRun * kPlainLiteralBits;
constexpr uint64_t kPlainRunFlags = [] {
  uint64_t flags = 0;
  for (unsigned k = 0; k < kPlainRun; ++k) flags |= uint64_t{1} << (k * kPlainLiteralBits);
  return flags;
}();
constexpr unsigned kPlainLoadBytes = 8;
constexpr ptrdiff_t kPlainLoadAhead = 63;  // a load starts at most this many bits ahead
constexpr unsigned kPlainHeld = 56;        // fewest bits held after a refill
constexpr unsigned kPlainBeforeCopy = (kPlainRun - 1) * kPlainLiteralBits;
constexpr unsigned kPlainStepBits = std::max(kPlainRunBits, kPlainBeforeCopy + kMaxTokenBits);
constexpr unsigned kPlainCopyEntryBits = 1 + kCopyIndexBits;  // most bits a copy entry takes
static_assert(kPlainRunBits <= kPlainHeld, "a whole run is held after a refill");
static_assert(kPlainBeforeCopy + kPlainCopyEntryBits + kMaxLowDistanceBits <= kPlainHeld,
              "a copy whose length is in its entry is held after a run");
static_assert(kMaxLengthExtraBits + kMaxDistanceCodeBits + kMaxLowDistanceBits <= kPlainHeld,
              "a refill in a copy holds the rest of it");
constexpr size_t kPlainStoreBytes = 8;  // a run is stored as one 64-bit word
constexpr size_t kPlainStepOut = kPlainRun - 1 + kShortTokenBytes;
constexpr size_t kPlainStepReach = kPlainRun - 1 + kMaxLength + kCopyOverrun - 1;
static_assert(kPlainRun <= kPlainStoreBytes && kPlainRun <= kPlainStepOut);
static_assert(kPlainStoreBytes <= kPlainStepReach && kShortTokenBytes <= kPlainStepReach);
static_assert(kPlainStepReach < kOutputSlack);
// Steps a look allows with the output just inside the block's end.
constexpr size_t kPlainStepsWithNoRoom = (kOutputSlack - kPlainStepReach) / kPlainStepOut + 1;

void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// The literals of a whole run side by side, the first in the low byte. Without the first flag,
// literal k lies at bit 9k and has to move down by k bits. Stages 1, 2 and 4 move the literals
// whose k has that bit down by as many bits and keep the others: after the stages below s,
// literal k lies at 9k - (k mod s), and the ones that move in stage s land clear of the ones that
// stay.
constexpr uint64_t plain_stage_mask(unsigned stage, bool moving) {
  uint64_t mask = 0;
  for (unsigned k = 0; k < kPlainRun; ++k) {
    if (((k & stage) != 0) != moving) continue;
    const unsigned at = kPlainLiteralBits * k - (k & (stage - 1)) - (moving ? stage : 0);
    mask |= uint64_t{0xFF} << at;
  }
  return mask;
}

// One stage, its masks constants: a loop over the stages, with its masks made as it goes, is
// what -O2 (the stub's level for the decoder) compiles it to otherwise.
template <unsigned kStage>
constexpr uint64_t plain_stage(uint64_t x) {
  constexpr uint64_t kStay = plain_stage_mask(kStage, false);
  constexpr uint64_t kMoving = plain_stage_mask(kStage, true);
  return (x & kStay) | ((x >> kStage) & kMoving);
}

constexpr uint64_t plain_literals(uint64_t bits) {
  static_assert(kPlainRun <= 8, "three stages");
  uint64_t x = plain_stage<1>(bits >> 1);
  if constexpr (kPlainRun > 2) x = plain_stage<2>(x);
  if constexpr (kPlainRun > 4) x = plain_stage<4>(x);
  return x;
}
static_assert([] {
  uint64_t bits = 0;
  uint64_t want = 0;
  for (unsigned k = 0; k < kPlainRun; ++k) {
    bits |= (uint64_t{0x81 + 0x11 * k} << 1 | 1) << (kPlainLiteralBits * k);  // flags set too
    want |= uint64_t{0x81 + 0x11 * k} << (8 * k);
  }
  return plain_literals(bits) == want;
}());

// The same with SSE2, which every x86-64 processor has: 16-bit lane k takes bytes k and k + 1 of
// the buffer, where literal k starts at bit k + 1 (9k + 1 = 8k + k + 1); a high multiply by
// 2^(15 - k) shifts lane k down by k + 1, and the low bytes of the lanes are the literals.
inline uint64_t gather_plain_literals(uint64_t bits) {
#if defined(__x86_64__)
  const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(bits));
  const __m128i pairs = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 1));
  const __m128i scale = _mm_setr_epi16(static_cast<short>(1u << 15), 1 << 14, 1 << 13, 1 << 12,
                                       1 << 11, 1 << 10, 1 << 9, 1 << 8);
  const __m128i low = _mm_and_si128(_mm_mulhi_epu16(pairs, scale), _mm_set1_epi16(0xFF));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(low, low)));
#else
  return plain_literals(bits);
#endif
}
static_assert(kPlainRun < 8, "a run's bits shifted down by 3 are its length");

// Decodes tokens of a mode-0 stream while a step's worst case is held in the delivery and the
// output is inside the block. kNearStart: less than a window has been output, so distances must
// be checked.
template <unsigned kDictBits, bool kNearStart>
Step fast_plain_loop(Decoder& d) {
  const uint8_t* in = d.in;
  uint64_t bits = d.bits;  // the bits above count are zero here
  unsigned count = d.count;
  uint8_t* out = d.out;
  uint8_t* const block_end = d.output + kBlockEnd;
  const uint8_t* const history = d.history;
  Step step = Step::kNeedCare;
  size_t steps_left = 0;
  // Sets how many steps may follow; false when the loop must stop (step).
  const auto look = [&] {
    if (out >= block_end) {
      step = Step::kBlockFull;
      return false;
    }
    // Bits from the next one to take to the last one a load may reach, less the 63 by which
    // a load may start ahead of the next bit to take.
    const ptrdiff_t reach =
        (d.in_end - in - static_cast<ptrdiff_t>(kPlainLoadBytes)) * 8 + count - kPlainLoadAhead;
    if (reach < 0) return false;
    const size_t by_input = static_cast<size_t>(reach) / kPlainStepBits + 1;
    const size_t by_output =
        static_cast<size_t>(block_end - out) / kPlainStepOut + kPlainStepsWithNoRoom;
    steps_left = std::min(by_input, by_output);
    return true;
  };
  const auto refill = [&] {
    bits |= load_le64(in) << count;
    in += (63 - count) >> 3;
    count |= kPlainHeld;
  };
  const auto drop = [&](unsigned n) {
    bits >>= n;
    count -= n;
  };
  const auto peek = [&](unsigned n) {
    return static_cast<unsigned>(bits & ((uint64_t{1} << n) - 1));
  };
  for (;;) {
    if (steps_left == 0 && !look()) break;
    --steps_left;
    refill();
    const unsigned run_bits = static_cast<unsigned>(
        __builtin_ctzll((bits & kPlainRunFlags) | uint64_t{1} << kPlainRunBits));
    store_le64(out, gather_plain_literals(bits));
    out += run_bits >> 3;  // 9 bits a literal, and kPlainRun < 8
    drop(run_bits);
    if (run_bits == kPlainRunBits) continue;
    // A copy follows: its flag is the buffer's bit 0. Sign-extended, so that a quick copy's field
    // is the (negative) offset of its source.
    const int64_t entry = kCopies<kDictBits>.entry[(bits >> 1) & kCopyMask];
    const uint8_t low_byte = static_cast<uint8_t>(entry);
    if (static_cast<int8_t>(low_byte) >= static_cast<int8_t>(kQuick)) {
      // The length and the source's offset less its low distance bits from the entry (for a
      // copy of length 2, less the last D bits of its own), then those bits. A 16-byte move
      // reads all it keeps before writing when the distance is at least the length, as it is
      // for every copy with distance symbol 1 or more (17 or more bytes back); a copy from
      // closer that repeats itself goes a byte at a time. Either way at most 16 bytes.
      drop(static_cast<unsigned>(entry) & kTakeMask);
      const unsigned length = static_cast<unsigned>(entry >> kLengthShift) & 0xFF;
      const ptrdiff_t back = entry >> (kBackShift + kSymbolScaleBits - kDictBits);
      const uint8_t* const from = out + (back - static_cast<ptrdiff_t>(peek(kDictBits)));
      drop(kDictBits);
      if (kNearStart && from < history) {
        step = Step::kBadData;
        break;
      }
      if (static_cast<size_t>(out - from) >= length) [[likely]] {
        move<16>(out, from);
      } else {
        for (unsigned k = 0; k < length; ++k) out[k] = from[k];  // it repeats itself
      }
      out += length;
      continue;
    }
    drop(static_cast<unsigned>(entry) & kTakeMask);
    refill();
    step = long_copy<kDictBits, kNearStart>(entry, bits, count, out, history);
    if (step != Step::kNeedCare) break;
    if (out >= block_end) {
      step = Step::kBlockFull;
      break;
    }
    // The copy may have used room the last look counted on.
    steps_left = std::min(steps_left, kPlainStepsWithNoRoom);
  }
  d.count = count;
  d.bits = bits & ((uint64_t{1} << count) - 1);
  d.in = in;
  d.out = out;
  return step;
}

using FastLoop = Step (*)(Decoder&);
// Indexed by literal mode, D - 4, and whether a window has been output yet.
constexpr FastLoop kFastLoops[2][3][2] = {
    {{fast_plain_loop<4, false>, fast_plain_loop<4, true>},
     {fast_plain_loop<5, false>, fast_plain_loop<5, true>},
     {fast_plain_loop<6, false>, fast_plain_loop<6, true>}},
    {{fast_coded_loop<4, false>, fast_coded_loop<4, true>},
     {fast_coded_loop<5, false>, fast_coded_loop<5, true>},
     {fast_coded_loop<6, false>, fast_coded_loop<6, true>}},
};

// Decodes one token, pulling bytes only as its bits are needed.
Step careful_token(Decoder& d) {
  uint32_t entry;
  if (d.literal_mode == 0) {
    if (!need(d, 1)) return Step::kBadData;
    if ((d.bits & 1) == 0) {
      if (!need(d, 9)) return Step::kBadData;
      *d.out++ = static_cast<uint8_t>(take(d, 9) >> 1);
      return Step::kNeedCare;
    }
    // A copy, found in mode 0's copy table, which its fast loop keeps in the cache (kMain, which
    // it never reads, is not). A quick copy's entry is decided by the D bits after what it
    // takes too (those of a copy of length 2 are its own), so they are held first.
    const CopyTable& copies = copy_storage[d.dictionary_bits - kMinLowDistanceBits];
    for (;;) {
      entry = static_cast<uint32_t>(copies.entry[(d.bits >> 1) & kCopyMask]);
      const unsigned bits = entry & kTakeMask;
      const unsigned held = (entry & kKindMask) == kQuick ? bits + d.dictionary_bits : bits;
      if (held <= d.count) {
        take(d, bits);
        break;
      }
      if (!pull_byte(d)) return Step::kBadData;
    }
  } else {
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
  } else if (((entry >> kWhatShift) & kWhatMask) == kCopyTwo) {
    length = 2;
    distance = entry >> kValueShift;
  } else if (((entry >> kWhatShift) & kWhatMask) == kCopyNear) {
    length = entry >> kValueShift;
    if (!need(d, d.dictionary_bits)) return Step::kBadData;
    distance = take(d, d.dictionary_bits) + 1;
  } else {
    const unsigned what = (entry >> kWhatShift) & kWhatMask;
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
  const uintptr_t end = reinterpret_cast<uintptr_t>(work_area) + kExplodeWorkAreaSize;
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

  const FastLoop(&fast)[2] = kFastLoops[literal_mode][dictionary_bits - kMinLowDistanceBits];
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
