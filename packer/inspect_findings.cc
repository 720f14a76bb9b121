#include "packer/inspect_findings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace packer {

void append_format(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > 0) out->append(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
}

const char* name_damage(const RecordInfo& record) {
  if (record.fault != RecordFault::kNone) return describe(record.fault);
  if (record.nul_inside) return "a NUL inside the stored name";
  return nullptr;
}

}  // namespace packer
