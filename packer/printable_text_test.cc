/*
 * Checks that printable passes text and well-formed UTF-8 unchanged and masks the rest byte for
 * byte.
 */
#include "packer/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace packer {
namespace {

TEST(PrintableText, KeepsTextAndUtf8AndMasksTheRest) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"\\APP/a b.txt", "\\APP/a b.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"esc\x1B[31m", "esc?[31m"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7F", "del?"},
      {"c1 \xC2\x9B", "c1 ??"},  // a C1 control, well formed but not printable
      {"overlong \xC0\xAF", "overlong ??"},
      {"surrogate \xED\xA0\x80", "surrogate ???"},
      {"cut \xE2\x82", "cut ??"},
      {"latin1 \xE9t\xE9", "latin1 ?t?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable(c.bytes), c.shown);
  }
}

}  // namespace
}  // namespace packer
