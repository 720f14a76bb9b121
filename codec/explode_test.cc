// Tests of explode: the reference streams in tests/data/dcl, the callback contract, every status, the work
// area, and streams built bit by bit with a test-only writer.
#include "codec/explode.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dcl_manifest.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kStreams = WQ_TEST_DATA "/dcl/";

// One row of MANIFEST.tsv.
using Reference = wq_test::DclManifestRow;

std::vector<Reference> read_manifest() {
  EXPECT_TRUE(std::ifstream(kStreams + "MANIFEST.tsv"));
  std::vector<Reference> rows = wq_test::read_dcl_manifest();
  EXPECT_GE(rows.size(), 50u);
  return rows;
}

// ---- A decode through real callbacks

constexpr size_t kInputBuffer = 2048;
constexpr size_t kBlock = 4096;

// What one decode was given and what it did. The callbacks are plain functions, so they find
// the run through a thread-local pointer; each thread decodes on its own.
struct Decode {
  Bytes source;                 // all the bytes the input callback may hand out
  size_t first = kInputBuffer;  // size of the first delivery
  size_t later = kInputBuffer;  // size of every later one
  const uint8_t* work_area = nullptr;
  size_t work_size = 0;

  bool measure = false;  // decode with the form of explode that tells where the stream ended

  size_t taken = 0;              // bytes handed out
  size_t last_delivery = 0;      // bytes handed out by the last call that gave any
  uint16_t last_used = 0xFFFF;   // what the measuring form told
  size_t reads = 0;              // calls of the input callback
  bool asked_after_end = false;  // called with nothing left to give
  std::string contract_broken;   // a read call with a wrong buffer or count
  const uint8_t* input_buffer = nullptr;
  Bytes output;
  std::vector<size_t> writes;  // count of every write call
};

uint16_t deliver(void* context, uint8_t* buffer, uint16_t* count) {
  Decode& r = *static_cast<Decode*>(context);
  if (*count != kInputBuffer) r.contract_broken = "read count " + std::to_string(*count);
  if (buffer < r.work_area || buffer + kInputBuffer > r.work_area + r.work_size)
    r.contract_broken = "read buffer outside the work area";
  if (r.input_buffer != nullptr && buffer != r.input_buffer)
    r.contract_broken = "read buffer moved";
  r.input_buffer = buffer;
  const size_t want = r.reads++ == 0 ? r.first : r.later;
  const size_t n = std::min({want, r.source.size() - r.taken, kInputBuffer});
  if (n == 0) r.asked_after_end = true;
  if (n > 0) {
    std::memcpy(buffer, r.source.data() + r.taken, n);
    r.last_delivery = n;
  }
  r.taken += n;
  return static_cast<uint16_t>(n);
}

uint16_t collect(void* context, uint8_t* buffer, uint16_t* count) {
  Decode& r = *static_cast<Decode*>(context);
  r.writes.push_back(*count);
  r.output.insert(r.output.end(), buffer, buffer + *count);
  return *count;
}

ExplodeStatus run_explode(Decode& run, uint8_t* work_area = nullptr) {
  Bytes own;
  if (work_area == nullptr) {
    own.assign(kExplodeWorkAreaSize, 0xA5);  // not zeroed: the decoder must not rely on it
    work_area = own.data();
  }
  run.work_area = work_area;
  run.work_size = kExplodeWorkAreaSize;
  return run.measure ? explode(deliver, collect, &run, work_area, &run.last_used)
                     : explode(deliver, collect, &run, work_area);
}

// Whole blocks, then exactly one call with the rest.
::testing::AssertionResult writes_whole_blocks(const Decode& run) {
  if (run.writes.empty()) return ::testing::AssertionFailure() << "no write call";
  for (size_t i = 0; i + 1 < run.writes.size(); ++i)
    if (run.writes[i] != kBlock)
      return ::testing::AssertionFailure() << "write " << i << " of " << run.writes[i] << " bytes";
  if (run.writes.back() >= kBlock)
    return ::testing::AssertionFailure() << "last write of " << run.writes.back() << " bytes";
  return ::testing::AssertionSuccess();
}

// ---- Test-only bit writer

