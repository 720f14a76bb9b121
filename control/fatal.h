// The numbered fatal messages and the checked file calls through which all archive and file
// input and output pass.
//
// A failure of the host system ends the run at once: fatal_message prints "WQ4nnnn:  " and the
// message, flushes standard output and exits with the message number as status. Nothing is
// retried or cleaned up; files written so far stay as they are.
#pragma once

#include <cstdint>

#include "platform/doscalls.h"

// Message numbers; each is also the exit status of the run it ends.
enum FatalMessage : int {
  kMsgReadError = 1,          // "DosRead error rc=%d.\n" (return code)
  kMsgWriteError = 2,         // "DosWrite error rc=%d.\n" (return code)
  kMsgOpenOutputError = 3,    // "DosOpen error rc=%d on %s.\n" (return code, output path)
  kMsgSeekError = 4,          // "DosChgFilePtr seek error rc=%d.\n" (return code)
  kMsgOpenArchiveError = 5,   // "DosOpen error rc=%d on %s.\n" (return code, archive path)
  kMsgVersionError = 6,       // "Version error rc=%d.\n" (header check result)
  kMsgInvalidTarget = 7,      // "Invalid target directory %s.\n" (target)
  kMsgSetDateError = 8,       // "Unable to set date/time rc=%d.\n" (return code)
  kMsgSetVolumeError = 9,     // "Unable to set volume %s rc=%d.\n" (label, return code)
  kMsgExplodeError = 10,      // "Explode error rc=%d on %s.\n" (decoder status, output path)
  kMsgInvalidFileName = 11,   // "Invalid file name %s.\n" (stored name)
  kMsgDamagedEntry = 12,      // "Damaged archive entry %lu.\n" (entry number from 1)
  kMsgTooManyPatterns = 13,   // "Too many file patterns; at most %d.\n" (the limit)
};

// Prints message `number` with its arguments, in the order of the format: return codes and
// statuses as int (printed as signed 16-bit values), texts as const char*, the entry number of
// message 12 as unsigned long. Does not return.
[[noreturn]] void fatal_message(int number, ...);

// Reads exactly count bytes, or ends the run with message 1 (return code 0 for a short read).
uint16_t checked_read(HFILE handle, void* buffer, uint16_t count);
// Writes exactly count bytes, or ends the run with message 2 (return code 0 for a short write).
uint16_t checked_write(HFILE handle, const void* buffer, uint16_t count);
// Moves the file position, or ends the run with message 4; returns the new position.
uint32_t checked_seek(HFILE handle, int32_t distance, uint16_t method);
