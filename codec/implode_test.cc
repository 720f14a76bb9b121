// Tests of implode: every stream is decoded twice, by the stub's explode and by the slow reference
// decoder of tests/support, which reads one bit at a time, and the slow decoder is itself checked
// against the streams of an independent encoder in tests/data/dcl (MANIFEST.tsv lists them).
#include "codec/implode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/explode.h"
#include "tests/support/dcl_manifest.h"
#include "tests/support/reference_explode.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wq_test::reference_explode;
using Decoded = wq_test::ReferenceDecode;
using Token = wq_test::ReferenceToken;

// ---- The stub's decoder, fed so that it must ask for the last byte on its own -------------------

struct ExplodeRun {
  const Bytes* stream = nullptr;  // the stream being delivered
  size_t delivered = 0;           // bytes handed to the decoder so far
  Bytes output;                   // what the decoder wrote
};
uint16_t deliver(void* context, uint8_t* buffer, uint16_t* count) {
  ExplodeRun& run = *static_cast<ExplodeRun*>(context);
  const Bytes& s = *run.stream;
  size_t n = std::min<size_t>(*count, s.size() - run.delivered);
  // Hold the last byte back for a delivery of its own, once the first delivery is over 4 bytes.
  if (n > 1 && run.delivered + n == s.size() && (run.delivered > 0 || n > 5)) --n;
  std::copy_n(s.begin() + static_cast<ptrdiff_t>(run.delivered), n, buffer);
  run.delivered += n;
  return static_cast<uint16_t>(n);
}

uint16_t collect(void* context, uint8_t* buffer, uint16_t* count) {
  ExplodeRun& run = *static_cast<ExplodeRun*>(context);
  run.output.insert(run.output.end(), buffer, buffer + *count);
  return *count;
}

// Decodes with explode; true when it ends well, having asked for every byte and no more.
::testing::AssertionResult explodes_to(const Bytes& stream, const Bytes& expected) {
  ExplodeRun run = {&stream, 0, {}};
  std::vector<uint8_t> work(kExplodeWorkAreaSize);
  const ExplodeStatus status = explode(deliver, collect, &run, work.data());
  if (status != ExplodeStatus::kOk) {
    return ::testing::AssertionFailure() << "explode status " << static_cast<int>(status);
  }
  if (run.delivered != stream.size()) {
    return ::testing::AssertionFailure()
           << "explode took " << run.delivered << " of " << stream.size() << " bytes";
  }
  if (run.output != expected) return ::testing::AssertionFailure() << "explode output differs";
  return ::testing::AssertionSuccess();
}

// Both decoders give back the input, and the end code is in the stream's last byte.
::testing::AssertionResult round_trips(const Bytes& stream, const Bytes& input) {
  const Decoded d = reference_explode(stream);
  if (d.status != ExplodeStatus::kOk) return ::testing::AssertionFailure() << "slow decoder failed";
  if (d.output != input) return ::testing::AssertionFailure() << "slow decoder output differs";
  if (d.bytes_used != stream.size()) {
    return ::testing::AssertionFailure()
           << "end code in byte " << d.bytes_used << " of " << stream.size();
  }
  // explode wants a first delivery of more than 4 bytes, which only the empty input lacks.
  if (stream.size() > 4) return explodes_to(stream, input);
  return ::testing::AssertionSuccess();
}

// ---- Test data ----------------------------------------------------------------------------------

const std::string kStreams = std::string(WQ_TEST_DATA) + "/dcl/";

// One row of MANIFEST.tsv, its literal mode as the encoder's coding.
struct StreamRow {
  std::string stream;  // NAME.pk
  std::string raw;     // NAME.raw
  LiteralCoding coding;
  unsigned dictionary_bits;
  size_t stream_bytes;
  size_t bytes_used;
};

std::vector<StreamRow> manifest() {
  EXPECT_TRUE(std::ifstream(kStreams + "MANIFEST.tsv")) << kStreams + "MANIFEST.tsv";
  std::vector<StreamRow> rows;
  for (const wq_test::DclManifestRow& row : wq_test::read_dcl_manifest()) {
    rows.push_back({row.stream, row.raw,
                    row.literal_mode == 1 ? LiteralCoding::kText : LiteralCoding::kBinary,
                    row.dictionary_bits, row.stream_bytes, row.used_bytes});
  }
  return rows;
}

std::vector<std::string> raw_names() {
  std::vector<std::string> names;
  for (const StreamRow& row : manifest()) {
    if (std::find(names.begin(), names.end(), row.raw) == names.end()) names.push_back(row.raw);
  }
  return names;
}

