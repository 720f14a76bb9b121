/*
 * Judges entry records and stored names in stages, giving the first fault found as a code that
 * describe turns into text. The header is checked before the name is read, then the name's last
 * byte, and name_refusal decides whether a well-formed name may be restored. Nothing here keeps
 * state or changes its input.
 */
#include "archive/entry_rules.h"

#include "archive/terminal_text.h"

RecordFault entry_header_fault(const EntryHeader& header) {
  if (header.name_length == 0) return RecordFault::kNameLengthZero;
  if (header.name_length > kStoredNameSize) return RecordFault::kNameLengthTooLong;
  if (header.packed_size > kMaxPackedSize) return RecordFault::kPackedTooLarge;
  return RecordFault::kNone;
}

RecordFault stored_name_fault(const char* name, uint16_t name_length) {
  // Needs a name_length of at least 1, since 0 would read the byte before the buffer;
  // entry_header_fault turns that length away first.
  return name[name_length - 1] == '\0' ? RecordFault::kNone : RecordFault::kNameNotEnded;
}

const char* describe(RecordFault fault) {
  switch (fault) {
    case RecordFault::kNone:
      return "none";
    case RecordFault::kNameLengthZero:
      return "name length 0";
    case RecordFault::kNameLengthTooLong:
      return "name length above 256";
    case RecordFault::kPackedTooLarge:
      return "packed size of 2 GiB or more";
    case RecordFault::kNameNotEnded:
      return "the stored name does not end in a NUL";
  }
  return "unknown";
}

bool has_control_character(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (is_control_byte(static_cast<unsigned char>(name[i]))) return true;
  }
  return false;
}

bool has_parent_component(const char* name, size_t length) {
  size_t start = 0;
  // Runs one step past the last byte so that the final component, which no separator ends, is
  // tested too. In "a\.." start is 2 and i reaches 4, so two bytes are compared; "..." is three
  // bytes long and passes.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || name[i] == '\\' || name[i] == '/') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

NameRefusal name_refusal(const char* name, size_t length) {
  if (has_parent_component(name, length)) return NameRefusal::kParentComponent;
  if (has_control_character(name, length)) return NameRefusal::kControlCharacter;
  return NameRefusal::kNone;
}

const char* describe(NameRefusal refusal) {
  switch (refusal) {
    case NameRefusal::kNone:
      return "none";
    case NameRefusal::kParentComponent:
      return "a \"..\" component in the stored name";
    case NameRefusal::kControlCharacter:
      return "a control byte in the stored name";
  }
  return "unknown";
}

size_t relative_part_offset(const char* name, size_t length) {
  for (size_t i = length; i > 0; --i) {
    // i is one more than the index tested, so it is already the offset after the slash: in "\b/x"
    // the slash is at 2 and the result is 3.
    if (name[i - 1] == '/') return i;
  }
  return 0;
}
