#include "tests/support/dcl_manifest.h"

#include <fstream>
#include <sstream>

namespace wq_test {

std::string dcl_path(const std::string& file) { return std::string(WQ_TEST_DATA) + "/dcl/" + file; }

std::vector<DclManifestRow> read_dcl_manifest() {
  std::ifstream in(dcl_path("MANIFEST.tsv"));
  std::vector<DclManifestRow> rows;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DclManifestRow row;
    if (fields >> row.stream >> row.raw >> row.literal_mode >> row.dictionary_bits >>
        row.raw_bytes >> row.stream_bytes >> row.used_bytes) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace wq_test
