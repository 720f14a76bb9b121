/*
 * Opens unnamed files in the write root and later ties each to an output path. platform_open_spool
 * hands out the descriptor itself as the handle, and platform_name_spool takes that handle back
 * once the path is known. Both ask the fault hook before checking their arguments.
 */
#include "platform/spools.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/host.h"
#include "platform/output_files.h"
#include "platform/transfers.h"
#include "platform/write_root.h"

namespace {

constexpr int kMaxHandle = 0xFFFF;

}  // namespace

APIRET platform_open_spool(HFILE* handle) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kOpen, nullptr)) return hooked;
  if (handle == nullptr) return kErrorInvalidParameter;
  int fd = -1;
  if (const APIRET rc = platform::open_unnamed_in_root(&fd)) return rc;
  // A descriptor beyond the handle range is closed here, since the caller never receives it.
  if (fd > kMaxHandle) {
    host.close(fd);
    return kErrorTooManyOpenFiles;
  }
  (void)platform::attach_transfer(fd, true);
  *handle = static_cast<HFILE>(fd);
  return 0;
}

APIRET platform_name_spool(HFILE spool, const char* output_path, uint16_t* action) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kOpen, nullptr)) return hooked;
  if (output_path == nullptr || action == nullptr) return kErrorInvalidParameter;
  platform::PlacedName placed;
  if (const APIRET rc = platform::place_name(output_path, &placed)) return rc;
  APIRET rc = 0;
  dev_t own = 0;  // spools are made in the write root's directory
  // placed.st is read only when something exists at the path.
  if (placed.exists && (S_ISLNK(placed.st.st_mode) || S_ISDIR(placed.st.st_mode))) {
    rc = kErrorAccessDenied;
  } else if (!platform::write_root_device(&own) || placed.device != own) {
    rc = kErrorNotSameDevice;
  } else {
    rc = platform::adopt_pending_output(&placed, spool);
  }
  if (rc != 0) {
    // place_name leaves the directory open, so each refusal after it must close it.
    host.close(placed.directory);
    return rc;
  }
  *action = placed.exists ? kActionReplaced : kActionCreated;
  return 0;
}
