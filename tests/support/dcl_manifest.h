// The compressed streams in tests/data/dcl and the manifest that lists them, read in one place.
//
// Where they come from: the .pk files are streams of the compressed format written by an
// independent implementation of it, and each .raw file holds the bytes that its streams decode
// to. They were copied in as they came, together with MANIFEST.tsv, and are not made by this
// code, so the decoder is tested on streams it did not write and the encoder's output is compared
// with another encoder's. MANIFEST.tsv is tab-separated, one row per stream after a row of column
// names: the stream's file, its raw file, the literal mode (0 plain, 1 coded), the dictionary
// bits (4, 5 or 6), the sizes of the raw and the stream file, and the bytes of the stream up to
// the one that holds the end code's last bit.
#pragma once

#include <cstddef>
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

// Every complete row of the manifest, in its order; none when the manifest cannot be read.
std::vector<DclManifestRow> read_dcl_manifest();

}  // namespace wq_test
