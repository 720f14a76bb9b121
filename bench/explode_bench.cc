// Benchmarks of explode: decoding speed, in bytes of output per second, of the largest streams in
// tests/data/dcl (both literal modes) and of a larger mixed stream made at start-up, all in
// memory through real callbacks: the input callback copies 2,048-byte pieces of the stream, the
// output callback copies each block to a buffer the size of the output.
//
// The mixed stream is about 670 kB of text, binary, random and run data from tests/data/dcl in
// 64 kB pieces, packed in literal mode 0 with a 4,096-byte window by the small greedy encoder
// below (one hash candidate per position), so it does not depend on the archiving tool's encoder.
//
// `explode_bench --decode-once FILE...` decodes each stream once and prints its size, with an
// output callback that only counts: bench/explode-instructions.sh runs it under callgrind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/explode.h"
#include "tests/support/dcl_manifest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream named on the command line (--decode-once), which may lie anywhere.
Bytes read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ---- The callbacks, with the stream and the sink of one decode as their context.

struct BenchRun {
  const Bytes* stream;
  size_t taken;
  uint8_t* sink;
  size_t written;
};

uint16_t bench_read(void* context, uint8_t* buffer, uint16_t* count) {
  BenchRun& run = *static_cast<BenchRun*>(context);
  const size_t n = std::min<size_t>(*count, run.stream->size() - run.taken);
  std::memcpy(buffer, run.stream->data() + run.taken, n);
  run.taken += n;
  return static_cast<uint16_t>(n);
}

uint16_t bench_write(void* context, uint8_t* buffer, uint16_t* count) {
  BenchRun& run = *static_cast<BenchRun*>(context);
  std::memcpy(run.sink + run.written, buffer, *count);
  run.written += *count;
  return *count;
}

uint16_t bench_count(void* context, uint8_t*, uint16_t* count) {
  static_cast<BenchRun*>(context)->written += *count;
  return *count;
}

// Decodes the stream into sink through `write`; *written is the count of bytes written.
ExplodeStatus decode(const Bytes& stream, uint8_t* sink, ExplodeWrite write,
                     size_t* written = nullptr) {
  static uint8_t work[kExplodeWorkAreaSize];
  BenchRun run = {&stream, 0, sink, 0};
  const ExplodeStatus status = explode(bench_read, write, &run, work);
  if (written != nullptr) *written = run.written;
  return status;
}

// ---- A small encoder for the mixed stream (literal mode 0)

constexpr unsigned kDictionaryBits = 6;
constexpr size_t kWindow = 64u << kDictionaryBits;
constexpr uint8_t kLengthCodeBits[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Canonical codes from code lengths.
std::vector<unsigned> canonical(const std::vector<uint8_t>& lengths) {
  std::vector<unsigned> codes(lengths.size());
  unsigned next = 0;
  for (unsigned length = 1; length <= 16; ++length, next <<= 1)
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == length) codes[s] = next++;
  return codes;
}

class StreamWriter {
 public:
  StreamWriter() : bytes_{0, kDictionaryBits} {
    length_bits_.assign(std::begin(kLengthCodeBits), std::end(kLengthCodeBits));
    distance_bits_ = {2, 4, 4, 5, 5, 5, 5};
    distance_bits_.resize(22, 6);
    distance_bits_.resize(48, 7);
    distance_bits_.resize(64, 8);
    length_codes_ = canonical(length_bits_);
    distance_codes_ = canonical(distance_bits_);
  }

  void literal(uint8_t byte) {
    plain(0, 1);
    plain(byte, 8);
  }
  void copy(unsigned length, unsigned distance) {
    plain(1, 1);
    unsigned s = length == 2 ? 1 : length == 3 ? 0 : 15;
    if (length > 3)
      while (kLengthBase[s] > length) --s;
    code(length_codes_[s], length_bits_[s]);
    plain(length - kLengthBase[s], kLengthExtraBits[s]);
    const unsigned low_bits = length == 2 ? 2 : kDictionaryBits;
    const unsigned high = (distance - 1) >> low_bits;
    code(distance_codes_[high], distance_bits_[high]);
    plain((distance - 1) & ((1u << low_bits) - 1), low_bits);
  }
  Bytes finish() {
    plain(1, 1);  // the end code: length symbol 15, all extra bits set
    code(length_codes_[15], length_bits_[15]);
    plain(255, 8);
    return bytes_;
  }