constexpr std::array<LiteralCoding, 2> kCodings = {LiteralCoding::kBinary, LiteralCoding::kText};
constexpr std::array<unsigned, 3> kDictionaryBits = {4, 5, 6};

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// English-like words from a small vocabulary, with line breaks.
Bytes words(size_t n, uint32_t seed) {
  static const std::array<const char*, 16> kWords = {
      "the ",    "archive ", "of ",   "stream ", "and ",    "window ", "copy ",   "byte ",
      "length ", "is ",      "code ", "to ",     "entry\n", "a ",      "header ", "bits, "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % kWords.size()];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

std::string name_of(LiteralCoding coding, unsigned dictionary_bits) {
  return std::string(coding == LiteralCoding::kText ? "text" : "binary") +
         " D=" + std::to_string(dictionary_bits);
}

// ---- Tests --------------------------------------------------------------------------------------

TEST(Implode, SlowDecoderReadsTheIndependentStreams) {
  for (const StreamRow& row : manifest()) {
    SCOPED_TRACE(row.stream);
    const Decoded d = reference_explode(wq_test::read_dcl_file(row.stream));
    ASSERT_EQ(d.status, ExplodeStatus::kOk);
    EXPECT_EQ(d.output, wq_test::read_dcl_file(row.raw));
    EXPECT_EQ(d.bytes_used, row.bytes_used);
  }
}

TEST(Implode, EveryRawFileRoundTripsWithEveryCodingAndWindow) {
  for (const std::string& name : raw_names()) {
    const Bytes raw = wq_test::read_dcl_file(name);
    for (LiteralCoding coding : kCodings) {
      for (unsigned bits : kDictionaryBits) {
        SCOPED_TRACE(name + " " + name_of(coding, bits));
        EXPECT_TRUE(round_trips(implode(raw, coding, bits), raw));
      }
    }
  }
}

TEST(Implode, NeverLargerThanTheIndependentEncoder) {
  size_t ours[2] = {0, 0};
  size_t theirs[2] = {0, 0};
  for (const StreamRow& row : manifest()) {
    SCOPED_TRACE(row.stream);
    const size_t size =
        implode(wq_test::read_dcl_file(row.raw), row.coding, row.dictionary_bits).size();
    EXPECT_LE(size, row.stream_bytes);
    ours[static_cast<int>(row.coding)] += size;
    theirs[static_cast<int>(row.coding)] += row.stream_bytes;
  }
  std::printf("binary literals: %zu bytes against %zu\ntext literals: %zu bytes against %zu\n",
              ours[0], theirs[0], ours[1], theirs[1]);
}

TEST(Implode, EmptyInputIsTheHeaderAndTheEndCode) {
  for (LiteralCoding coding : kCodings) {
    for (unsigned bits : kDictionaryBits) {
      SCOPED_TRACE(name_of(coding, bits));
      // Flag 1, length symbol 15 (code 0000000 as sent), then the eight extra bits all set.
      const Bytes expected = {static_cast<uint8_t>(coding), static_cast<uint8_t>(bits), 0x01, 0xff};
      const Bytes stream = implode({}, coding, bits);
      EXPECT_EQ(stream, expected);
      EXPECT_TRUE(round_trips(stream, {}));
    }
  }
}

TEST(Implode, ShortRepeatOfTwoLettersGivesItsEightByteStream) {
  const std::string text = "AIAIAIAIAIAIA";
  const Bytes input(text.begin(), text.end());
  const Bytes expected = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
  EXPECT_EQ(implode(input, LiteralCoding::kBinary, 4), expected);
}

TEST(Implode, RunsAroundTheLongestLengthRoundTrip) {
  for (size_t n : {517u, 518u, 519u, 520u, 1036u, 1037u, 1038u}) {
    for (unsigned bits : kDictionaryBits) {
      SCOPED_TRACE(std::to_string(n) + " bytes, D=" + std::to_string(bits));
      const Bytes run(n, 'x');
      const Bytes stream = implode(run, LiteralCoding::kBinary, bits);
      EXPECT_TRUE(round_trips(stream, run));
      // One literal, then copies of at most 518 from distance 1, maybe one short tail token.
      EXPECT_LE(reference_explode(stream).tokens.size(), 2 + (n - 1) / 518 + 1);
    }
  }
}

TEST(Implode, PairCopiesReachBack256AndNoFarther) {
  struct Case {
    size_t filler;     // bytes between the two pairs
    bool expect_copy;  // whether the second pair is a copy
  };
  for (const Case& c : {Case{254, true}, Case{255, false}}) {
    // 0xfe 0xff, then bytes whose pairs never repeat, then 0xfe 0xff again.
    Bytes input = {0xfe, 0xff};
    for (size_t k = 0; k < c.filler; ++k) input.push_back(static_cast<uint8_t>(k % 254));
    input.push_back(0xfe);
    input.push_back(0xff);
    for (LiteralCoding coding : kCodings) {
      SCOPED_TRACE(std::to_string(c.filler) + " " + name_of(coding, 6));
      const Bytes stream = implode(input, coding, 6);
      ASSERT_TRUE(round_trips(stream, input));
      const std::vector<Token> tokens = reference_explode(stream).tokens;
      std::vector<Token> copies;
      std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(copies),
                   [](const Token& t) { return t.length > 1; });
      if (c.expect_copy) {
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].length, 2u);
        EXPECT_EQ(copies[0].distance, 256u);
      } else {
        EXPECT_TRUE(copies.empty());
      }
    }
  }
}

