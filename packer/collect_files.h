// The tree walk: the files below each source, with their stored names and stamps, in stored order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packer/dos_stamp.h"
#include "packer/path_filter.h"

namespace packer {

struct SourceFile {
  std::string stored_name;
  std::string host_path;
  DosStamp stamp;
  uint64_t size;             // at collection time; the file is stored as it reads when packed
  uint16_t permission_bits;  // rwxrwxrwx of its mode at collection time
  uint64_t device = 0;       // the walk's lstat: the file read must be this one
  uint64_t inode = 0;
  int64_t change_seconds = 0;  // the walk's status change time (st_ctim), which any change moves
  int64_t change_nanoseconds = 0;
  bool through_link = false;  // host_path is a symbolic link the walk followed to the file
};

// A symbolic link stored as a link, and an empty directory, for the extension block.
struct SourceLink {
  std::string stored_name;
  std::string host_path;
  std::string target;  // the link's text
};
struct SourceDirectory {
  std::string stored_name;
  std::string host_path;
  uint16_t permission_bits;  // rwxrwxrwx
};

// The files to store, with stored names formed, sorted by stored name in byte order.
//
// - The base of a source's names is settings.base when given, else the source directory's own
//   name ("\\app" for /home/u/app; the root "/" gives the empty base); for a source that is a
//   file, the name of the directory that holds it. The relative part is the path below.
// - Symbolic links below a source are passed over and counted, unless follow_links: then a link
//   to a file is stored as that file, a link to a directory is entered (one that leads back to a
//   directory it lies in is passed over with a warning), and a link to nothing is passed over
//   with a warning. A source that is itself a link is always followed, as the user named it.
// - Devices, sockets and FIFOs are passed over with a warning, and so is the file `skip` (device
//   and inode; the output being replaced). Empty directories are counted: the archive has no
//   entry for a directory.
// - With `listed`, only those host paths are stored (a directory among them with its tree), each
//   named as below the source that holds it most closely; a listed path below no source is an
//   error. A path listed twice is stored once.
// - With `links` given (and not follow_links), a symbolic link below a source that the filter
//   keeps as it would a file is collected there with its text instead of being passed over; a
//   link whose text is longer than 255 characters, or that leads out of the tree (absolute, or
//   with ".." climbing above the source; link_target_stays_beneath), or whose path passes
//   through another stored link (links_beneath_links), is passed over with a warning. With
//   `directories` given, a directory below a source that holds nothing at all and that the
//   filter keeps as it would a file is collected there. Both lists are sorted by stored name.
// - Stamps follow `stamps` when given, else local time.
// - At the end, one warning says how many links were passed over and one how many empty
//   directories are not stored.
// False with *error set when a name cannot be stored (see NameResult), a file is 2 GiB or more,
// two files would get the same stored name, or a source cannot be read.
struct CollectSettings {
  std::optional<std::string> base;  // from base_from_text; else each source's own name
  std::optional<std::pair<uint64_t, uint64_t>> skip;  // device and inode
  std::function<void(const std::string&)> warn;
  PathFilter filter;                                    // --exclude and --include
  bool follow_links = false;                            // --follow-links
  std::optional<std::vector<std::string>> listed;       // --files-from
  std::vector<SourceLink>* links = nullptr;             // store links here instead of passing over
  std::vector<SourceDirectory>* directories = nullptr;  // store empty directories here
  std::optional<StampRule> stamps;
};
struct CollectCounts {
  uint64_t links_skipped = 0;      // symbolic links passed over
  uint64_t empty_directories = 0;  // directories below a source holding nothing at all
};
[[nodiscard]] bool collect_files(const std::vector<std::string>& sources,
                                 const CollectSettings& settings, std::vector<SourceFile>* files,
                                 std::string* error, CollectCounts* counts = nullptr);

// Without the D option the extractor restores every file into the target under its last name
// component alone (letter case folded), so files with the same last name overwrite each other.
// A warning saying how many and naming one pair, or empty when there is none.
std::string flat_name_clashes(const std::vector<SourceFile>& files);

}  // namespace packer
