/*
 * Packs calendar fields into DOS date and time words. Host times get there by the local time zone
 * or by a StampRule, and both ways end in dos_stamp_from_fields, which rounds and clamps by year.
 * stamp_rule_from_environment supplies the rule, and format_stamp turns stored words back into
 * text.
 */
#include "packer/dos_stamp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "packer/printable_text.h"
#include "platform/dos_time.h"

namespace packer {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;  // 1980 plus the 7-bit year field's 127

}  // namespace

DosStamp dos_stamp_from_fields(int year, int month, int day, int hour, int minute, int second) {
  // Years are clamped before the shift, since year - 1980 has to fit in seven bits. The date
  // 2000-05-09 gives 20 << 9 | 5 << 5 | 9 = 0x28A9.
  if (year < kFirstYear) return kEarliestStamp;
  if (year > kLastYear) return kLatestStamp;
  // A 60 would be stored as 30, one step past a minute's last, 29.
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

DosStamp dos_stamp_by_rule(const StampRule& rule, std::time_t when) {
  int64_t moment = static_cast<int64_t>(when);
  // The limit is a UTC moment, so it is applied before the offset is added.
  if (rule.latest && moment > *rule.latest) moment = *rule.latest;
  // Shifted by the offset and read as UTC: the calendar fields of that offset's local time.
  const int64_t shifted = moment + rule.utc_offset;
  const std::time_t as_utc = static_cast<std::time_t>(shifted);
  std::tm fields;
  if (gmtime_r(&as_utc, &fields) == nullptr) return shifted < 0 ? kEarliestStamp : kLatestStamp;
  return dos_stamp_from_fields(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                               fields.tm_hour, fields.tm_min, fields.tm_sec);
}

bool stamp_rule_from_environment(StampRule* rule, std::string* error) {
  *rule = StampRule{};
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // reject a good value. Empty text needs its own test below, because there *end is zero too.
    errno = 0;
    const long long value = std::strtoll(epoch, &end, 10);
    if (*epoch == '\0' || *end != '\0' || errno != 0 || value < 0) {
      *error = "SOURCE_DATE_EPOCH " + shown(epoch) +
               " is not a number of seconds since 1970-01-01 00:00:00 UTC";
      return false;
    }
    rule->latest = value;
    return true;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local;
  // If the conversion fails, the offset stays 0 from the reset above.
  if (localtime_r(&now, &local) != nullptr)
    rule->utc_offset = static_cast<int32_t>(local.tm_gmtoff);
  return true;
}

std::string format_stamp(uint16_t date, uint16_t time) {
  const DosStampFields f = dos_stamp_fields(date, time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hours,
                f.minutes, f.seconds);
  return text;
}

}  // namespace packer
