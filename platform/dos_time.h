// DOS date and time words, and the one rule for whether a pair names a real moment.
//
// A date word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits
// 9-15; a time word holds the seconds / 2 in bits 0-4, the minutes in bits 5-10 and the hours in
// bits 11-15. The pair 0, 0 means "no stamp": the file's time is left as it is.
#pragma once

#include <cstdint>

// Whether the pair is 0, 0 or names a real moment: a month 1-12, a day that month has (February
// 29 in leap years only), at most 23 hours, 59 minutes and 58 seconds.
[[nodiscard]] constexpr bool dos_stamp_is_valid(uint16_t date, uint16_t time) {
  if (date == 0 && time == 0) return true;
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  const int year = 1980 + (date >> 9);
  const int seconds = (time & 0x1F) * 2;
  const int minutes = (time >> 5) & 0x3F;
  const int hours = time >> 11;
  constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days && seconds <= 58 && minutes <= 59 && hours <= 23;
}
