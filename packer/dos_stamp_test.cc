#include "packer/dos_stamp.h"

#include <gtest/gtest.h>

#include <ctime>

namespace packer {
namespace {

TEST(DosStamp, FieldsBecomeWordsRoundedDownAndClamped) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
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
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  DosStamp stamp = dos_stamp_from_time(when);
  EXPECT_EQ(stamp.date, 0x28A9);
  EXPECT_EQ(stamp.time, 0x5A2E);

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
