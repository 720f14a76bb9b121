/*
 * Maps the fault kept in an outcome to the run's closing message. The cases need no break, because
 * fatal_message does not return.
 */
#include "extract/entry_outcome.h"

#include "core/fatal.h"

void report_entry_fault(const EntryOutcome& outcome, const char* text) {
  switch (outcome.fault) {
    case EntryFault::kOpenOutput:
      fatal_message(kMsgOpenOutputError, outcome.code, text);
    case EntryFault::kSeek:
      fatal_message(kMsgSeekError, outcome.code);
    case EntryFault::kRead:
      fatal_message(kMsgReadError, outcome.code);
    case EntryFault::kWrite:
      fatal_message(kMsgWriteError, outcome.code);
    case EntryFault::kExplode:
      fatal_message(kMsgExplodeError, outcome.code, text);
    case EntryFault::kCrc:
      fatal_message(kMsgCrcError, text);
    case EntryFault::kPermissions:
      fatal_message(kMsgSetPermissionsError, outcome.code, text);
    case EntryFault::kDamaged:
      // The entry number travels in an int. Going through uint32_t keeps 2147483648, held as a
      // negative int, from being sign-extended where unsigned long has 64 bits.
      fatal_message(kMsgDamagedEntry,
                    static_cast<unsigned long>(static_cast<uint32_t>(outcome.code)));
    case EntryFault::kInvalidName:
      fatal_message(kMsgInvalidFileName, text);
    case EntryFault::kDates:
    case EntryFault::kNone:  // not a failure: never reported
      // kDates leaves the switch for the call below, so every path ends in fatal_message.
      break;
  }
  fatal_message(kMsgSetDateError, outcome.code);
}
