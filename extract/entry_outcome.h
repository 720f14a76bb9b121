// What ended one entry's restore: the first failure of its steps, kept until the entry's turn
// and then given as the run's message, the same whichever thread met it. The walk over the
// records reports its own failures the same way, so that the entries before them are finished
// first.
#pragma once

#include <cstdint>

enum class EntryFault : uint8_t {
  kNone,
  kOpenOutput,   // message 3: the output file could not be opened or named (host code)
  kSeek,         // message 4 (host code)
  kRead,         // message 1 (host code; 0: the archive ended early)
  kWrite,        // message 2 (host code; 0: the device took no more)
  kExplode,      // message 10 (the decoder's status)
  kCrc,          // message 14: the unpacked bytes disagree with the stored CRC-32
  kPermissions,  // message 15 (host code)
  kDates,        // message 8 (host code)
  kDamaged,      // message 12: a record that cannot be an entry (the entry's number)
  kInvalidName,  // message 11: a stored name that is refused
};

struct EntryOutcome {
  EntryFault fault;
  int code;  // what the message shows with it
};

inline constexpr EntryOutcome kEntryRestored = {EntryFault::kNone, 0};

// Records a failure unless one is recorded already: the first failure is the entry's.
inline void note_fault(EntryOutcome* outcome, EntryFault fault, int code) {
  if (outcome->fault != EntryFault::kNone) return;
  outcome->fault = fault;
  outcome->code = code;
}

// Ends the run with the entry's message; text is the output path (the stored name for
// kInvalidName) where the message names one.
[[noreturn]] void report_entry_fault(const EntryOutcome& outcome, const char* text);
