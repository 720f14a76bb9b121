#include "packer/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "packer/printable_text.h"

namespace packer {

namespace {

// Bytes copied at a time.
constexpr size_t kCopyPieceSize = 1 << 20;

std::string reason(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + shown(path) + ": " + std::strerror(errno);
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (source_ >= 0) close(source_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool ReplacementFile::begin(const std::string& target, std::string* error) {
  target_ = target;
  // A symbolic link is refused: the rename would replace the link, not the file it names.
  source_ = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source_ < 0) {
    *error = errno == ELOOP ? shown(target) + " is a symbolic link; name the file it points to"
                            : reason("open", target);
    return false;
  }
  struct stat st;
  if (fstat(source_, &st) != 0) {
    *error = reason("examine", target);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = shown(target) + " is not a regular file";
    return false;
  }
  target_size_ = static_cast<uint64_t>(st.st_size);
  const size_t slash = target.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".wq4zip-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    *error = reason("create a file beside", target);
    return false;
  }
  temporary_ = name.data();
  // The owner and group too, where the host allows it (for another user's file it does not, and
  // the file becomes this user's); the mode comes after them, since a change of owner clears the
  // set-user-ID bits.
  if (fchown(fd_, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    *error = reason("set the owner of", temporary_);
    return false;
  }
  if (fchmod(fd_, st.st_mode & 07777) != 0) {
    *error = reason("set the mode of", temporary_);
    return false;
  }
  return true;
}

bool ReplacementFile::append(const void* bytes, size_t count, std::string* error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t done = write(fd_, p, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      *error = reason("write", temporary_);
      return false;
    }
    p += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool ReplacementFile::copy_from_target(uint64_t offset, uint64_t count, std::string* error) {
  std::vector<uint8_t> piece(kCopyPieceSize);
  while (count > 0) {
    const size_t want = count < piece.size() ? static_cast<size_t>(count) : piece.size();
    ssize_t got = pread(source_, piece.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) {
        *error = shown(target_) + " became shorter while it was read";
      } else {
        *error = reason("read", target_);
      }
      return false;
    }
    if (!append(piece.data(), static_cast<size_t>(got), error)) return false;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

bool ReplacementFile::commit(std::string* error) {
  if (fsync(fd_) != 0) {
    *error = reason("write", temporary_);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *error = reason("write", temporary_);
    return false;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = reason("rename the new file to", target_);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace packer
