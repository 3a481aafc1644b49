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

#include "input/free_format.hpp"
#include "input/readf2.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr int kFiles = 50;
constexpr int kRows = 5000;
constexpr int kColumns = 150;
constexpr int kQ2Lines = 50;
constexpr int kXNodes = 100;  // kQ2Lines * kXNodes = kRows grid nodes

fs::path dataDirectory = [] {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr ? tmp : "/tmp") / "corvane_bench_input";
}();

float q2Node(int j) { return 2.0f * static_cast<float>(j); }
float xNode(int i) { return 1e-4f * static_cast<float>(i); }

std::string fileName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "set_%02d.dat", k);
  return name;
}

// Every tenth column is uncorrelated; the others are source i.
int sourceOfColumn(int i) { return i % 10 == 0 ? 0 : i; }

void writeGrid(const fs::path& path) {
  std::ofstream out(path);
  out << ' ' << kQ2Lines << ' ' << kXNodes << '\n';
  for (int j = 1; j <= kQ2Lines; ++j) {
    out << ' ' << q2Node(j);
    for (int i = 1; i <= kXNodes; ++i) out << ' ' << xNode(i);
    out << '\n';
  }
}

// One row per node, placed a little off the node.
void writeMeasurementFile(const fs::path& path, std::mt19937& random) {
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  std::uniform_real_distribution<float> error(-0.02f, 0.02f);
  std::ofstream out(path);
  out << "&FHEAD NF2FILE=" << kRows << ", NSFILE=" << kColumns << ", REACTION=615,\n SYSTYPE=";
  for (int i = 1; i <= kColumns; ++i) out << sourceOfColumn(i) << (i < kColumns ? "," : "\n");
  out << "&END\n";
  std::string line;
  char field[128];
  for (int j = 1; j <= kQ2Lines; ++j) {
    for (int i = 1; i <= kXNodes; ++i) {
      line.clear();
      std::snprintf(field, sizeof field, "%9.4f %11.4e %8.5f %8.5f", q2Node(j) * (1 + 0.1f * jitter(random)),
                    xNode(i) * (1 + 0.1f * jitter(random)), 1.0f + jitter(random), 0.01f + 0.1f * std::abs(error(random)));
      line += field;
      for (int c = 1; c <= kColumns; ++c) {
        std::snprintf(field, sizeof field, " %9.6f", error(random));
        line += field;
      }
      line += '\n';
      out << line;
    }
  }
}

std::string steeringText() {
  std::string text = "&INPUT NF2FILES=" + std::to_string(kFiles) + ", F2FILES=";
  for (int k = 1; k <= kFiles; ++k) text += "'" + fileName(k) + "' ";
  text += ", Q2XGRID='grid.dat', COMEXP=100000., NREACT=1, RLIST=615 &END\n";
  text += "&SYST NSYSTOT=" + std::to_string(kColumns) + " &END\n";
  return text;
}

// Generates the files unless an earlier run left them; returns their total size in bytes.
std::int64_t prepareData() {
  const fs::path stamp = dataDirectory / "complete";
  if (!fs::exists(stamp)) {
    fs::create_directories(dataDirectory);
    writeGrid(dataDirectory / "grid.dat");
    std::mt19937 random(20090910);
    for (int k = 1; k <= kFiles; ++k) writeMeasurementFile(dataDirectory / fileName(k), random);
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
