#include "packer/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "packer/printable_text.h"
#include "packer/whole_writes.h"

namespace packer {

namespace {

// Bytes copied at a time.
constexpr size_t kCopyPieceSize = 1 << 20;

std::string reason(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + shown(path) + ": " + std::strerror(errno);
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (source_ >= 0) close(source_);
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
  mode_ = st.st_mode & 07777;
  if (!output_.open(target, OutputKind::kReplace, error)) return false;
  // The owner and group too, where the host allows it (for another user's file it does not, and
  // the file becomes this user's); the mode is set after them, at the commit, since a change of
  // owner clears the set-user-ID bits.
  if (fchown(output_.fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    *error = reason("set the owner of", output_.path());
    return false;
  }
  return true;
}

bool ReplacementFile::append(const void* bytes, size_t count, std::string* error) {
  if (write_whole(output_.fd(), bytes, count)) return true;
  *error = reason("write", output_.path());
  return false;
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
  return output_.finish(mode_, error) && output_.commit(error);
}

}  // namespace packer
