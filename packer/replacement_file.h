// A file that replaces another whole: written under a temporary name beside it (an OutputFile,
// so that a failure or an ending signal removes it), with the old file's mode, and renamed over
// it only when complete, so that a reader sees the old file or the new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "packer/output_file.h"

namespace packer {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();  // the temporary file goes unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Starts the replacement of the regular file at target (not a symbolic link): a temporary
  // file beside it, with the target's owner and group where the host allows. False with *error
  // set.
  [[nodiscard]] bool begin(const std::string& target, std::string* error);
  // Copies the target's bytes from offset, count of them, to the end of the temporary file.
  [[nodiscard]] bool copy_from_target(uint64_t offset, uint64_t count, std::string* error);
  // Appends bytes to the temporary file.
  [[nodiscard]] bool append(const void* bytes, size_t count, std::string* error);
  // The temporary file's path, for work on it by name before the commit.
  const std::string& path() const { return output_.path(); }
  // Gives the temporary file the target's mode, writes it to the disk and renames it over the
  // target.
  [[nodiscard]] bool commit(std::string* error);

 private:
  std::string target_;
  int source_ = -1;  // the target, open for reading
  mode_t mode_ = 0;  // the target's permission bits
  OutputFile output_;
};

}  // namespace packer
