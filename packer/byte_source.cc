/*
 * Gives bounded reads at any offset, from memory or from a regular file, where a read delivers the
 * full count or returns false.
 */
#include "packer/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace packer {

bool MemorySource::read_at(uint64_t offset, void* buffer, size_t count) const {
  // Subtracting after the first test avoids offset + count, which could wrap past 64 bits and seem
  // to fit.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  std::memcpy(buffer, bytes_.data() + offset, count);
  return true;
}

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

bool FileSource::open(const std::string& path, std::string* error) {
  // Not blocking on the open, in case the path names a FIFO; only regular files are read.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileSource::read_at(uint64_t offset, void* buffer, size_t count) const {
  if (offset > size_ || count > size_ - offset) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = pread(fd_, p, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // 0 means the file became shorter after it was opened; without this test the loop would not
    // end.
    if (got <= 0) return false;
    p += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace packer
