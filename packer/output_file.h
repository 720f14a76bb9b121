// Where create writes its file: OUTPUT checked before the job starts, the file made under a
// temporary name beside it and renamed into place when whole, or standard output.
//
// Notes:
// - OUTPUT is a regular file or nothing. A symbolic link, a directory, a device, a FIFO or a
//   socket there is refused: the rename would replace the link or the node itself, not what it
//   names, and a device or FIFO was never meant to become a file.
// - An existing regular file is replaced when it is a self-extracting file (its trailer names an
//   archive header), when it is empty (a name made by mktemp for the job), or when the user
//   forces it; any other file is the user's data and stays.
// - The temporary file is removed when the job fails, and also when SIGINT, SIGTERM or SIGHUP
//   ends the process while it exists (unless that signal was ignored when the job began); the
//   signal then ends the process as it would have.
#pragma once

#include <sys/types.h>

#include <string>

namespace packer {

// What create does with OUTPUT.
enum class OutputKind : uint8_t {
  kStandardOutput,  // "-": the file goes to standard output, which is not a terminal
  kNew,             // nothing there yet
  kReplace,         // a regular file that may be replaced
};

// Decides what create may do with OUTPUT; false with *error, a whole sentence for the user, when
// it is refused. *identity gets the device and inode of an existing file there (or of standard
// output when that is a regular file), which the job must not store; both 0 when none.
[[nodiscard]] bool check_output(const std::string& output, bool force, OutputKind* kind,
                                std::pair<uint64_t, uint64_t>* identity, std::string* error);

// The file being written, until it is committed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes and removes the temporary file unless it was committed.
  ~OutputFile();

  // Creates the temporary file in OUTPUT's directory, or takes standard output.
  [[nodiscard]] bool open(const std::string& output, OutputKind kind, std::string* error);
  int fd() const { return fd_; }
  // The temporary file's path, for messages; "standard output" for "-".
  const std::string& path() const { return path_; }
  // Gives the temporary file its mode, writes it to the disk and closes it (nothing for standard
  // output); then ready() holds and commit() may follow.
  [[nodiscard]] bool finish(mode_t mode, std::string* error);
  // Renames the finished file to OUTPUT (nothing for standard output).
  [[nodiscard]] bool commit(std::string* error);

 private:
  std::string output_;
  std::string path_;
  int fd_ = -1;
  bool temporary_ = false;  // a temporary file exists at path_
};

}  // namespace packer
