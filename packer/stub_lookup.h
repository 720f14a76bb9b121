// Where create finds the stub it copies when --stub is not given.
#pragma once

#include <string>
#include <vector>

namespace packer {

// The places looked at, in this order: next to this program (the build tree), then
// lib/wq4zip/ beside the bin/ that holds it (an installed prefix).
std::vector<std::string> stub_places();

// The first of those places that holds a readable file, or empty.
std::string default_stub();

}  // namespace packer
