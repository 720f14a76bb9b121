/*
 * Checks the stamp functions against words worked out by hand, mostly through tables of cases
 * whose loops name the failing row with SCOPED_TRACE. The conversions are tried from fields, from
 * local host time and under a rule; printing and the reading of SOURCE_DATE_EPOCH have tests of
 * their own. The environment variable is state shared by the whole process, so the test that sets
 * it also removes it.
 */
#include "packer/dos_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace packer {
namespace {

TEST(DosStamp, FieldsBecomeWordsRoundedDownAndClamped) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  // The time word for 11:17:28 is 11 << 11 | 17 << 5 | 14 = 0x5A2E; second 29 halves to 14 as
  // well, so both rows expect the same word.
  const Case cases[] = {
      {2000, 5, 9, 11, 17, 28, 0x28A9, 0x5A2E},  // an even second stays as it is
      {2000, 5, 9, 11, 17, 29, 0x28A9, 0x5A2E},  // odd seconds round down
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},     // the first moment the words hold
      {1980, 1, 1, 0, 0, 1, 0x0021, 0x0000},
      {1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},  // earlier moments clamp to it
      {1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2107, 12, 31, 23, 59, 58, 0xFF9F, 0xBF7D},  // the last moment the words hold
      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
      {2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},     // later moments clamp to it
      {2024, 2, 29, 13, 5, 60, 0x585D, 0x68BD},  // a leap second counts as 59
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                    << ":" << c.minute << ":" << c.second);
    DosStamp stamp = dos_stamp_from_fields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(stamp.date, c.date);
    EXPECT_EQ(stamp.time, c.time);
  }
}

TEST(DosStamp, HostTimesAreReadAsLocalTime) {
  std::tm local = {};
  local.tm_year = 2000 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 9;
  local.tm_hour = 11;
  local.tm_min = 17;
  local.tm_sec = 29;
  // With -1, mktime works out for itself whether daylight saving time applies, so the round trip
  // gives back 11:17:29 in the zone the test happens to run in.
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  DosStamp stamp = dos_stamp_from_time(when);
  EXPECT_EQ(stamp.date, 0x28A9);
  EXPECT_EQ(stamp.time, 0x5A2E);

  // About 34,800 years either side of 1970, so the year is far outside 1980-2107 and has to clamp
  // to an end of the range.
  DosStamp early = dos_stamp_from_time(-(std::time_t{1} << 40));
  EXPECT_EQ(early.date, kEarliestStamp.date);
  EXPECT_EQ(early.time, kEarliestStamp.time);
  DosStamp late = dos_stamp_from_time(std::time_t{1} << 40);
  EXPECT_EQ(late.date, kLatestStamp.date);
  EXPECT_EQ(late.time, kLatestStamp.time);
}

TEST(DosStamp, PrintsTheFieldsAsStored) {
  EXPECT_EQ(format_stamp(0x28A9, 0x5A2E), "2000-05-09 11:17:28");
  EXPECT_EQ(format_stamp(0xFF9F, 0xBF7D), "2107-12-31 23:59:58");
  EXPECT_EQ(format_stamp(0, 0), "1980-00-00 00:00:00");  // no real date, printed all the same
}

}  // namespace
}  // namespace packer

namespace packer {
namespace {

// One offset serves both halves of the year: noon UTC less five hours is 07:00 in July and in
// January, and 7 << 11 = 0x3800 in both rows.
TEST(DosStamp, TheRuleShiftsEveryTimeByOneOffsetAndClampsToTheLatest) {
  // 2026-07-01 12:00:00 UTC, in summer, and 2026-01-01 12:00:00 UTC, in winter.
  const std::time_t summer = 1782907200;
  const std::time_t winter = 1767268800;
  struct Case {
    const char* what;
    StampRule rule;
    std::time_t when;
    uint16_t date, time;
  };
  // The dates differ only in the month bits: 46 << 9 | 7 << 5 | 1 = 0x5CE1 for July and 46 << 9 |
  // 1 << 5 | 1 = 0x5C21 for January. A clamped summer time therefore shows up as the January word.
  const Case cases[] = {
      {"UTC", {0, {}}, summer, 0x5CE1, 0x6000},
      {"five hours west, in summer as in winter", {-5 * 3600, {}}, summer, 0x5CE1, 0x3800},
      {"five hours west, in winter", {-5 * 3600, {}}, winter, 0x5C21, 0x3800},
      {"clamped to the latest", {0, winter}, summer, 0x5C21, 0x6000},
      {"earlier than the latest stays", {0, summer}, winter, 0x5C21, 0x6000},
      {"before 1980", {0, {}}, 0, 0x0021, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DosStamp stamp = dos_stamp_by_rule(c.rule, c.when);
    EXPECT_EQ(stamp.date, c.date) << std::hex << stamp.date;
    EXPECT_EQ(stamp.time, c.time) << std::hex << stamp.time;
  }
}

TEST(DosStamp, SourceDateEpochMustBeANumberOfSeconds) {
  struct Case {
    const char* value;
    bool ok;
  };
  // The rejected values fail for different reasons: no digits, trailing text, a negative number,
  // and one too large for a long long.
  const Case cases[] = {{"1700000000", true}, {"0", true},   {"", false},
                        {"12x", false},       {"-5", false}, {"99999999999999999999", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setenv("SOURCE_DATE_EPOCH", c.value, 1), 0);
    StampRule rule;
    std::string error;
    EXPECT_EQ(stamp_rule_from_environment(&rule, &error), c.ok) << error;
    // The expected number is parsed only for accepted values, since std::stoll throws on the empty
    // and the overflowing text.
    if (c.ok) {
      EXPECT_EQ(rule.utc_offset, 0);
      EXPECT_EQ(rule.latest, std::stoll(c.value));
    } else {
      EXPECT_EQ(error, std::string("SOURCE_DATE_EPOCH '") + c.value +
                           "' is not a number of seconds since 1970-01-01 00:00:00 UTC");
    }
  }
  // Left set, the variable would change the rule for code run later in the same process.
  unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
}  // namespace packer
