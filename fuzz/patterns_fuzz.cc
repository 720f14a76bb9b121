// Fuzz target: the pattern matcher against the reference rules. Input: a pattern and a name
// separated by the first NUL. The matcher must end and give the reference's answer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/patterns.h"
#include "tests/support/reference_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\0');
  if (split == std::string::npos) return 0;
  std::string pattern = text.substr(0, split);
  std::string name = text.substr(split + 1);
  if (name.size() > 255) name.resize(255);  // stored names are at most 255 characters
  // Both sides see C strings: the name ends at its first NUL.
  name.resize(std::strlen(name.c_str()));
  bool matched = match_pattern(pattern.c_str(), name.c_str()) == 0;
  if (matched != wq_test::reference_match(pattern, name)) std::abort();
  return 0;
}
