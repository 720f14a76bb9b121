#include "archive/entry_rules.h"

RecordFault entry_header_fault(const EntryHeader& header) {
  if (header.name_length == 0) return RecordFault::kNameLengthZero;
  if (header.name_length > kStoredNameSize) return RecordFault::kNameLengthTooLong;
  if (header.packed_size > kMaxPackedSize) return RecordFault::kPackedTooLarge;
  return RecordFault::kNone;
}

RecordFault stored_name_fault(const char* name, uint16_t name_length) {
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
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte >= 1 && byte <= 31) || byte == 127) return true;
  }
  return false;
}

bool has_parent_component(const char* name, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || name[i] == '\\' || name[i] == '/') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}