// Code lengths of the three fixed codes.
constexpr uint8_t kLengthCodeBits[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> distance_code_bits() {
  std::vector<uint8_t> bits = {2, 4, 4, 5, 5, 5, 5};
  bits.resize(22, 6);
  bits.resize(48, 7);
  bits.resize(64, 8);
  return bits;
}

std::vector<uint8_t> literal_code_bits() {
  std::vector<uint8_t> bits = {11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  //
                               12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  //
                               4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   //
                               7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  //
                               12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   //
                               7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   //
                               12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   //
                               6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12};
  bits.resize(176, 13);
  bits.resize(224, 12);
  const uint8_t tail[32] = {13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,
                            13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};
  bits.insert(bits.end(), std::begin(tail), std::end(tail));
  return bits;
}

// One fixed code: each symbol's canonical code and its length.
struct Code {
  std::vector<uint8_t> bits;
  std::vector<unsigned> value;

  explicit Code(std::vector<uint8_t> lengths) : bits(std::move(lengths)), value(bits.size()) {
    unsigned next = 0;
    for (unsigned length = 1; length <= 16; ++length, next <<= 1)
      for (size_t s = 0; s < bits.size(); ++s)
        if (bits[s] == length) value[s] = next++;
  }
};

const Code& literal_code() {
  static const Code code(literal_code_bits());
  return code;
}
const Code& length_code() {
  static const Code code(
      std::vector<uint8_t>(std::begin(kLengthCodeBits), std::end(kLengthCodeBits)));
  return code;
}
const Code& distance_code() {
  static const Code code(distance_code_bits());
  return code;
}

class BitWriter {
 public:
  // The two header bytes: literal mode, then dictionary bits.
  BitWriter(uint8_t literal_mode, uint8_t dictionary_bits)
      : bytes_{literal_mode, dictionary_bits}, mode_(literal_mode), dict_(dictionary_bits) {}

  // A plain field, first bit lowest.
  BitWriter& plain(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    return *this;
  }
  // A symbol of a fixed code: the complemented code, top bit first.
  BitWriter& symbol(const Code& code, unsigned s) {
    const unsigned sent = ~code.value[s];
    for (unsigned i = code.bits[s]; i-- > 0;) bit((sent >> i) & 1);
    return *this;
  }
  BitWriter& flag(bool copy) { return plain(copy ? 1 : 0, 1); }

  // Whole tokens, for longer streams.
  BitWriter& literal(uint8_t byte) {
    flag(false);
    return mode_ == 0 ? plain(byte, 8) : symbol(literal_code(), byte);
  }
  BitWriter& length(unsigned length) {
    // Symbols 0 and 1 are lengths 3 and 2; from symbol 2 on the bases grow.
    unsigned s = length == 2 ? 1 : length == 3 ? 0 : 15;
    if (length > 3)
      while (kLengthBase[s] > length) --s;
    symbol(length_code(), s);
    return plain(length - kLengthBase[s], kLengthExtraBits[s]);
  }
  BitWriter& copy(unsigned length, unsigned distance) {
    flag(true);
    this->length(length);
    const unsigned low_bits = length == 2 ? 2 : dict_;
    symbol(distance_code(), (distance - 1) >> low_bits);
    return plain((distance - 1) & ((1u << low_bits) - 1), low_bits);
  }
  BitWriter& end() {
    flag(true);
    return length(519);
  }

  Bytes bytes() const { return bytes_; }

 private:
  void bit(unsigned b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << used_));
    used_ = (used_ + 1) & 7;
  }

  Bytes bytes_;
  unsigned used_ = 0;  // bits used in the last byte
  uint8_t mode_;
  uint8_t dict_;
};

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- The vectors

TEST(Explode, DecodesEveryIndependentStreamAtEveryDeliverySize) {
  const size_t sizes[] = {1, 2, 3, 5, 7, 64, 511, 1000, 2047, 2048};
  for (const Reference& v : read_manifest()) {
    const Bytes stream = wq_test::read_dcl_file(v.stream);
    const Bytes raw = wq_test::read_dcl_file(v.raw);
    ASSERT_EQ(stream.size(), v.stream_bytes) << v.stream;
    for (const size_t size : sizes) {
      SCOPED_TRACE(v.stream + ", deliveries of " + std::to_string(size));
      // Only the bytes the stream uses are there to be handed out: asking for one more is
      // reading past the end code.
      Decode run;
      run.source.assign(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(v.used_bytes));
      run.first = std::max<size_t>(size, 5);
      run.later = size;
      ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
      EXPECT_EQ(run.output, raw);
      EXPECT_EQ(run.taken, v.used_bytes);
      EXPECT_FALSE(run.asked_after_end);
      EXPECT_EQ(run.contract_broken, "");
      EXPECT_TRUE(writes_whole_blocks(run));
    }
  }
}

