/*
 * Checks the window sizes and reads the chosen coding and dictionary bits back from the first two
 * bytes of each stream.
 */
#include "packer/pack_stream.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace packer {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(PackStream, WindowsAndCodingsAreTheChosenOnes) {
  EXPECT_EQ(dictionary_bits_for_window(1024), 4u);
  EXPECT_EQ(dictionary_bits_for_window(2048), 5u);
  EXPECT_EQ(dictionary_bits_for_window(4096), 6u);
  EXPECT_EQ(dictionary_bits_for_window(8192), 0u);
  const std::vector<uint8_t> text = bytes_of("the text, the text, and the text again");
  struct Case {
    LiteralChoice literals;
    unsigned bits;
    uint8_t first, second;
  };
  // The first byte is 0 for binary literals and 1 for text; the second repeats the dictionary
  // bits.
  const Case cases[] = {
      {LiteralChoice::kBinary, 4, 0, 4},
      {LiteralChoice::kText, 5, 1, 5},
      {LiteralChoice::kAuto, 6, 1, 6},  // lower-case text codes smaller with the literal code
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = pack_stream(text, c.literals, c.bits);
    // Stops the test before the reads below could pass the end of a short stream.
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(stream[0], c.first);
    EXPECT_EQ(stream[1], c.second);
  }
  // Empty input still gives a whole stream: two leading bytes and two for the end code.
  EXPECT_EQ(pack_stream({}, LiteralChoice::kAuto, 6).size(), 4u);
}

}  // namespace
}  // namespace packer
