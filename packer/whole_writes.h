// Writing a whole buffer to a descriptor: the host may take fewer bytes than asked, or be
// interrupted by a signal before it takes any, and both are carried on until every byte is down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packer {

// Writes all count bytes at the descriptor's position. False when the host refuses, with errno
// set: the host's reason, or ENOSPC when it took nothing without giving one.
[[nodiscard]] bool write_whole(int fd, const void* bytes, size_t count);

// The same at a file offset, leaving the descriptor's position as it was.
[[nodiscard]] bool write_whole_at(int fd, const void* bytes, size_t count, uint64_t offset);

}  // namespace packer
