#include "packer/stub_lookup.h"

#include <unistd.h>

#include <filesystem>

namespace packer {

std::vector<std::string> stub_places() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {"wq4sfx"};
  std::filesystem::path directory =
      std::filesystem::path(std::string(path.data(), static_cast<size_t>(length))).parent_path();
  return {(directory / "wq4sfx").string(),
          (directory.parent_path() / "lib" / "wq4zip" / "wq4sfx").lexically_normal().string()};
}

std::string default_stub() {
  for (const std::string& place : stub_places()) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "";
}

}  // namespace packer
