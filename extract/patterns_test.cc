/*
 * Checks match_pattern against a table of cases and against a second matcher on random input, then
 * is_selected through the run state it shares with the caller. The Selection fixture resets that
 * state before each test, and a test calls select before it asks about names, since select writes
 * the list that is_selected reads.
 */
#include "extract/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/run_state.h"
#include "tests/support/reference_match.h"

namespace {

using wq_test::reference_match;

struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(Patterns, MatchPatternFollowsTheRules) {
  const Case cases[] = {
      {"*.*", "README", false},
      {"*.*", "READ.ME", true},
      {"*.*", "README.", true},
      {"*", "", true},
      {"*", "anything", true},
      {"*.TXT", "readme.txt", true},
      {"a?c", "ABC", true},
      {"abc?", "abc", false},
      {"???", "ab", false},
      {"a**", "ab", true},
      {"a**", "a", false},
      {"a*", "a", true},
      {"a*", "ab", true},
      {"*a**", "xa", false},
      {"*a**", "xab", true},
      {"\xe9t\xe9", "\xe9T\xe9", true},
      {"\xe9", "\xc9", false},  // bytes from 0x80 up are not folded
      {"src\\*.c", "src\\x.c", true},
      {"src\\*.c", "src\\deep\\x.c", true},
      {"src\\*.c", "x.c", false},
      {"a/b", "a/b", true},           // matches as text; no subject of is_selected holds a slash
      {"src/*.c", "src\\x.c", true},  // a slash stands for the archive's backslash
      {"src\\*.c", "src/x.c", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"*?", "", false},
      {"*?", "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(match_pattern(c.pattern, c.name), c.matches ? 0 : 1);
    // The reference is held to the same table, so that its agreement in the random test below
    // counts for something.
    EXPECT_EQ(reference_match(c.pattern, c.name), c.matches);
  }
}

TEST(Patterns, OnePassMatcherAgreesWithRecursionOnRandomPatterns) {
  // The fixed seed gives the same patterns and names on every run, so a mismatch can be repeated.
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'B', 'b', '*', '?', '\\', '.'};
  for (int round = 0; round < 200000; ++round) {
    std::string pattern, name;
    size_t pattern_length = random() % 8;
    size_t name_length = random() % 9;
    for (size_t i = 0; i < pattern_length; ++i) pattern += alphabet[random() % 7];
    // Names draw on the first three characters alone, so the letters must stay at the front of the
    // alphabet: a star or question mark belongs only in a pattern.
    for (size_t i = 0; i < name_length; ++i) name += alphabet[random() % 3];
    ASSERT_EQ(match_pattern(pattern.c_str(), name.c_str()) == 0,
              reference_match(pattern.c_str(), name.c_str()))
        << pattern << " ~ " << name;
  }
}

TEST(Patterns, ManyStarsAgainstALongNameEndQuickly) {
  // Plain recursion would try about C(255, 30) ways of splitting the name here; the matcher
  // makes one pass per name position.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  // The name holds no b, so the match must fail and no early success can hide the cost of the
  // stars.
  pattern += "b";
  std::string name(255, 'a');
  EXPECT_EQ(match_pattern(pattern.c_str(), name.c_str()), 1);
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void select(std::initializer_list<const char*> patterns) {
    size_t i = 0;
    for (const char* p : patterns) run_state.selection_list[i++] = p;
    // The null ends the list, so a shorter selection hides what a longer one left behind it. The
    // marks in pattern_matched are not cleared here.
    run_state.selection_list[i] = nullptr;
  }
};

TEST_F(Selection, EmptyListSelectsEveryEntry) {
  EXPECT_TRUE(is_selected("\\BASE/anything"));
  EXPECT_TRUE(is_selected(""));
}

TEST_F(Selection, SubjectDependsOnBackslashInPattern) {
  select({"*.c"});
  EXPECT_TRUE(is_selected("\\BASE\\DIR/src\\x.c"));
  // Without a backslash the pattern meets only x.c, which does not begin with src.
  select({"src*"});
  EXPECT_FALSE(is_selected("\\BASE\\DIR/src\\x.c"));
  select({"src\\*"});
  EXPECT_TRUE(is_selected("\\BASE\\DIR/src\\x.c"));
  select({"BASE*"});  // the base part never takes part
  EXPECT_FALSE(is_selected("\\BASE\\DIR/src\\x.c"));
  select({"*/*"});  // a forward slash stands for a backslash: the relative part
  EXPECT_TRUE(is_selected("\\BASE\\DIR/src\\x.c"));
  select({"doc/*"});
  // The relative part here is share\doc\x, and a pattern must match from its beginning.
  EXPECT_FALSE(is_selected("\\BASE/share\\doc\\x"));
  EXPECT_TRUE(is_selected("\\BASE/doc\\x"));
}

TEST_F(Selection, AnyPatternInOrderIsEnough) {
  select({"*.h", "*.c", "x*"});
  EXPECT_TRUE(is_selected("\\B/x.c"));
  EXPECT_FALSE(is_selected("\\B/y.txt"));
  select({"*"});
  EXPECT_TRUE(is_selected("\\B/dir\\"));  // an empty own name
}

TEST_F(Selection, PatternsThatMatchedNoEntryAreTheUnmarkedOnes) {
  select({"*.h", "*.c", "x*", "doc/*"});
  EXPECT_TRUE(is_selected("\\B/x.c"));
  EXPECT_FALSE(is_selected("\\B/y.txt"));
  // Both *.c and x* match x.c, so both are marked: looking on past the first match is what keeps
  // x* out of the unmatched ones.
  const bool expected[] = {false, true, true, false};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run_state.pattern_matched[i], expected[i]) << i;
}

TEST_F(Selection, NameWithoutSlashIsAllRelativePart) {
  select({"top\\*"});
  EXPECT_FALSE(is_selected("\\top\\f.txt"));  // the relative part begins with a backslash
  select({"\\top\\f.*"});
  EXPECT_TRUE(is_selected("\\top\\f.txt"));
}

}  // namespace
