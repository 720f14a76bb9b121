// DOS date and time words, and the one rule for whether a pair names a real moment.
//
// A date word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits
// 9-15; a time word holds the seconds / 2 in bits 0-4, the minutes in bits 5-10 and the hours in
// bits 11-15. The pair 0, 0 means "no stamp": the file's time is left as it is.
#pragma once

#include <cstdint>

// The fields of a date and time pair, as stored, checked or not.
struct DosStampFields {
  int year;  // 1980 and up
  int month;
  int day;
  int hours;
  int minutes;
  int seconds;  // even
};

[[nodiscard]] constexpr DosStampFields dos_stamp_fields(uint16_t date, uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// Whether the pair is 0, 0 or names a real moment: a month 1-12, a day that month has (February
// 29 in leap years only), at most 23 hours, 59 minutes and 58 seconds.
[[nodiscard]] constexpr bool dos_stamp_is_valid(uint16_t date, uint16_t time) {
  if (date == 0 && time == 0) return true;
  const DosStampFields f = dos_stamp_fields(date, time);
  constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12) return false;
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  const int days = kDaysInMonth[f.month - 1] + (f.month == 2 && leap ? 1 : 0);
  return f.day >= 1 && f.day <= days && f.seconds <= 58 && f.minutes <= 59 && f.hours <= 23;
}
