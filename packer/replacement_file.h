// A file that replaces another whole: written under a temporary name beside it, with its mode,
// and renamed over it only when complete, so that a reader sees the old file or the new one and
// a failure leaves the old one as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace packer {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();  // removes the temporary file unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Starts the replacement of the regular file at target (not a symbolic link): a temporary
  // file beside it with the target's mode, and its owner and group where the host allows. False
  // with *error set.
  [[nodiscard]] bool begin(const std::string& target, std::string* error);
  // Copies the target's bytes from offset, count of them, to the end of the temporary file.
  [[nodiscard]] bool copy_from_target(uint64_t offset, uint64_t count, std::string* error);
  // Appends bytes to the temporary file.
  [[nodiscard]] bool append(const void* bytes, size_t count, std::string* error);
  // The temporary file's path, for work on it by name before the commit.
  const std::string& path() const { return temporary_; }
  uint64_t target_size() const { return target_size_; }
  // fsyncs the temporary file and renames it over the target.
  [[nodiscard]] bool commit(std::string* error);

 private:
  std::string target_;
  std::string temporary_;
  int source_ = -1;  // the target, open for reading
  int fd_ = -1;      // the temporary file
  uint64_t target_size_ = 0;
};

}  // namespace packer
