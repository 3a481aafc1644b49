// Reading rate of the input stage: 50 generated measurement files of 5000
// rows with 150 systematic columns each, read by readf2 into a fresh store,
// against the rate at which the rows alone can be scanned.
//
//   bench_input_reading [--data=DIR] [benchmark options]
//
// The files are generated once into DIR (default: $TMPDIR or /tmp, below
// corvane_bench_input) and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/capacity_files.hpp"
#include "input/free_format.hpp"
#include "input/readf2.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::bench;

fs::path dataDirectory = [] {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr ? tmp : "/tmp") / "corvane_bench_input";
}();

// Generates the files unless an earlier run left them; returns their total size in bytes.
std::int64_t prepareData() {
  const fs::path stamp = dataDirectory / "complete";
  if (!fs::exists(stamp)) {
    writeCapacityFiles(dataDirectory);
    std::ofstream(stamp) << "generated\n";
  }
  std::int64_t bytes = 0;
  for (int k = 1; k <= kFiles; ++k) bytes += static_cast<std::int64_t>(fs::file_size(dataDirectory / fileName(k)));
  return bytes;
}

// Bytes of input per second, as "MB/s" in units of 10^6 bytes.
void reportRate(benchmark::State& state, std::int64_t bytesPerIteration) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
  state.counters["MB/s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bytesPerIteration) / 1e6;
}

// The whole input stage: steering, grid, 50 files, placement into a fresh store.
void BM_ReadAllFiles(benchmark::State& state) {
  const std::int64_t bytes = prepareData();
  const std::string steering = steeringText();
  const fs::path previous = fs::current_path();
  fs::current_path(dataDirectory);
  std::ostringstream discarded;
  for (auto _ : state) {
    auto store = std::make_unique<Store>();
    std::istringstream in(steering);
    discarded.str("");
    Printer out(discarded);
    readf2(*store, in, out);
    if (store->cf2i.NF2 != kRows) state.SkipWithError("unexpected number of grid points");
    benchmark::DoNotOptimize(store->cf2.F2EXP.data());
    state.PauseTiming();
    store.reset();  // returning the store's pages is not part of reading
    state.ResumeTiming();
  }
  fs::current_path(previous);
  reportRate(state, bytes);
}
BENCHMARK(BM_ReadAllFiles)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// Scanning the numbers of the table rows of one file held in memory: the
// ceiling that parsing sets for the reading rate.
void BM_ScanRows(benchmark::State& state) {
  prepareData();
  std::ifstream in(dataDirectory / fileName(1));
  std::vector<std::string> rows;
  std::string line;
  std::int64_t bytes = 0;
  while (std::getline(in, line)) {
    const bool header = line.find_first_of("&=") != std::string::npos;
    if (header) continue;
    bytes += static_cast<std::int64_t>(line.size() + 1);
    rows.push_back(line);
  }
  std::vector<float> fields(4 + kColumns);
  for (auto _ : state) {
    for (const std::string& row : rows) {
      const ScanResult result = scanNumbers(row, std::span<float>(fields));
      benchmark::DoNotOptimize(result);
      benchmark::DoNotOptimize(fields.data());
    }
  }
  reportRate(state, bytes);
}
BENCHMARK(BM_ScanRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.rfind("--data=", 0) == 0) dataDirectory = arg.substr(7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
