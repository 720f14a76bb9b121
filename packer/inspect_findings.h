// What list and test both report about a file: the lines they format, a record's damage in the
// stub's terms, and a file the stub cannot reach.
#pragma once

#include <string>

#include "packer/archive_walk.h"

namespace packer {

// Appends printf-formatted text (at most 511 bytes of it) to out.
void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Why the stub refuses a record, or null when it takes it: the stub's verdict on the record,
// then, stricter than the stub, a NUL inside the name (the stub would restore the name cut at
// it).
const char* name_damage(const RecordInfo& record);

// What a file too long for the stub's seeks is (trailer_within_reach).
inline constexpr const char* kOutOfReach =
    "the trailer lies beyond 2 GiB, where the stub's signed 32-bit seeks cannot reach: the stub "
    "refuses the whole file (message 4)";

}  // namespace packer
