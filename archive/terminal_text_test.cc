#include "archive/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalText, EveryByteOfAControlIsMaskedAndTextPasses) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"\\APP/a b.txt", "\\APP/a b.txt"},
      {"esc\x1B[2J bell\x07 del\x7F", "esc?[2J bell? del?"},
      {std::string("nul\0x", 5), "nul?x"},
      {"raw c1 \x9B[2J \x85", "raw c1 ?[2J ?"},
      {"utf8 c1 \xC2\x9B[2J \xC2\x80", "utf8 c1 ??[2J ??"},
      {"bidi \xE2\x80\xAA \xE2\x80\xAE \xE2\x81\xA6 \xE2\x81\xA9", "bidi ??? ??? ??? ???"},
      // Well-formed UTF-8 passes whole, continuation bytes of 0x80 to 0x9F included, and so
      // do its neighbours of the bidirectional controls.
      {"\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA9 \xE2\x81\xAA",
       "\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA9 \xE2\x81\xAA"},
      // A byte outside well-formed UTF-8 is a control only from 0x80 to 0x9F.
      {"latin1 \xE9t\xE9 cut \xE2\x80 \xFF", "latin1 \xE9t\xE9 cut \xE2? \xFF"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string out(c.bytes.size(), '\0');
    EXPECT_EQ(mask_controls(c.bytes.data(), c.bytes.size(), out.data()), c.bytes != c.shown);
    EXPECT_EQ(out, c.shown);
  }
}

}  // namespace