 private:
  void bit(unsigned b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << used_));
    used_ = (used_ + 1) & 7;
  }
  void plain(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  void code(unsigned canonical_code, unsigned n) {  // complemented, top bit first
    for (unsigned i = n; i-- > 0;) bit((~canonical_code >> i) & 1);
  }

  Bytes bytes_;
  unsigned used_ = 0;
  std::vector<uint8_t> length_bits_, distance_bits_;
  std::vector<unsigned> length_codes_, distance_codes_;
};

// Greedy: at each position the last position with the same next three bytes, if it is inside
// the window, gives the copy; otherwise a literal.
Bytes implode_greedy(const Bytes& data) {
  StreamWriter w;
  std::vector<int64_t> last(1u << 14, -1);
  auto hash = [&data](size_t i) {
    return ((data[i] << 6) ^ (data[i + 1] << 3) ^ data[i + 2] ^ (data[i] >> 3)) & 0x3FFFu;
  };
  size_t i = 0;
  while (i < data.size()) {
    unsigned length = 0;
    size_t distance = 0;
    if (i + 3 <= data.size()) {
      const unsigned h = static_cast<unsigned>(hash(i));
      const int64_t candidate = last[h];
      last[h] = static_cast<int64_t>(i);
      if (candidate >= 0 && i - static_cast<size_t>(candidate) <= kWindow) {
        const size_t from = static_cast<size_t>(candidate);
        while (length < 518 && i + length < data.size() && data[from + length] == data[i + length])
          ++length;
        distance = i - from;
      }
    }
    if (length >= 3) {
      w.copy(length, static_cast<unsigned>(distance));
      i += length;
    } else {
      w.literal(data[i]);
      ++i;
    }
  }
  return w.finish();
}

Bytes mixed_data() {
  const char* parts[] = {"text-300000.raw", "binary-200000.raw", "random-70000.raw",
                         "run-a-100000.raw"};
  std::vector<Bytes> sources;
  for (const char* p : parts) sources.push_back(wq_test::read_dcl_file(p));
  constexpr size_t kPiece = 64 * 1024;
  Bytes data;
  for (size_t at = 0;; at += kPiece) {
    bool any = false;
    for (const Bytes& s : sources) {
      if (at >= s.size()) continue;
      data.insert(data.end(), s.begin() + static_cast<ptrdiff_t>(at),
                  s.begin() + static_cast<ptrdiff_t>(std::min(s.size(), at + kPiece)));
      any = true;
    }
    if (!any) break;
  }
  return data;
}

// ---- The benchmarks

void BM_Explode(benchmark::State& state, const Bytes& stream, const Bytes& expected) {
  Bytes sink(expected.size() + 4096);
  size_t written = 0;
  if (decode(stream, sink.data(), bench_write, &written) != ExplodeStatus::kOk ||
      written != expected.size() ||
      std::memcmp(sink.data(), expected.data(), expected.size()) != 0) {
    state.SkipWithError("the stream does not decode to its data");
    return;
  }
  for (auto _ : state) {
    const ExplodeStatus status = decode(stream, sink.data(), bench_write);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected.size()));
  state.counters["ratio"] =
      static_cast<double>(stream.size()) / static_cast<double>(expected.size());
}

void register_benchmarks() {
  struct Vector {
    const char* stream;
    const char* raw;
  };
  const Vector vectors[] = {
      {"binary-200000.binary.large.pk", "binary-200000.raw"},
      {"binary-200000.ascii.large.pk", "binary-200000.raw"},
      {"text-300000.binary.large.pk", "text-300000.raw"},
      {"text-300000.ascii.large.pk", "text-300000.raw"},
      {"random-70000.binary.large.pk", "random-70000.raw"},
      {"random-70000.ascii.large.pk", "random-70000.raw"},
  };
  // The data lives as long as the program: the benchmarks hold references to it.
  static std::vector<std::pair<Bytes, Bytes>> inputs;
  inputs.reserve(std::size(vectors) + 1);
  for (const Vector& v : vectors)
    inputs.emplace_back(wq_test::read_dcl_file(v.stream), wq_test::read_dcl_file(v.raw));
  Bytes mixed = mixed_data();
  inputs.emplace_back(implode_greedy(mixed), mixed);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = i < std::size(vectors) ? vectors[i].stream : "mixed.binary.large";
    benchmark::RegisterBenchmark(("BM_Explode/" + name).c_str(), BM_Explode, inputs[i].first,
                                 inputs[i].second);
  }
}

int decode_once(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const Bytes stream = read_file(argv[i]);
    size_t written = 0;
    const ExplodeStatus status = decode(stream, nullptr, bench_count, &written);
    std::printf("%s\t%d\t%zu\n", argv[i], static_cast<int>(status), written);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--decode-once") == 0) return decode_once(argc, argv);
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
