// The rules that decide whether an entry record can be an entry and whether its stored name may
// be restored. The stub applies them while it restores, and the archiving tool's test applies
// the same ones, so that the two always give the same verdict.
//
// Format notes (the layout is in archive_layout.h):
// - name_length counts the stored name's NUL. A length of 0 leaves no room for it; one above 256
//   does not fit the 256-byte name buffer (255 characters and the NUL).
// - packed_size is passed over with a signed 32-bit relative seek, so 2 GiB or more cannot be.
// - The last byte of the stored name must be its NUL. A NUL earlier simply ends the name there.
// - A ".." component, split at '\' and '/' alike (the host reads either as a separator), would
//   climb out of the directory the name is restored into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_layout.h"

// The stub moves through its file with signed 32-bit seeks from its start, the first of them to
// the trailer: a file whose trailer begins beyond kMaxSeekPosition cannot be read at all (the
// seek is refused, message 4), whatever it holds.
inline constexpr uint32_t kMaxSeekPosition = 0x7FFFFFFF;
[[nodiscard]] constexpr bool trailer_within_reach(uint64_t file_length) {
  return file_length < kTrailerSize || file_length - kTrailerSize <= kMaxSeekPosition;
}

// Why a record cannot be an entry.
enum class RecordFault : uint8_t {
  kNone,
  kNameLengthZero,     // name_length 0
  kNameLengthTooLong,  // name_length above 256
  kPackedTooLarge,     // packed_size of 2 GiB or more
  kNameNotEnded,       // the stored name's last byte is not a NUL
};

// Largest packed_size that a relative seek can pass over.
inline constexpr uint32_t kMaxPackedSize = 0x7FFFFFFF;

// The fault of a record's header, judged before its name is read.
[[nodiscard]] RecordFault entry_header_fault(const EntryHeader& header);
// The fault of a stored name of name_length bytes (its NUL included), read after a header without
// fault.
[[nodiscard]] RecordFault stored_name_fault(const char* name, uint16_t name_length);
// A short description of a fault, for the archiving tool's report.
[[nodiscard]] const char* describe(RecordFault fault);

// Why the stub refuses to restore a stored name that is a good record's, or kNone.
enum class NameRefusal : uint8_t {
  kNone,
  kParentComponent,   // a ".." component (has_parent_component)
  kControlCharacter,  // a C0 control or DEL (has_control_character)
};
// The stub's rule on the name's first length bytes, the parent component checked first.
[[nodiscard]] NameRefusal name_refusal(const char* name, size_t length);
// A short description of a refusal, for the archiving tool's report.
[[nodiscard]] const char* describe(NameRefusal refusal);

// Where a stored name's relative part begins: just after its last '/', which ends the base part;
// 0 for a name without '/', which is all relative part. The stub restores and selects by what
// follows it, and the archiving tool lists the same split.
[[nodiscard]] size_t relative_part_offset(const char* name, size_t length);

// True when the name holds a byte from 1 to 31 or 127, which no host name should: printed, it
// could move the cursor or forge a line.
[[nodiscard]] bool has_control_character(const char* name, size_t length);

// True when a component of the first length bytes of the name, split at backslashes and forward
// slashes alike, is "..".
[[nodiscard]] bool has_parent_component(const char* name, size_t length);
