// The tree walk: the files below each source, with their stored names and stamps, in stored order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packer/dos_stamp.h"

namespace packer {

struct SourceFile {
  std::string stored_name;
  std::string host_path;
  DosStamp stamp;
  uint64_t size;             // at collection time; the file is stored as it reads when packed
  uint16_t permission_bits;  // rwxrwxrwx of its mode at collection time
};

// The files to store, with stored names formed. Symbolic links and anything else that is neither
// a regular file nor a directory are passed over with a warning, and so is the file `skip`
// (device and inode; the output being replaced). Entries come sorted by stored name in byte
// order. False with *error set when a name cannot be stored (see NameResult), a file is 2 GiB or
// more, two files would get the same stored name, or a source cannot be read.
struct CollectSettings {
  std::optional<std::string> base;  // from base_from_text; else each source's own directory
  std::optional<std::pair<uint64_t, uint64_t>> skip;  // device and inode
  std::function<void(const std::string&)> warn;
};
[[nodiscard]] bool collect_files(const std::vector<std::string>& sources,
                                 const CollectSettings& settings, std::vector<SourceFile>* files,
                                 std::string* error);

}  // namespace packer
