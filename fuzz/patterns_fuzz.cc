// Fuzz target: the pattern matcher. Input: a pattern and a name separated by the first NUL.
#include <cstdint>
#include <cstring>
#include <string>

#include "extract/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\0');
  if (split == std::string::npos) return 0;
  std::string pattern = text.substr(0, split);
  std::string name = text.substr(split + 1);
  if (name.size() > 255) name.resize(255);  // stored names are at most 255 characters
  (void)match_pattern(pattern.c_str(), name.c_str());
  return 0;
}
