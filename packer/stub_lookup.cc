/*
 * Derives the stub's possible places from the running program's own path and picks the first that
 * can be read. default_stub walks the list from stub_places, which takes the file name from
 * stub_name.
 */
#include "packer/stub_lookup.h"

#include <unistd.h>

#include <filesystem>

namespace packer {

std::string own_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "";
#endif
}

bool known_architecture(const std::string& arch) {
  for (const char* known : kStubArchitectures) {
    if (arch == known) return true;
  }
  return false;
}

std::string stub_name(const std::string& arch) {
  return arch.empty() || arch == own_architecture() ? "wq4sfx" : "wq4sfx-" + arch;
}

std::vector<std::string> stub_places(const std::string& arch) {
  const std::string name = stub_name(arch);
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  // Without the program's path only the bare name is left, which is looked up in the current
  // directory.
  if (length <= 0) return {name};
  std::filesystem::path directory =
      std::filesystem::path(std::string(path.data(), static_cast<size_t>(length))).parent_path();
  // For /usr/bin/wq4zip these are /usr/bin/wq4sfx and /usr/lib/wq4zip/wq4sfx.
  return {(directory / name).string(),
          (directory.parent_path() / "lib" / "wq4zip" / name).lexically_normal().string()};
}

std::string default_stub(const std::string& arch) {
  for (const std::string& place : stub_places(arch)) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "";
}

}  // namespace packer
