// What the host lets the process use: the processors it may run on and the descriptors it may
// still open, and the one rule for how many decoding threads that allows.
#pragma once

#include <cstddef>

namespace platform {

// The processors the process may run on: the CPUs of its affinity mask (the online processors
// when the mask cannot be read), fewer when a cgroup v2 CPU limit (cpu.max of its cgroup or of
// one above it) allows less than that; at least 1.
[[nodiscard]] int usable_processors();

// The descriptors the process may still open: the soft RLIMIT_NOFILE less the descriptors open
// now; -1 when there is no limit or it cannot be told.
[[nodiscard]] long descriptors_left();

// The processors a cgroup v2 cpu.max text allows ("150000 100000": 2, rounded up), or 0 when it
// sets no limit ("max 100000") or cannot be read.
[[nodiscard]] int processors_of_cpu_max(const char* text, size_t length);

// Descriptors a decoding thread holds at most: its handle on the archive and the spools of the
// entries it has in flight.
inline constexpr long kDescriptorsPerThread = 3;
// Descriptors the main thread keeps for itself beside them: the archive, the write root, a
// directory, an output file, a listing, and some to spare.
inline constexpr long kDescriptorsForMain = 8;

// The decoding threads a run may use when it asks for wanted (at least 1): no more than the
// processors, and no more than the descriptors left can serve (descriptors_left -1: no bound).
[[nodiscard]] int bound_threads(int wanted, int processors, long descriptors_left);

}  // namespace platform
