// The list and test commands: an archive's trailer and entries as text, and every entry decoded.
//
// Format notes:
// - A name with a ".." component (split at '\' and '/') is one the stub refuses to write.
// - Testing counts as damage a stream that ends before its packed data with nonzero bytes left
//   over, and notes zero bytes after the end code, which the stub passes over.
// - Only a file with the wq4zip marker carries a CRC-32 and permission bits per entry
//   (archive/wq4zip_fields.h): list shows them and test checks every CRC. For any other file a
//   stream that decodes cleanly to a wrong result cannot be told from a good one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packer/byte_source.h"

namespace packer {

// The "list" and "test" commands: text for standard output and standard error, and the exit
// status (0, or 1 when the archive cannot be walked or, for test, an entry is damaged).
struct CommandOutput {
  std::string out;
  std::string err;
};
// What list shows: by default one line per entry with the unpacked size (every entry is decoded
// to find it), the packed size, the space saved, the date and the path below the base with '/'
// (for a file with the wq4zip marker also the mode and the CRC-32), and a line of totals; long
// adds the stored name's base part before the path, with '/'; json gives one JSON document
// instead. Names show every byte
// that could steer the terminal as '?', as the stub shows them (see masked()).
struct ListSettings {
  bool long_names = false;
  bool json = false;
};
int list_archive_with(const ByteSource& source, CommandOutput* output,
                      const ListSettings& settings);
int list_archive(const ByteSource& source, CommandOutput* output);
int test_archive(const ByteSource& source, CommandOutput* output);

// The command named `command` (list or test) over its operands, which must be exactly one FILE:
// the file opened, inspected, its text written out. The exit status, or kBadUsage.
using Inspection = std::function<int(const ByteSource&, CommandOutput*)>;
int run_inspect(const std::string& command, const std::vector<std::string>& files,
                const Inspection& inspect);

}  // namespace packer
