/*
 * Loops over the host table until a transfer is whole: resumed retries EINTR within each step, and
 * the loops advance past partial counts.
 */
#include "platform/host_io.h"

#include <errno.h>

#include "platform/host.h"

namespace platform {

int open_resumed(const char* path, int flags, mode_t mode) {
  return resumed([&] { return host.open(path, flags, mode); });
}

int read_fully(int fd, uint8_t* buffer, size_t count, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t got = resumed([&] { return host.read(fd, buffer + total, count - total); });
    if (got < 0) {
      *done = total;
      // Nothing has run since the failed call, so errno is still its own.
      return errno;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  *done = total;
  return 0;
}

int write_fully(int fd, const uint8_t* buffer, size_t count, size_t* done) {
  size_t total = 0;
  while (total < count) {
    const ssize_t put = resumed([&] { return host.write(fd, buffer + total, count - total); });
    if (put < 0) {
      *done = total;
      return errno;
    }
    // Looping on would never end; the caller sees 0 with *done below count.
    if (put == 0) break;
    total += static_cast<size_t>(put);
  }
  *done = total;
  return 0;
}

}  // namespace platform