TEST(Explode, LeavesTheSpareByteBehindTheStream) {
  // Fed one byte at a time after the header, the decoder shows exactly how far it reads.
  for (const Reference& v : read_manifest()) {
    if (v.stream_bytes == v.used_bytes) continue;
    SCOPED_TRACE(v.stream);
    Decode run;
    run.source = wq_test::read_dcl_file(v.stream);
    run.first = 5;
    run.later = 1;
    ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
    EXPECT_EQ(run.taken, v.used_bytes);
  }
}

TEST(Explode, TellsHowMuchOfTheLastDeliveryTheStreamUsed) {
  // Whatever follows the stream and however it is delivered, the bytes delivered before the last
  // delivery and the count told of it make the stream's true length.
  const size_t sizes[] = {1, 2, 3, 5, 7, 64, 511, 1000, 2047, 2048};
  std::mt19937 generator(7);
  Bytes noise(4000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(generator());
  struct Tail {
    const char* name;
    Bytes bytes;
  };
  const Tail tails[] = {{"the file alone", {}},
                        {"4000 bytes of 0xFF after it", Bytes(4000, 0xFF)},
                        {"4000 random bytes after it", noise}};
  for (const Reference& v : read_manifest()) {
    const Bytes stream = wq_test::read_dcl_file(v.stream);
    const Bytes raw = wq_test::read_dcl_file(v.raw);
    for (const Tail& tail : tails) {
      for (const size_t size : sizes) {
        SCOPED_TRACE(v.stream + ", " + tail.name + ", deliveries of " + std::to_string(size));
        Decode run;
        run.measure = true;
        run.source = stream;
        run.source.insert(run.source.end(), tail.bytes.begin(), tail.bytes.end());
        run.first = std::max<size_t>(size, 5);
        run.later = size;
        ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
        EXPECT_EQ(run.output, raw);
        EXPECT_GE(run.last_used, 1u);
        EXPECT_LE(run.last_used, run.last_delivery);
        EXPECT_EQ(run.taken - run.last_delivery + run.last_used, v.used_bytes);
      }
    }
  }
}

TEST(Explode, TellsNoUseOfTheLastDeliveryAfterAFailure) {
  const Bytes good = wq_test::read_dcl_file("text-60000.binary.medium.pk");
  Bytes bad_dictionary = good;
  bad_dictionary[1] = 9;
  Bytes bad_mode = good;
  bad_mode[0] = 2;
  struct Case {
    const char* name;
    Bytes source;
    size_t first;
    ExplodeStatus status;
  };
  const Case cases[] = {
      {"bad dictionary", bad_dictionary, 2048, ExplodeStatus::kBadDictionary},
      {"bad literal mode", bad_mode, 2048, ExplodeStatus::kBadLiteralMode},
      {"first delivery of 4", good, 4, ExplodeStatus::kShortHeader},
      {"cut short", Bytes(good.begin(), good.begin() + 3000), 2048, ExplodeStatus::kBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decode run;
    run.measure = true;
    run.source = c.source;
    run.first = c.first;
    EXPECT_EQ(run_explode(run), c.status);
    EXPECT_EQ(run.last_used, 0u);
  }
}

TEST(Explode, DecodesAShortRepeatOfTwoLetters) {
  Decode run;
  run.source = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
  ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
  EXPECT_EQ(run.output, as_bytes("AIAIAIAIAIAIA"));
  EXPECT_EQ(run.taken, 8u);
  EXPECT_FALSE(run.asked_after_end);
}

// ---- Output blocks

// `blocks` writes of 4096 bytes, then one of `rest`.
std::vector<size_t> block_writes(size_t blocks, size_t rest) {
  std::vector<size_t> writes(blocks, kBlock);
  writes.push_back(rest);
  return writes;
}

TEST(Explode, WritesWholeBlocksThenTheRest) {
  struct Case {
    const char* stream;
    std::vector<size_t> writes;
  };
  const Case cases[] = {
      {"zeros-4096.binary.large.pk", block_writes(1, 0)},
      {"zeros-65536.ascii.small.pk", block_writes(16, 0)},
      {"text-60000.binary.medium.pk", block_writes(14, 60000 - 14 * 4096)},
      {"aiai-original.pk", block_writes(0, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    Decode run;
    run.source = wq_test::read_dcl_file(c.stream);
    ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
    EXPECT_EQ(run.writes, c.writes);
  }
}

TEST(Explode, WritesOnceWithNothingForAnEmptyStream) {
  Decode run;
  run.source = BitWriter(1, 6)
                   .flag(true)                 // copy
                   .symbol(length_code(), 15)  // lengths 264..519
                   .plain(255, 8)              // 264 + 255: the end code
                   .bytes();
  run.source.push_back(0);  // a spare byte, as the first delivery must hold 5
  ASSERT_EQ(run.source.size(), 5u);
  ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
  EXPECT_EQ(run.writes, std::vector<size_t>{0});
  EXPECT_EQ(run.taken, 5u);
}

// ---- Header statuses

TEST(Explode, RejectsABadHeaderWithoutWriting) {
  const Bytes good = wq_test::read_dcl_file("aiai-original.pk");
  auto with_header = [&](uint8_t mode, uint8_t dictionary_bits) {
    Bytes b = good;
    b[0] = mode;
    b[1] = dictionary_bits;
    return b;
  };
  struct Case {
    const char* name;
    Bytes source;
    size_t first;
    ExplodeStatus status;
  };
  const Case cases[] = {
      {"dictionary 3", with_header(0, 3), 8, ExplodeStatus::kBadDictionary},
      {"dictionary 7", with_header(1, 7), 8, ExplodeStatus::kBadDictionary},
      {"dictionary 0", with_header(0, 0), 8, ExplodeStatus::kBadDictionary},
      {"literal mode 2", with_header(2, 4), 8, ExplodeStatus::kBadLiteralMode},
      {"literal mode 255", with_header(255, 6), 8, ExplodeStatus::kBadLiteralMode},
      {"both bad: dictionary first", with_header(2, 9), 8, ExplodeStatus::kBadDictionary},
      {"first delivery of 1", good, 1, ExplodeStatus::kShortHeader},
      {"first delivery of 2", good, 2, ExplodeStatus::kShortHeader},
      {"first delivery of 3", good, 3, ExplodeStatus::kShortHeader},
      {"first delivery of 4", good, 4, ExplodeStatus::kShortHeader},
      {"short before bad header", with_header(7, 7), 4, ExplodeStatus::kShortHeader},
      {"no input at all", {}, 8, ExplodeStatus::kShortHeader},
      {"whole stream of 4 bytes", Bytes(good.begin(), good.begin() + 4), 8,
       ExplodeStatus::kShortHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decode run;
    run.source = c.source;
    run.first = c.first;
    EXPECT_EQ(run_explode(run), c.status);
    EXPECT_TRUE(run.writes.empty());
    EXPECT_EQ(run.reads, 1u);
  }
}

// ---- Bad data

TEST(Explode, RejectsADistanceBeforeTheStart) {
  struct Case {
    const char* name;
    Bytes source;
    ExplodeStatus status;
    Bytes output;  // written before the faulty token
  };
  const Case cases[] = {
      {"copy before any output",
       BitWriter(0, 4)
           .flag(true)                  // copy
           .symbol(length_code(), 0)    // length 3
           .symbol(distance_code(), 0)  // distance high bits 0
           .plain(0, 4)                 // low bits: distance 1
           .end()
           .bytes(),
       ExplodeStatus::kBadData,
       {}},
      {"distance 2 after one byte",
       BitWriter(0, 4)
           .literal('A')                // one byte of output
           .flag(true)                  // copy
           .symbol(length_code(), 0)    // length 3
           .symbol(distance_code(), 0)  // distance high bits 0
           .plain(1, 4)                 // low bits: distance 2
           .end()
           .bytes(),
       ExplodeStatus::kBadData, as_bytes("A")},
      {"distance 1 after one byte is fine", BitWriter(1, 5).literal('A').copy(3, 1).end().bytes(),
       ExplodeStatus::kOk, as_bytes("AAAA")},
      {"length 2 reaching one too far",
       BitWriter(1, 6)
           .literal('x')
           .literal('y')                // two bytes of output
           .flag(true)                  // copy
           .symbol(length_code(), 1)    // length 2
           .symbol(distance_code(), 0)  // distance high bits 0
           .plain(2, 2)                 // 2 low bits: distance 3
           .end()
           .bytes(),
       ExplodeStatus::kBadData, as_bytes("xy")},
      {"long copy reaching one too far",
       BitWriter(0, 6).literal('a').copy(100, 1).copy(300, 102).end().bytes(),
       ExplodeStatus::kBadData, Bytes(101, 'a')},
      {"distance reaching the first byte exactly",
       BitWriter(0, 6).literal('a').literal('b').copy(2, 2).copy(9, 4).end().bytes(),
       ExplodeStatus::kOk, as_bytes("ababababababa")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t later : {size_t{1}, kInputBuffer}) {
      Decode run;
      run.source = c.source;
      while (run.source.size() < 5) run.source.push_back(0);
      run.first = std::max<size_t>(later, 5);
      run.later = later;
      EXPECT_EQ(run_explode(run), c.status);
      EXPECT_EQ(run.output, c.output);
      EXPECT_TRUE(writes_whole_blocks(run));
    }
  }
}

TEST(Explode, FailsCleanlyOnEveryTruncatedPrefix) {
  const size_t sizes[] = {2048, 7, 1000, 64};
  for (const Reference& v : read_manifest()) {
    // The small vectors: both literal modes, every dictionary size, all kinds of token.
    if (v.used_bytes > 8000 || v.raw_bytes > 10000) continue;
    SCOPED_TRACE(v.stream);
    const Bytes stream = wq_test::read_dcl_file(v.stream);
    const Bytes raw = wq_test::read_dcl_file(v.raw);
    for (size_t prefix = 5; prefix < v.used_bytes; ++prefix) {
      Decode run;
      run.source.assign(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(prefix));
      run.later = sizes[prefix % std::size(sizes)];
      run.first = std::max<size_t>(run.later, 5);
      const ExplodeStatus status = run_explode(run);
      if (status != ExplodeStatus::kBadData) {
        ADD_FAILURE() << "prefix of " << prefix << " bytes: status " << static_cast<int>(status);
        break;
      }
      // What was written is the start of the real output, and all of the input was asked for.
      ASSERT_LE(run.output.size(), raw.size());
      ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), raw.begin())) << prefix;
      ASSERT_TRUE(run.asked_after_end) << prefix;
      ASSERT_TRUE(writes_whole_blocks(run)) << prefix;
    }
  }
}

// ---- Copies and literals built token by token

// Expected output of a token list, decoded the slow, obvious way.
struct Token {
  bool copy;
  unsigned value;     // literal byte, or copy length
  unsigned distance;  // copies only
};

Bytes expand(const std::vector<Token>& tokens) {
  Bytes out;
  for (const Token& t : tokens) {
    if (!t.copy) {
      out.push_back(static_cast<uint8_t>(t.value));
      continue;
    }
    for (unsigned i = 0; i < t.value; ++i) out.push_back(out[out.size() - t.distance]);
  }
  return out;
}

Bytes encode(const std::vector<Token>& tokens, uint8_t mode, uint8_t dictionary_bits) {
  BitWriter w(mode, dictionary_bits);
  for (const Token& t : tokens)
    t.copy ? w.copy(t.value, t.distance) : w.literal(static_cast<uint8_t>(t.value));
  return w.end().bytes();
}

TEST(Explode, RepeatsOverlappingCopiesExactly) {
  const unsigned lengths[] = {2, 3, 4, 7, 8, 9, 15, 16, 17, 23, 24, 39, 40, 71, 72, 263, 264, 518};
  for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    for (const uint8_t dictionary_bits : {uint8_t{4}, uint8_t{5}, uint8_t{6}}) {
      for (const unsigned length : lengths) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", D " + std::to_string(dictionary_bits) +
                     ", length " + std::to_string(length));
        // A full window of letters first, then the copy at every distance from 1 to 40 and a
        // few far ones, each after some literals so that the copies start in new places.
        std::vector<Token> tokens;
        for (unsigned i = 0; i < 26; ++i) tokens.push_back({false, 'a' + i, 0});
        for (unsigned i = 0; i < 8; ++i) tokens.push_back({true, 518, 26});
        std::vector<unsigned> distances;
        for (unsigned d = 1; d <= 40; ++d) distances.push_back(d);
        for (unsigned d : {63u, 64u, 65u, 255u, 256u, 257u, 1000u, 1024u, 2048u, 4096u})
          distances.push_back(d);
        for (const unsigned distance : distances) {
          if ((length == 2 && distance > 256) || distance > (64u << dictionary_bits)) continue;
          for (unsigned k = 0; k < 70; ++k) tokens.push_back({false, 'A' + k % 26, 0});
          tokens.push_back({true, length, distance});
          tokens.push_back({false, '0' + distance % 10, 0});
        }
        Decode run;
        run.source = encode(tokens, mode, dictionary_bits);
        ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
        EXPECT_EQ(run.output, expand(tokens));
        EXPECT_EQ(run.taken, run.source.size());
      }
    }
  }
}

