/*
 * Runs tables of cases through the letter parser and the bit printer, then four labels through the
 * label check. A scoped trace names the table row, so a failure tells which input it came from.
 */
#include "packer/options_and_label.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/options.h"

namespace packer {
namespace {

TEST(StoredOptions, LettersAreTheStubsOptionWords) {
  struct Case {
    const char* letters;
    bool ok;
    uint32_t options;
  };
  const Case cases[] = {
      {"", true, 0},
      {"D", true, OPT_DIRS},
      {"p", true, OPT_DIRS | OPT_ABSOLUTE},
      {"qdpvi", true, OPT_QUIET | OPT_DIRS | OPT_ABSOLUTE | OPT_VOLUME | OPT_INFO},
      {"DD", true, OPT_DIRS},
      {"X", false, 0},
      {"/D", false, 0},
      {"D ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    // Starts nonzero so that the row with no letters shows the parser storing 0 itself.
    uint32_t options = 0xFFFF;
    ASSERT_EQ(parse_option_letters(c.letters, &options), c.ok);
    if (c.ok) {
      EXPECT_EQ(options, c.options);
    }
  }
}

TEST(StoredOptions, BitsPrintAsTheStubsLetters) {
  struct Case {
    uint32_t options;
    const char* letters;
  };
  // OPT_ABSOLUTE alone completes no letter, so it is left over as hexadecimal. In the last row
  // 0x04 prints as D and 0x80000001 remains.
  const Case cases[] = {
      {0, "none"},
      {OPT_DIRS, "D"},
      {OPT_DIRS | OPT_ABSOLUTE, "P"},
      {OPT_QUIET | OPT_DIRS | OPT_ABSOLUTE | OPT_VOLUME | OPT_INFO, "QPVI"},
      {OPT_ABSOLUTE, "other bits 0x00000008"},  // without OPT_DIRS it does nothing
      {0x80000000u | OPT_DIRS | 0x01, "D other bits 0x80000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(option_letters(c.options), c.letters);
  }
}

TEST(StoredOptions, LabelsHoldAtMost24PrintableCharacters) {
  EXPECT_EQ(check_label(""), LabelResult::kOk);
  EXPECT_EQ(check_label(std::string(24, 'x')), LabelResult::kOk);
  EXPECT_EQ(check_label(std::string(25, 'x')), LabelResult::kTooLong);
  // Short enough to pass the length test, which comes first, so the newline decides.
  EXPECT_EQ(check_label("A\nB"), LabelResult::kControlCharacter);
}

}  // namespace
}  // namespace packer
