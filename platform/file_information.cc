// The file information calls: the stamps and the permission bits of an open file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "platform/dos_time.h"
#include "platform/doscalls.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/transfers.h"

namespace {

// The offset that DosSetStampOffset set; until then dates are local time.
bool stamp_offset_known = false;
int32_t stamp_offset = 0;  // seconds east of UTC, when known

// Checks a DOS date and time pair (dos_stamp_is_valid) and turns it into a host time; a pair of
// zeros gives UTIME_OMIT. False for a pair that names no real moment.
bool stamp_from_dos(uint16_t date, uint16_t time, struct timespec* out) {
  if (!dos_stamp_is_valid(date, time)) return false;
  if (date == 0 && time == 0) {
    out->tv_sec = 0;
    out->tv_nsec = UTIME_OMIT;
    return true;
  }
  const DosStampFields f = dos_stamp_fields(date, time);
  struct tm local;
  memset(&local, 0, sizeof local);
  local.tm_year = f.year - 1900;
  local.tm_mon = f.month - 1;
  local.tm_mday = f.day;
  local.tm_hour = f.hours;
  local.tm_min = f.minutes;
  local.tm_sec = f.seconds;
  local.tm_isdst = -1;  // whatever daylight saving time says for that day
  if (stamp_offset_known) {
    // The fields are the UTC instant plus the offset: read as UTC, less the offset.
    const time_t shifted = timegm(&local);
    if (shifted == static_cast<time_t>(-1)) return false;
    out->tv_sec = shifted - stamp_offset;
    out->tv_nsec = 0;
    return true;
  }
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  out->tv_sec = when;
  out->tv_nsec = 0;
  return true;
}

}  // namespace

APIRET DosSetFileInfo(HFILE handle, uint16_t level, const FILESTATUS* info, uint16_t size) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kSetFileInfo, nullptr)) return hooked;
  if (level != kFileInfoLevelStandard || info == nullptr || size < kFileStatusSize) {
    return kErrorInvalidParameter;
  }
  struct timespec creation;  // checked, then dropped: the host keeps no creation time
  struct timespec times[2];  // access, modification: the order futimens takes
  if (!stamp_from_dos(info->creation_date, info->creation_time, &creation) ||
      !stamp_from_dos(info->last_access_date, info->last_access_time, &times[0]) ||
      !stamp_from_dos(info->last_write_date, info->last_write_time, &times[1])) {
    return kErrorInvalidParameter;
  }
  // Gathered bytes go out first: written later, they would move the stamp.
  if (const int error_number = platform::flush_transfer(handle)) return host_error(error_number);
  if (host.futimens(handle, times) != 0) return host_error(errno);
  return 0;
}

APIRET DosSetFilePermissions(HFILE handle, uint16_t permission_bits) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kSetFilePermissions, nullptr)) {
    return hooked;
  }
  const mode_t mode =
      static_cast<mode_t>(permission_bits & platform::kPermissionBits) & ~creation_mask();
  if (host.fchmod(handle, mode) != 0) return host_error(errno);
  return 0;
}

void DosSetStampOffset(int32_t seconds_east) {
  stamp_offset_known = true;
  stamp_offset = seconds_east;
}
