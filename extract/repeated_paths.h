// The output paths of one run, remembered so that a run which writes one path twice (entries
// whose names differ only in their directories, restored without them) can say so.
//
// A path is remembered by a 64-bit hash of its text with a to z folded (the host finds names
// without regard to their case), in a table of kRepeatedPathSlots hashes. When the table is three
// quarters full, later paths are no longer remembered, so that a repeat among them goes uncounted
// and the count is a lower bound; two paths with one hash would count as a repeat, which at 64
// bits does not happen in practice.
#pragma once

#include <cstddef>
#include <cstdint>

// 32,768 hashes of 8 bytes: 256 KB, room for 24,576 paths.
inline constexpr size_t kRepeatedPathSlots = 32768;

// Forgets every path, as at the start of a run.
void forget_output_paths();
// Remembers a path that the run writes; counts it when the run wrote it before.
void note_output_path(const char* path);
// How many paths were written again after the first time.
[[nodiscard]] uint32_t repeated_output_paths();
// Whether some paths went unremembered, the table being full.
[[nodiscard]] bool output_paths_overflowed();
