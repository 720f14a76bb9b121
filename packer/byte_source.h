// Byte sources: random, bounded reads of a file that carries an archive, in memory or on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace packer {

// Random access to the bytes of a file carrying an archive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly count bytes at offset; false when they are not all there or the read fails.
  [[nodiscard]] virtual bool read_at(uint64_t offset, void* buffer, size_t count) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read_at(uint64_t offset, void* buffer, size_t count) const override;

 private:
  std::string_view bytes_;
};

// A file opened read-only; size() is its length at opening.
class FileSource final : public ByteSource {
 public:
  ~FileSource() override;
  // False with *error set when the file cannot be opened or is not a regular file.
  [[nodiscard]] bool open(const std::string& path, std::string* error);
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, void* buffer, size_t count) const override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace packer