TEST(Explode, DecodesEveryRunOfPlainLiteralsBeforeEachCopyShape) {
  // Plain literals are taken up to five at a time, then the copy after them: runs of 0 to 11
  // literals before copies of every shape (length 2 from 1, 2 and 200 back, 3 and 16 repeating
  // themselves, 16 from 17 back, 17 and 300 with their distance codes after the length), both
  // within the first window and after it, at deliveries of several sizes.
  struct Shape {
    unsigned length;
    unsigned distance;
  };
  const Shape shapes[] = {{2, 1},   {2, 2},   {2, 200}, {3, 1},   {16, 5},
                          {16, 17}, {17, 30}, {300, 3}, {9, 1000}};
  for (const uint8_t dictionary_bits : {uint8_t{4}, uint8_t{5}, uint8_t{6}}) {
    for (const bool past_window : {false, true}) {
      SCOPED_TRACE("D " + std::to_string(dictionary_bits) + (past_window ? ", past" : ", near"));
      std::vector<Token> tokens;
      for (unsigned i = 0; i < 1000; ++i) tokens.push_back({false, 'a' + i % 26, 0});
      if (past_window)
        for (unsigned i = 0; i < 8; ++i) tokens.push_back({true, 518, 26});
      for (unsigned run = 0; run <= 11; ++run) {
        for (const Shape& shape : shapes) {
          if (shape.distance > (64u << dictionary_bits)) continue;
          for (unsigned k = 0; k < run; ++k) tokens.push_back({false, '0' + (run + k) % 10, 0});
          tokens.push_back({true, shape.length, shape.distance});
        }
      }
      for (const size_t later : {size_t{1}, size_t{7}, size_t{13}, kInputBuffer}) {
        SCOPED_TRACE("deliveries of " + std::to_string(later));
        Decode run;
        run.source = encode(tokens, 0, dictionary_bits);
        run.later = later;
        run.first = std::max<size_t>(5, later);
        ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
        ASSERT_EQ(run.output, expand(tokens));
        ASSERT_EQ(run.taken, run.source.size());
      }
    }
  }
}

