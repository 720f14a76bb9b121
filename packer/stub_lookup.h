// Where create finds the stub it copies when --stub is not given, for the architecture it is
// asked for.
#pragma once

#include <string>
#include <vector>

namespace packer {

// The architectures that stubs are built for, by the names --arch takes.
inline constexpr const char* kStubArchitectures[] = {"x86_64", "aarch64"};

// This program's own architecture by those names; empty on another.
std::string own_architecture();

// Whether the name is one of kStubArchitectures.
bool known_architecture(const std::string& arch);

// The stub's file name for the architecture: wq4sfx for this program's own, wq4sfx-ARCH for
// another.
std::string stub_name(const std::string& arch);

// The places looked at for that file, in this order: next to this program (the build tree),
// then lib/wq4zip/ beside the bin/ that holds it (an installed prefix).
std::vector<std::string> stub_places(const std::string& arch);

// The first of those places that holds a readable file, or empty.
std::string default_stub(const std::string& arch);

}  // namespace packer
