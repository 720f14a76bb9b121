// DOS date and time words: a host file's modification time as stored, and as printed.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace packer {

// Dates and times are the file's modification time in local time as DOS words, in two-second
// steps rounded down, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58, the words' range.
struct DosStamp {
  uint16_t date;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
  uint16_t time;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
};
inline constexpr DosStamp kEarliestStamp = {0x0021, 0x0000};  // 1980-01-01 00:00:00
inline constexpr DosStamp kLatestStamp = {0xFF9F, 0xBF7D};    // 2107-12-31 23:59:58

// The stamp of a moment given as calendar fields (month 1-12, day 1-31, second 0-60; a leap
// second counts as 59): seconds rounded down to even, moments outside the words' range clamped.
DosStamp dos_stamp_from_fields(int year, int month, int day, int hour, int minute, int second);
// The stamp of a host time, read as local time.
DosStamp dos_stamp_from_time(std::time_t when);

// How create turns modification times into stamps: every time with one fixed offset from UTC
// (a single offset cannot describe local times across a change of daylight saving time, so the
// archive stores the one it used), and no time later than `latest` when it is given.
struct StampRule {
  int32_t utc_offset = 0;         // seconds east of UTC
  std::optional<int64_t> latest;  // SOURCE_DATE_EPOCH: later times are stored as this one
};
// The stamp of a host time under the rule.
DosStamp dos_stamp_by_rule(const StampRule& rule, std::time_t when);
// The rule of this run: with SOURCE_DATE_EPOCH set, offset 0 (the same bytes in any time zone)
// and that instant as the latest; otherwise the host's current offset from UTC. False with
// *error set when SOURCE_DATE_EPOCH is not a number of seconds.
[[nodiscard]] bool stamp_rule_from_environment(StampRule* rule, std::string* error);

// A DOS date and time as YYYY-MM-DD HH:MM:SS, the fields as stored, checked or not.
std::string format_stamp(uint16_t date, uint16_t time);

}  // namespace packer
