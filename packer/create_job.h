// The create job: a self-extracting file written under a temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/dos_stamp.h"
#include "packer/pack_stream.h"
#include "packer/path_filter.h"

namespace packer {

// The most threads create compresses on.
inline constexpr unsigned kMaxCreateThreads = 256;

// How far the job is: called once the files are known, then after each stored file.
struct CreateProgress {
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;  // of the files' sizes as found when collected
  uint64_t bytes_total = 0;
};

struct CreateFigures {
  uint32_t entries = 0;
  uint64_t unpacked_bytes = 0;
  uint64_t packed_bytes = 0;  // streams only
  uint64_t stub_bytes = 0;
  uint64_t file_bytes = 0;        // the whole self-extracting file
  uint32_t links = 0;             // symbolic links stored as links
  uint32_t directories = 0;       // empty directories stored
  uint64_t signature_offset = 0;  // of the signature record's payload, with reserve_signature
};

struct CreateRequest {
  std::string output;                // host path of the self-extracting file
  std::vector<std::string> sources;  // directories and regular files
  std::string stub;                  // host path of the stub to copy
  std::optional<std::string> base;   // from base_from_text
  uint32_t stored_options = 0;
  std::string label;
  LiteralChoice literals = LiteralChoice::kAuto;
  unsigned dictionary_bits = 6;
  unsigned threads = 0;  // threads that compress the files, at most kMaxCreateThreads; 0 for one
                         // per online processor
  ImplodeEffort effort = ImplodeEffort::kDefault;
  PathFilter filter;          // --exclude and --include
  bool follow_links = false;  // store what symbolic links point to, not the links
  bool force = false;  // replace an OUTPUT that is a regular file but no self-extracting file
  // Stamps: every modification time with one offset from UTC, clamped to a latest moment; when
  // empty, from SOURCE_DATE_EPOCH and the current time zone (stamp_rule_from_environment).
  std::optional<StampRule> stamps;
  std::string setup_command;       // stored in the extension block when not empty
  bool reserve_signature = false;  // the block holds a signature record of zeros to fill in
  // Called between the walk and the reading of the files; for tests. May be empty.
  std::function<void()> after_walk;
  std::optional<std::vector<std::string>> listed;      // --files-from: only these paths
  std::function<void(const std::string&)> warn;        // warnings, as they arise
  std::function<void(const std::string&)> progress;    // one line per stored file; may be empty
  std::function<void(const CreateProgress&)> advance;  // see CreateProgress; may be empty
  // Called once the file is whole and closed, with its temporary path, before before_rename; it
  // may rewrite that file (to sign it). False (with *error set) abandons the job. May be empty;
  // must be for an OUTPUT of "-".
  std::function<bool(const std::string& path, std::string* error)> seal;
  // Called once the file is whole, just before it is renamed into place, with every figure
  // filled in; false (with *error set) abandons the job like any other failure. May be empty.
  std::function<bool(const CreateFigures&, std::string* error)> before_rename;
};

// Writes the self-extracting file under a temporary name in the output's directory and renames it
// into place when it is complete, executable (0755 less the umask, the owner keeping rwx); or,
// for an output of "-", to standard output. OUTPUT is checked first (output_file.h). On any
// failure nothing is left behind (an existing output stays as it was) and *error says why.
[[nodiscard]] bool create_self_extractor(const CreateRequest& request, CreateFigures* figures,
                                         std::string* error);

}  // namespace packer
