// Benchmarks of explode, and of today's decoder beside it (bench/explode_baseline.cc, the decoder
// before its latest changes): decoding speed, in bytes of output per second, of the six streams
// of the speed goals (text and binary data from tests/data/dcl in both literal modes, a real
// program and a real C header packed at start-up as the archiving tool packs them), of random
// data and of a larger mixed stream made at start-up, all in memory through real callbacks: the
// input callback copies 2,048-byte pieces of the stream, the output callback copies each block to
// a buffer the size of the output.
//
// The mixed stream is about 670 kB of text, binary, random and run data from tests/data/dcl in
// 64 kB pieces, packed in literal mode 0 with a 4,096-byte window by the small greedy encoder
// below (one hash candidate per position), so it does not depend on the archiving tool's encoder.
//
// `explode_bench --decode-once [--today] FILE...` decodes each stream once and prints its size,
// with an output callback that only counts: bench/explode-instructions.sh runs it under
// callgrind, after `--write-streams DIR` has written the program's and the header's streams.
// `explode_bench --speed-goals` prints both decoders' MB/s on the six streams, in alternating
// rounds, and the goal lines (bench/explode-speed.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/explode_baseline.h"
#include "codec/explode.h"
#include "codec/implode.h"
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

// The two decoders measured: the codec's, and today's kept in explode_baseline.cc.
enum class Which { kNew, kToday };

// Decodes the stream into sink through `write`; *written is the count of bytes written.
ExplodeStatus decode(const Bytes& stream, uint8_t* sink, ExplodeWrite write,
                     size_t* written = nullptr, Which which = Which::kNew) {
  static uint8_t work[std::max(kExplodeWorkAreaSize, baseline::kBaselineWorkAreaSize)];
  BenchRun run = {&stream, 0, sink, 0};
  const ExplodeStatus status = which == Which::kNew
                                   ? explode(bench_read, write, &run, work)
                                   : baseline::explode(bench_read, write, &run, work);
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

// ---- The streams

struct Stream {
  std::string name;
  Bytes packed;
  Bytes raw;
};

// A file of the system as the archiving tool packs it (the smaller literal mode, a 4,096-byte
// window): the first of the paths that can be read, or nothing.
bool system_stream(const char* label, std::initializer_list<const char*> paths, Stream* out) {
  for (const char* path : paths) {
    Bytes raw = read_file(path);
    if (raw.empty()) continue;
    Bytes packed = implode_smaller(raw, 6);
    out->name = std::string(label) + (packed[0] == 1 ? ".ascii" : ".binary");
    out->packed = std::move(packed);
    out->raw = std::move(raw);
    return true;
  }
  return false;
}

// The six streams of the decoder's speed goals: text and binary data in each literal mode, a
// real program and a real C header (WQ_BENCH_PROGRAM and WQ_BENCH_HEADER name others).
const std::vector<Stream>& goal_streams() {
  static const std::vector<Stream> streams = [] {
    std::vector<Stream> s;
    for (const char* name : {"text-300000.ascii.large", "text-300000.binary.large",
                             "binary-200000.ascii.large", "binary-200000.binary.large"}) {
      const std::string n = name;
      s.push_back({n, wq_test::read_dcl_file(n + ".pk"),
                   wq_test::read_dcl_file(n.substr(0, n.find('.')) + ".raw")});
    }
    Stream program;
    const char* program_path = std::getenv("WQ_BENCH_PROGRAM");
    if (system_stream("program", {program_path ? program_path : "/usr/bin/perl"}, &program))
      s.push_back(std::move(program));
    Stream header;
    const char* header_path = std::getenv("WQ_BENCH_HEADER");
    if (header_path
            ? system_stream("header", {header_path}, &header)
            : system_stream("header", {"/usr/include/sqlite3.h", "/usr/include/elf.h"}, &header))
      s.push_back(std::move(header));
    return s;
  }();
  return streams;
}

// ---- The benchmarks

void BM_Explode(benchmark::State& state, const Bytes& stream, const Bytes& expected, Which which) {
  Bytes sink(expected.size() + 4096);
  size_t written = 0;
  if (decode(stream, sink.data(), bench_write, &written, which) != ExplodeStatus::kOk ||
      written != expected.size() ||
      std::memcmp(sink.data(), expected.data(), expected.size()) != 0) {
    state.SkipWithError("the stream does not decode to its data");
    return;
  }
  for (auto _ : state) {
    const ExplodeStatus status = decode(stream, sink.data(), bench_write, nullptr, which);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected.size()));
  state.counters["ratio"] =
      static_cast<double>(stream.size()) / static_cast<double>(expected.size());
}

