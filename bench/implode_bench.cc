// Benchmarks of implode: encoder speed on about 100 MB of this machine's own files, and stream
// sizes on tests/data/dcl against the streams of the independent encoder stored there.
//
// The speed corpus is put together at start-up, the same way on every run of a machine: 50 MB of
// binaries (regular files of /usr/bin, then the shared libraries of /usr/lib/x86_64-linux-gnu,
// each path in sorted order, at most 2 MB from each file) and 50 MB of text (the uncompressed
// files of /usr/share/doc, then the headers of /usr/include, at most 2 MB from each). Symbolic
// links and unreadable files are skipped. The benchmarks report input bytes per second and the
// stream size as a fraction of the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "codec/implode.h"
#include "tests/support/dcl_manifest.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPartBytes = size_t{50} << 20;  // each half of the corpus
constexpr size_t kFileBytes = size_t{2} << 20;   // at most this much from one file

Bytes read_prefix(const fs::path& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes b(limit);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(limit));
  b.resize(f ? limit : static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
  return b;
}

// Regular files under each root, sorted by path, that pass keep().
template <typename Keep>
std::vector<fs::path> files_under(std::initializer_list<const char*> roots, Keep keep) {
  std::vector<fs::path> files;
  for (const char* root : roots) {
    std::vector<fs::path> these;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      if (keep(it->path())) these.push_back(it->path());
    }
    std::sort(these.begin(), these.end());
    files.insert(files.end(), these.begin(), these.end());
  }
  return files;
}

void append_files(Bytes& out, const std::vector<fs::path>& files, size_t limit) {
  for (const fs::path& path : files) {
    if (out.size() >= limit) break;
    const Bytes b = read_prefix(path, std::min(kFileBytes, limit - out.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
}

struct Corpus {
  Bytes mixed;        // the binaries, then the text
  size_t binary = 0;  // bytes of binaries at its start
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus k;
    const auto is_library = [](const fs::path& p) {
      return p.filename().string().find(".so") != std::string::npos;
    };
    append_files(k.mixed, files_under({"/usr/bin"}, [](const fs::path&) { return true; }),
                 kPartBytes);
    append_files(k.mixed, files_under({"/usr/lib/x86_64-linux-gnu"}, is_library), kPartBytes);
    k.binary = k.mixed.size();
    const auto not_compressed = [](const fs::path& p) {
      const std::string e = p.extension().string();
      return e != ".gz" && e != ".xz" && e != ".bz2" && e != ".zst";
    };
    append_files(k.mixed, files_under({"/usr/share/doc", "/usr/include"}, not_compressed),
                 k.binary + kPartBytes);
    return k;
  }();
  return c;
}

// Arguments: literal coding (0 binary, 1 text), effort, which part (0 all, 1 binaries, 2 text).
void BM_Implode(benchmark::State& state) {
  const Corpus& c = corpus();
  std::span<const uint8_t> input(c.mixed);
  if (state.range(2) == 1) input = input.first(c.binary);
  if (state.range(2) == 2) input = input.subspan(c.binary);
  const auto coding = static_cast<LiteralCoding>(state.range(0));
  const auto effort = static_cast<ImplodeEffort>(state.range(1));
  size_t out = 0;
  for (auto _ : state) {
    const Bytes stream = implode(input, coding, 6, effort);
    out = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
  state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(input.size());
}
BENCHMARK(BM_Implode)
    ->ArgNames({"text", "effort", "part"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Args({1, 1, 1})
    ->Args({1, 1, 2})
    ->Args({0, 2, 2})
    ->Args({1, 2, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Sizes on the vectors against the independent encoder; argument: effort. Counters: our bytes
// and theirs per literal coding, and how many streams of ours are larger than theirs.
void BM_ReferenceStreamSizes(benchmark::State& state) {
  const auto effort = static_cast<ImplodeEffort>(state.range(0));
  double ours[2] = {0, 0};
  double theirs[2] = {0, 0};
  double larger = 0;
  for (auto _ : state) {
    ours[0] = ours[1] = theirs[0] = theirs[1] = larger = 0;
    for (const wq_test::DclManifestRow& row : wq_test::read_dcl_manifest()) {
      const std::string& raw = row.raw;
      const unsigned mode = row.literal_mode;
      const unsigned bits = row.dictionary_bits;
      const size_t stream_bytes = row.stream_bytes;
      if (mode > 1) continue;
      const size_t size =
          implode(wq_test::read_dcl_file(raw), static_cast<LiteralCoding>(mode), bits, effort)
              .size();
      ours[mode] += static_cast<double>(size);
      theirs[mode] += static_cast<double>(stream_bytes);
      if (size > stream_bytes) ++larger;
    }
  }
  state.counters["binary_ours"] = ours[0];
  state.counters["binary_theirs"] = theirs[0];
  state.counters["text_ours"] = ours[1];
  state.counters["text_theirs"] = theirs[1];
  state.counters["larger_streams"] = larger;
}
BENCHMARK(BM_ReferenceStreamSizes)->ArgName("effort")->DenseRange(0, 2)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