TEST(Explode, DecodesRandomTokenStreams) {
  std::mt19937 generator(20240601);
  auto random = [&generator](size_t n) { return static_cast<unsigned>(generator() % n); };
  const std::string text = "the quick brown fox jumps over the lazy dog, THE END.\n";
  for (int round = 0; round < 300; ++round) {
    const uint8_t mode = static_cast<uint8_t>(round % 2);
    const uint8_t dictionary_bits = static_cast<uint8_t>(4 + round % 3);
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Token> tokens;
    size_t produced = 0;
    const size_t target = 1 + random(20000);
    while (produced < target) {
      const unsigned kind = random(8);
      if (produced == 0 || kind < 3) {
        // Mostly text, so that mode 1 meets its short codes and pairs of them.
        const unsigned byte =
            kind == 0 ? random(256) : static_cast<uint8_t>(text[random(text.size())]);
        tokens.push_back({false, byte, 0});
        ++produced;
        continue;
      }
      const unsigned length = kind == 7 ? 2 + random(517) : 2 + random(20);
      const size_t reach = length == 2 ? 256 : (64u << dictionary_bits);
      const unsigned distance = 1 + random(std::min(produced, reach));
      tokens.push_back({true, length, distance});
      produced += length;
    }
    Decode run;
    run.source = encode(tokens, mode, dictionary_bits);
    run.later = 1 + random(kInputBuffer);
    run.first = std::max<size_t>(5, run.later);
    ASSERT_EQ(run_explode(run), ExplodeStatus::kOk);
    ASSERT_EQ(run.output, expand(tokens));
    ASSERT_EQ(run.taken, run.source.size());
    ASSERT_FALSE(run.asked_after_end);
    ASSERT_TRUE(writes_whole_blocks(run));
  }
}

