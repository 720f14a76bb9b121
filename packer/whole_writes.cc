/*
 * Repeats a host write until the whole buffer is taken. Both public functions share
 * write_in_pieces and differ only in the call they hand it.
 */
#include "packer/whole_writes.h"

#include <unistd.h>

#include <cerrno>

namespace packer {

namespace {

// One loop for both calls: `write_some(p, left, done_so_far)` is one host write.
template <typename WriteSome>
bool write_in_pieces(const void* bytes, size_t count, WriteSome write_some) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t written = 0;
  while (written < count) {
    const ssize_t done = write_some(p + written, count - written, written);
    // Comes before the failure check, since an interrupted write took nothing and the same piece
    // can be offered again.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

bool write_whole(int fd, const void* bytes, size_t count) {
  return write_in_pieces(
      bytes, count, [fd](const uint8_t* p, size_t left, size_t) { return ::write(fd, p, left); });
}

bool write_whole_at(int fd, const void* bytes, size_t count, uint64_t offset) {
  return write_in_pieces(bytes, count, [fd, offset](const uint8_t* p, size_t left, size_t done) {
    // pwrite does not move the position, so the offset advances here: 30 bytes done from offset
    // 100 continue at 130.
    return ::pwrite(fd, p, left, static_cast<off_t>(offset + done));
  });
}

}  // namespace packer
