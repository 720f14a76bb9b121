// The DOS-style calls of the process as a whole: the test seam that every call asks first, the
// machine mode, the write root and the end of the program. The other calls are in
// file_calls.cc, file_information.cc, directory_calls.cc and volume_label.cc.
#include "platform/doscalls.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host.h"
#include "platform/output_files.h"
#include "platform/transfers.h"
#include "platform/write_root.h"

namespace {

DosFaultHook fault_hook = nullptr;

// What the test hook says about a call: 0 to go ahead.
APIRET ask_hook(DosCall call, uint16_t* count) {
  return fault_hook == nullptr ? 0 : fault_hook(call, count);
}

}  // namespace

void set_dos_fault_hook(DosFaultHook hook) { fault_hook = hook; }

APIRET platform::ask_dos_hook(DosCall call, uint16_t* count) { return ask_hook(call, count); }

APIRET DosGetMachineMode(uint8_t* mode) {
  if (mode == nullptr) return kErrorInvalidParameter;
  *mode = 1;
  return 0;
}

APIRET platform_set_write_root(const char* dos_directory) {
  if (dos_directory == nullptr) return kErrorInvalidParameter;
  return platform::set_write_root(dos_directory);
}

void DosExit(uint32_t status) {
  platform::flush_every_transfer();
  // What was written of an entry that the run did not finish is kept, under its name.
  platform::name_every_output();
  platform::clear_write_root();
  fflush(stdout);
  host.exit(static_cast<int>(status));
  // The table's exit must not return; if a replacement does, end here all the same, without
  // running the exit handlers a second time.
  _exit(static_cast<int>(status));
}
