// The extract command: the stub's own run over a self-extracting file, optionally into a
// directory that stands for the drive.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace packer {

// Runs the stub's run sequence with words[0], FILE, standing for the running stub and every word
// after it passed on unparsed, so its option words (/Q, -D, ...) reach it as they were typed.
// With into, that directory (made when missing) is drive C: for the run and its root the target.
// A setup command that the file stores is never run (the words get --no-run).
// Returns only when the run cannot start (kFailure, kBadUsage or the platform's status); the run
// itself ends the process with the stub's status.
int run_extract(std::vector<std::string> words, const std::optional<std::string>& into);

}  // namespace packer
