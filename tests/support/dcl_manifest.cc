/*
 * Supplies test data by file name and keeps each file's bytes in a cache for later calls.
 * read_dcl_file first looks the name up in DERIVED.tsv: an unlisted name is read straight from
 * disk, while a listed one is rebuilt by explode from a manifest stream and compared with the
 * listed size and CRC-32. During that decode both callbacks work on one StreamDecode, which holds
 * the input position and the output buffer. Failures to read a data file, decode it or match it go
 * to fail, which aborts, so callers get no error value to check.
 */
#include "tests/support/dcl_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "archive/wq4zip_fields.h"
#include "codec/explode.h"

namespace wq_test {

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "tests/data/dcl/%s: %s\n", file.c_str(), what.c_str());
  std::abort();
}

Bytes read_whole(const std::string& file) {
  std::ifstream in(dcl_path(file), std::ios::binary);
  if (!in) fail(file, "cannot be read");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A raw file that is not stored: its size and CRC-32 from DERIVED.tsv.
struct Derived {
  bool listed = false;
  size_t bytes = 0;
  uint32_t crc = 0;
};

Derived derived(const std::string& file) {
  std::ifstream in(dcl_path("DERIVED.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    Derived d;
    // The size is read in decimal before std::hex switches the stream, so the fields "100 ff" give
    // 100 bytes and a CRC of 255. A line with a missing or malformed field fails the extraction
    // and is passed over.
    if (fields >> name >> d.bytes >> std::hex >> d.crc && name == file) {
      d.listed = true;
      return d;
    }
  }
  return {};
}

// One decode: the stream, how much of it was handed out, and the output.
struct StreamDecode {
  const Bytes* stream;
  size_t taken;
  Bytes* output;
};

uint16_t stream_read(void* context, uint8_t* buffer, uint16_t* count) {
  StreamDecode& d = *static_cast<StreamDecode*>(context);
  // With 10 bytes left and a request for 4096, n is 10; at the end of the stream it is 0. The
  // bound by *count also makes the cast of n back to 16 bits lossless.
  const size_t n = std::min<size_t>(*count, d.stream->size() - d.taken);
  std::memcpy(buffer, d.stream->data() + d.taken, n);
  d.taken += n;
  return static_cast<uint16_t>(n);
}

uint16_t output_write(void* context, uint8_t* buffer, uint16_t* count) {
  Bytes& output = *static_cast<StreamDecode*>(context)->output;
  output.insert(output.end(), buffer, buffer + *count);
  return *count;
}

Bytes decode_derived(const std::string& file, const Derived& d) {
  std::string stream_file;
  for (const DclManifestRow& row : read_dcl_manifest()) {
    // Several streams may decode to the same raw file; the first row wins, so the manifest's order
    // picks the stream.
    if (row.raw == file) {
      stream_file = row.stream;
      break;
    }
  }
  if (stream_file.empty()) fail(file, "no stream of MANIFEST.tsv decodes to it");
  const Bytes stream = read_whole(stream_file);
  Bytes output;
  std::vector<uint8_t> work(kExplodeWorkAreaSize);
  StreamDecode decode = {&stream, 0, &output};
  const ExplodeStatus status = explode(stream_read, output_write, &decode, work.data());
  if (status != ExplodeStatus::kOk) {
    fail(file, "decoding " + stream_file + " failed with status " +
                   std::to_string(static_cast<int>(status)));
  }
  const uint32_t crc = crc32_update(kCrc32Start, output.data(), output.size());
  if (output.size() != d.bytes || crc != d.crc) {
    char got[64];
    char want[64];
    std::snprintf(got, sizeof got, "%zu bytes, CRC-32 %08x", output.size(), crc);
    std::snprintf(want, sizeof want, "%zu bytes, CRC-32 %08x", d.bytes, d.crc);
    fail(file, "decoding " + stream_file + " gave " + got + ", DERIVED.tsv lists " + want);
  }
  return output;
}

}  // namespace

std::string dcl_path(const std::string& file) { return std::string(WQ_TEST_DATA) + "/dcl/" + file; }

const std::vector<uint8_t>& read_dcl_file(const std::string& file) {
  static std::mutex lock;
  static std::map<std::string, Bytes> cache;  // node-based: references stay valid
  // Held during the read or decode too, so two threads asking for one name do the work once.
  // std::mutex is not recursive, so nothing called below may come back here; decode_derived
  // therefore uses read_whole for its stream.
  const std::lock_guard<std::mutex> hold(lock);
  const auto found = cache.find(file);
  if (found != cache.end()) return found->second;
  const Derived d = derived(file);
  return cache.emplace(file, d.listed ? decode_derived(file, d) : read_whole(file)).first->second;
}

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