// ---- The work area

// A mapping with an inaccessible page on one side of a work area of exactly
// kExplodeWorkAreaSize bytes: touching a byte beyond that side faults.
class GuardedWorkArea {
 public:
  enum Side { kGuardAfter, kGuardBefore };

  explicit GuardedWorkArea(Side side) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t area_pages = (kExplodeWorkAreaSize + page_ - 1) / page_;
    size_ = (area_pages + 1) * page_;
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(map);
    if (side == kGuardAfter) {
      guard_ = base_ + area_pages * page_;
      area_ = guard_ - kExplodeWorkAreaSize;
    } else {
      guard_ = base_;
      area_ = base_ + page_;
    }
    std::memset(area_, 0x5A, kExplodeWorkAreaSize);
    if (mprotect(guard_, page_, PROT_NONE) != 0) area_ = nullptr;
  }
  ~GuardedWorkArea() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  uint8_t* area() const { return area_; }

 private:
  size_t page_ = 0;
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* guard_ = nullptr;
  uint8_t* area_ = nullptr;
};

TEST(Explode, StaysInsideAWorkAreaOfExactlyTheStatedSize) {
  struct Case {
    const char* stream;
    const char* raw;
  };
  const Case cases[] = {{"binary-200000.binary.large.pk", "binary-200000.raw"},
                        {"text-300000.ascii.large.pk", "text-300000.raw"},
                        {"run-a-100000.binary.small.pk", "run-a-100000.raw"},
                        {"random-70000.ascii.large.pk", "random-70000.raw"}};
  for (const GuardedWorkArea::Side side :
       {GuardedWorkArea::kGuardAfter, GuardedWorkArea::kGuardBefore}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.stream) +
                   (side == GuardedWorkArea::kGuardAfter ? ", guard after" : ", guard before"));
      GuardedWorkArea guarded(side);
      ASSERT_NE(guarded.area(), nullptr);
      Decode run;
      run.source = wq_test::read_dcl_file(c.stream);
      run.later = 2047;
      ASSERT_EQ(run_explode(run, guarded.area()), ExplodeStatus::kOk);
      EXPECT_EQ(run.output, wq_test::read_dcl_file(c.raw));
      EXPECT_EQ(run.contract_broken, "");
    }
  }
}