TEST(Implode, CopiesReachTheWholeWindowAndNoFarther) {
  for (unsigned bits : kDictionaryBits) {
    const size_t window = size_t{1} << (bits + 6);
    for (size_t period : {window, window + 1}) {
      SCOPED_TRACE("D=" + std::to_string(bits) + " period " + std::to_string(period));
      Bytes input = random_bytes(period, bits);
      input.insert(input.end(), input.begin(), input.begin() + 64);
      const Bytes stream = implode(input, LiteralCoding::kBinary, bits);
      ASSERT_TRUE(round_trips(stream, input));
      const std::vector<Token> tokens = reference_explode(stream).tokens;
      const bool found = std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) {
        return t.length == 64 && t.distance == window;
      });
      EXPECT_EQ(found, period == window);
    }
  }
}

TEST(Implode, InputsAroundTheOutputBlockSizeRoundTrip) {
  for (size_t n : {4095u, 4096u, 4097u}) {
    for (const Bytes& input : {words(n, 1), random_bytes(n, 2)}) {
      for (LiteralCoding coding : kCodings) {
        for (unsigned bits : kDictionaryBits) {
          SCOPED_TRACE(std::to_string(n) + " bytes " + name_of(coding, bits));
          EXPECT_TRUE(round_trips(implode(input, coding, bits), input));
        }
      }
    }
  }
}

TEST(Implode, RandomBytesGrowByLittleMoreThanTheLiteralFlags) {
  const Bytes input = random_bytes(100000, 3);
  for (unsigned bits : kDictionaryBits) {
    SCOPED_TRACE("D=" + std::to_string(bits));
    const Bytes stream = implode(input, LiteralCoding::kBinary, bits);
    EXPECT_TRUE(round_trips(stream, input));
    // Nine bits a byte at worst; the copies found in random data only save.
    EXPECT_LE(stream.size(), 4 + input.size() / 8 * 9 + 1);
  }
}

TEST(Implode, MultiMegabyteMixedInputRoundTripsAtEveryEffort) {
  // Text, random bytes and runs, then every vector: about 2.3 MB.
  Bytes input;
  for (uint32_t part = 0; part < 3; ++part) {
    const Bytes w = words(300000, part);
    const Bytes r = random_bytes(100000 + part, part);
    input.insert(input.end(), w.begin(), w.end());
    input.insert(input.end(), r.begin(), r.end());
    input.insert(input.end(), 70000, static_cast<uint8_t>(part));
  }
  for (const std::string& name : raw_names()) {
    const Bytes raw = wq_test::read_dcl_file(name);
    input.insert(input.end(), raw.begin(), raw.end());
  }
  ASSERT_GT(input.size(), size_t{2} << 20);
  for (ImplodeEffort effort :
       {ImplodeEffort::kFast, ImplodeEffort::kDefault, ImplodeEffort::kBest}) {
    for (LiteralCoding coding : kCodings) {
      SCOPED_TRACE("effort " + std::to_string(static_cast<int>(effort)) + " " + name_of(coding, 6));
      const Bytes stream = implode(input, coding, 6, effort);
      EXPECT_TRUE(round_trips(stream, input));
      if (effort == ImplodeEffort::kDefault) {
        EXPECT_EQ(implode(input, coding, 6, effort), stream);  // the same bytes every time
      }
    }
  }
}

TEST(Implode, SmallerKeepsTheCheaperCoding) {
  struct Case {
    const char* raw;
    LiteralCoding cheaper;
  };
  for (const Case& c : {Case{"text-60000.raw", LiteralCoding::kText},
                        Case{"binary-8192.raw", LiteralCoding::kBinary},
                        Case{"random-5000.raw", LiteralCoding::kBinary}}) {
    SCOPED_TRACE(c.raw);
    const Bytes raw = wq_test::read_dcl_file(c.raw);
    EXPECT_EQ(implode_smaller(raw, 5), implode(raw, c.cheaper, 5));
  }
}

TEST(Implode, RejectsDictionaryBitsOutsideFourToSix) {
  const Bytes input = words(100, 4);
  for (unsigned bits : {0u, 3u, 7u, 8u}) {
    SCOPED_TRACE(bits);
    EXPECT_TRUE(implode(input, LiteralCoding::kBinary, bits).empty());
  }
}

}  // namespace
