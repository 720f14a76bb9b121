#include "packer/dos_stamp.h"

#include <cstdio>

#include "platform/dos_time.h"

namespace packer {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;  // 1980 plus the 7-bit year field's 127

}  // namespace

DosStamp dos_stamp_from_fields(int year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear) return kEarliestStamp;
  if (year > kLastYear) return kLatestStamp;
  if (second > 59) second = 59;
  DosStamp stamp;
  stamp.date = static_cast<uint16_t>((year - kFirstYear) << 9 | month << 5 | day);
  stamp.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  return stamp;
}

DosStamp dos_stamp_from_time(std::time_t when) {
  std::tm local;
  if (localtime_r(&when, &local) == nullptr) return when < 0 ? kEarliestStamp : kLatestStamp;
  return dos_stamp_from_fields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec);
}

std::string format_stamp(uint16_t date, uint16_t time) {
  const DosStampFields f = dos_stamp_fields(date, time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hours,
                f.minutes, f.seconds);
  return text;
}

}  // namespace packer
