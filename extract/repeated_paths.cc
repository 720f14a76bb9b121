#include "extract/repeated_paths.h"

#include "platform/letter_case.h"

namespace {

// Zero marks a free slot; a path whose hash is zero is remembered as 1.
uint64_t slots[kRepeatedPathSlots];
size_t used = 0;
uint32_t repeats = 0;
bool overflowed = false;

constexpr size_t kMostUsed = kRepeatedPathSlots / 4 * 3;

// FNV-1a over the text with a to z folded.
uint64_t hash_of(const char* path) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char* p = path; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(fold_letter(*p));
    hash *= 0x100000001b3u;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace

void forget_output_paths() {
  if (used == 0) return;  // every slot is free: the table's pages stay untouched
  for (uint64_t& slot : slots) slot = 0;
  used = 0;
  repeats = 0;
  overflowed = false;
}

void note_output_path(const char* path) {
  const uint64_t hash = hash_of(path);
  size_t at = static_cast<size_t>(hash) & (kRepeatedPathSlots - 1);
  while (slots[at] != 0) {
    if (slots[at] == hash) {
      ++repeats;
      return;
    }
    at = (at + 1) & (kRepeatedPathSlots - 1);
  }
  if (used == kMostUsed) {
    overflowed = true;
    return;
  }
  slots[at] = hash;
  ++used;
}

uint32_t repeated_output_paths() { return repeats; }

bool output_paths_overflowed() { return overflowed; }