TEST(Explode, StaysInsideTheWorkAreaWhenLongCopiesMeetTheBlockEnd) {
  // Long copies that end at every few bytes before a block's end, each followed by a run of
  // the shortest 16-byte copies: the copies far past the block's end that the fast loop may
  // make before it looks again must stay inside the work area.
  for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::vector<Token> tokens;
    for (unsigned i = 0; i < 64; ++i) tokens.push_back({false, 'a' + i % 26, 0});
    size_t produced = 64;
    for (unsigned gap = 0; gap < 600; gap += 7) {
      const size_t to_end = 4096 - produced % 4096;
      const unsigned length = static_cast<unsigned>(std::clamp<size_t>(to_end - gap, 3, 518));
      tokens.push_back({true, length, 17});
      produced += length;
      for (unsigned k = 0; k < 200; ++k) tokens.push_back({true, 16, 17});
      produced += 200 * 16;
    }
    GuardedWorkArea guarded(GuardedWorkArea::kGuardAfter);
    ASSERT_NE(guarded.area(), nullptr);
    Decode run;
    run.source = encode(tokens, mode, 4);
    ASSERT_EQ(run_explode(run, guarded.area()), ExplodeStatus::kOk);
    EXPECT_EQ(run.output, expand(tokens));
  }
}

TEST(Explode, RunsSideBySideOnSeparateWorkAreas) {
  struct Job {
    const char* stream;
    const char* raw;
    size_t later;  // size of the later deliveries: small, so the two runs interleave finely
  };
  const Job jobs[] = {{"binary-200000.binary.large.pk", "binary-200000.raw", 7},
                      {"text-300000.ascii.large.pk", "text-300000.raw", 13}};
  ExplodeStatus statuses[2] = {ExplodeStatus::kBadData, ExplodeStatus::kBadData};
  Bytes outputs[2];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      Decode run;
      run.source = wq_test::read_dcl_file(jobs[i].stream);
      run.later = jobs[i].later;
      statuses[i] = run_explode(run);
      outputs[i] = std::move(run.output);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(jobs[i].stream);
    EXPECT_EQ(statuses[i], ExplodeStatus::kOk);
    EXPECT_EQ(outputs[i], wq_test::read_dcl_file(jobs[i].raw));
  }
}

}  // namespace