void register_benchmarks() {
  // The data lives as long as the program: the benchmarks hold references to it.
  static std::vector<Stream> others;
  for (const char* name : {"random-70000.binary.large", "random-70000.ascii.large"}) {
    others.push_back({name, wq_test::read_dcl_file(std::string(name) + ".pk"),
                      wq_test::read_dcl_file("random-70000.raw")});
  }
  Bytes mixed = mixed_data();
  others.push_back({"mixed.binary.large", implode_greedy(mixed), mixed});
  for (const Stream& s : goal_streams()) {
    for (Which which : {Which::kToday, Which::kNew}) {
      const char* who = which == Which::kNew ? "new" : "today";
      benchmark::RegisterBenchmark(("BM_Explode/" + s.name + "/" + who).c_str(), BM_Explode,
                                   s.packed, s.raw, which);
    }
  }
  for (const Stream& s : others) {
    benchmark::RegisterBenchmark(("BM_Explode/" + s.name + "/new").c_str(), BM_Explode, s.packed,
                                 s.raw, Which::kNew);
  }
}

// MB/s (10^6 bytes) of output of one round of at least 0.1 s; 0 when the stream fails.
double round_speed(const Stream& s, Which which, Bytes& sink) {
  size_t decodes = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    if (decode(s.packed, sink.data(), bench_write, nullptr, which) != ExplodeStatus::kOk) return 0;
    ++decodes;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.1);
  return static_cast<double>(decodes * s.raw.size()) / seconds / 1e6;
}

// The medians of nine rounds of each decoder, taken in turn so that both see the same machine.
void speeds(const Stream& s, double* today, double* now) {
  Bytes sink(s.raw.size() + 4096);
  std::vector<double> a, b;
  for (int round = 0; round < 9; ++round) {
    a.push_back(round_speed(s, Which::kToday, sink));
    b.push_back(round_speed(s, Which::kNew, sink));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  *today = a[a.size() / 2];
  *now = b[b.size() / 2];
}

// The speed goal: each stream at least twice today's MB/s. Prints a table and adds the goal lines
// to the file named by WQ_BENCH_GOALS (see bench/lib.bash) when it is set.
int speed_goals() {
  const char* goals_path = std::getenv("WQ_BENCH_GOALS");
  FILE* goals = goals_path != nullptr ? std::fopen(goals_path, "a") : nullptr;
  std::printf("%-28s %9s %12s %12s %7s\n", "stream", "bytes", "today MB/s", "new MB/s", "ratio");
  for (const Stream& s : goal_streams()) {
    double today = 0;
    double now = 0;
    speeds(s, &today, &now);
    const double ratio = today > 0 ? now / today : 0;
    std::printf("%-28s %9zu %12.0f %12.0f %6.2fx\n", s.name.c_str(), s.raw.size(), today, now,
                ratio);
    const char* verdict = ratio >= 2 ? "met" : "not met";
    std::printf(
        "goal: decoder speed, %s: %.0f MB/s against today's %.0f (%.2fx) (target: at "
        "least 2x today's): %s\n",
        s.name.c_str(), now, today, ratio, verdict);
    if (goals != nullptr) {
      std::fprintf(goals,
                   "decoder speed, %s\t%.0f MB/s, today %.0f (%.2fx)\tat least 2x today's\t%s\n",
                   s.name.c_str(), now, today, ratio, verdict);
    }
  }
  if (goals != nullptr) std::fclose(goals);
  return 0;
}

// --decode-once [--today] FILE...: each stream once, through an output callback that counts.
int decode_once(int argc, char** argv) {
  int first = 2;
  Which which = Which::kNew;
  if (argc > 2 && std::strcmp(argv[2], "--today") == 0) {
    which = Which::kToday;
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const Bytes stream = read_file(argv[i]);
    size_t written = 0;
    const ExplodeStatus status = decode(stream, nullptr, bench_count, &written, which);
    std::printf("%s\t%d\t%zu\n", argv[i], static_cast<int>(status), written);
  }
  return 0;
}

// --write-streams DIR: the packed program and header streams as files, for the instruction counts.
int write_streams(const char* dir) {
  for (const Stream& s : goal_streams()) {
    if (s.name.rfind("program", 0) != 0 && s.name.rfind("header", 0) != 0) continue;
    std::ofstream out(std::string(dir) + "/" + s.name + ".pk", std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.packed.data()),
              static_cast<std::streamsize>(s.packed.size()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--decode-once") == 0) return decode_once(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--speed-goals") == 0) return speed_goals();
  if (argc > 2 && std::strcmp(argv[1], "--write-streams") == 0) return write_streams(argv[2]);
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
