// Cost of the averaging engine on a capacity-size problem: 5000 grid points,
// 150 correlated sources, 50 data sets of 100-600 points and 5-40 sources
// each, the store filled synthetically (reading is measured separately).
//
//   bench_engine_averaging [repetitions]
//
// Prints, per phase, the fastest and the median wall time over the
// repetitions (default 5), and the peak resident memory before and after
// the engine ran. Run it from a directory that has (or may get) output/.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/couplings.hpp"
#include "engine/diagonalise.hpp"
#include "engine/fillarrays.hpp"
#include "engine/fitf2.hpp"
#include "engine/linear_algebra.hpp"
#include "engine/toblockdiag.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace {

using namespace corvane;

constexpr int kPoints = 5000;
constexpr int kSources = 150;
constexpr int kDataSets = 50;

// Discards everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::vector<int> randomSubset(std::mt19937& rng, int population, int size) {
  std::vector<int> all(static_cast<std::size_t>(population));
  std::iota(all.begin(), all.end(), 1);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(static_cast<std::size_t>(size));
  std::sort(all.begin(), all.end());
  return all;
}

// The problem: every data set measures its points with all of its sources;
// grid points that no data set drew go to the smallest data set.
void fillStore(Store& store) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  store.cf2i.NF2 = kPoints;
  store.cf2i.NSYSTOT = kSources;
  store.cf2i.NDATASET = kDataSets;
  std::vector<std::vector<int>> points(kDataSets + 1), sources(kDataSets + 1);
  std::vector<int> measured(kPoints + 1, 0);
  for (int ds = 1; ds <= kDataSets; ++ds) {
    points[ds] = randomSubset(rng, kPoints, 100 + static_cast<int>(uniform(rng) * 501));
    sources[ds] = randomSubset(rng, kSources, 5 + static_cast<int>(uniform(rng) * 36));
    for (int pt : points[ds]) ++measured[pt];
  }
  for (int pt = 1; pt <= kPoints; ++pt) {
    if (measured[pt] > 0) continue;
    auto smallest = std::min_element(points.begin() + 1, points.end(),
                                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    smallest->push_back(pt);
  }
  for (int ds = 1; ds <= kDataSets; ++ds) {
    for (int pt : points[ds]) {
      const double value = 1 + 0.3 * uniform(rng);
      const double sigma = value * (0.01 + 0.04 * uniform(rng));
      store.cf2.F2EXP(pt, ds) = static_cast<float>(value);
      store.cf2.TOTUCEXP(pt, ds) = static_cast<float>(sigma);
      store.cf2.STAEXP(pt, ds) = static_cast<float>(0.7 * sigma);
      for (int j : sources[ds]) store.cf2.SYSEXP(j, pt, ds) = static_cast<float>(value * 0.02 * normal(rng));
      ++store.cf2.NMEASF2(pt);
    }
  }
}

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void report(const char* phase, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-44s min %8.2f ms   median %8.2f ms\n", phase, 1e3 * times.front(),
              1e3 * times[times.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::filesystem::create_directories("output");
  useOneLibraryThread();
  NullBuffer nullBuffer;
  std::ostream sink(&nullBuffer);
  Printer out(sink);

  auto store = std::make_unique<Store>();
  fillStore(*store);
  int measurements = 0;
  for (int pt = 1; pt <= kPoints; ++pt) measurements += store->cf2.NMEASF2(pt);
  std::printf("problem: NF2 %d, NSYSTOT %d, NDATASET %d, %d measurements\n", kPoints, kSources,
              kDataSets, measurements);
  const long storeRss = peakRssMiB();

  auto eq = std::make_unique<NormalEquations>();
  auto work = std::make_unique<SolutionArrays>();
  std::vector<double> assembly, solution, diagonalisation, pass;
  for (int r = 0; r < repetitions; ++r) {
    assembly.push_back(seconds([&] {
      fillarrays(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
    }));
    store->cstat.NSTATADJ = 1;  // not the reporting pass: elimination, solve, back-substitution
    solution.push_back(seconds([&] {
      toblockdiag(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst,
                  eq->dflst, *work);
    }));
    store->cstat.NSTATADJ = 0;
    // The row-side couplings: corr itself without FL or xF3 blocks.
    const Mat rows = store->cf2i.IAVMETH == 0 ? eq->corr.view() : work->corrt.view();
    diagonalisation.push_back(seconds([&] {
      diagonaliseSources(*store, out, eq->box, *work, CouplingLists(rows, store->cf2i.NSYSTOT, store->cf2i.NPAR));
    }));
    pass.push_back(seconds([&] { fitf2(*store, out); }));
  }
  report("assembly (fillarrays)", assembly);
  report("solution (elimination, solve, back-subst.)", solution);
  report("diagonalisation (eigen, rotation)", diagonalisation);
  report("whole stage, one reporting pass (fitf2)", pass);
  std::printf("peak RSS: %ld MiB with the store filled, %ld MiB after the engine\n", storeRss,
              peakRssMiB());
  return 0;
}
