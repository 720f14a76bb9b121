// The compressed streams in tests/data/dcl and the manifest that lists them, read in one place.
//
// Where they come from: the .pk files are streams of the compressed format written by an
// independent implementation of it, and each .raw file holds the bytes that its streams decode
// to. They were copied in as they came, together with MANIFEST.tsv, and are not made by this
// code, so the decoder is tested on streams it did not write and the encoder's output is compared
// with another encoder's. Two raw files are not stored: text-60000.raw and text-300000.raw were
// license text of another project, so each is what its streams decode to, checked against the
// size and CRC-32 in DERIVED.tsv (tab-separated: raw file, size, CRC-32 in hex). MANIFEST.tsv is tab-separated, one row per stream after a row of column
// names: the stream's file, its raw file, the literal mode (0 plain, 1 coded), the dictionary
// bits (4, 5 or 6), the sizes of the raw and the stream file, and the bytes of the stream up to
// the one that holds the end code's last bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wq_test {

// One row of MANIFEST.tsv.
struct DclManifestRow {
  std::string stream;        // the .pk file, e.g. "aiai.binary.large.pk"
  std::string raw;           // the .raw file it decodes to
  unsigned literal_mode;     // 0 plain literals, 1 coded literals
  unsigned dictionary_bits;  // 4, 5 or 6
  size_t raw_bytes;          // size of the .raw file
  size_t stream_bytes;       // size of the .pk file
  size_t used_bytes;         // bytes up to the one holding the end code's last bit
};

// The host path of a file of tests/data/dcl.
std::string dcl_path(const std::string& file);

// The bytes of a file of tests/data/dcl, read once per name. A raw file listed in DERIVED.tsv is
// decoded from the first stream of the manifest that names it and checked against the size and
// CRC-32 listed there. A file that cannot be read or a decode that does not match ends the
// process with a message that names the file.
const std::vector<uint8_t>& read_dcl_file(const std::string& file);

// Every complete row of the manifest, in its order; none when the manifest cannot be read.
std::vector<DclManifestRow> read_dcl_manifest();

}  // namespace wq_test
