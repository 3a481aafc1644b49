// Cost of one charm structure-function call (up to 10 017 integrand
// evaluations) on a grid of production size: an lhagrid1 file with 100 x knots
// and 60 Q knots, and twelve remainder tables, both synthetic and written to a
// temporary directory. Prints calls per second and integrand evaluations per
// second (see docs/performance-heavyquark.md).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "heavyquark/charm.hpp"
#include "heavyquark/daind.hpp"
#include "heavyquark/f2char.hpp"

namespace {

namespace fs = std::filesystem;

// Knots and densities are smooth closed forms, so the grid needs no outside data: a header, the x
// knots, the Q knots, the parton ids, then 100 x 60 = 6000 rows of seven values.
void writePdf(const fs::path& path) {
  std::ofstream out(path);
  out.precision(10);
  out << "PdfType: central\nFormat: lhagrid1\n---\n";
  const int nx = 100, nq = 60;
  // Evenly spaced in log x: i = 0 gives 1e-5 and i = 99 gives exactly 1.
  for (int i = 0; i < nx; ++i) out << std::exp(std::log(1e-5) * (1.0 - i / (nx - 1.0))) << (i + 1 < nx ? " " : "\n");
  // The even spacing is in log Q², from 1.25 to 1e7, but the root is written, so the knots run
  // from about 1.12 to 3162.
  for (int j = 0; j < nq; ++j)
    out << std::sqrt(std::exp(std::log(1.25) + (std::log(1e7) - std::log(1.25)) * j / (nq - 1.0)))
        << (j + 1 < nq ? " " : "\n");
  // The seven columns written per row below must keep this order; 21 is the gluon.
  out << "-3 -2 -1 1 2 3 21\n";
  // Q varies fastest within each x. At the last knot 1 - x is 0, so all seven values vanish there.
  for (int i = 0; i < nx; ++i) {
    const double x = std::exp(std::log(1e-5) * (1.0 - i / (nx - 1.0)));
    for (int j = 0; j < nq; ++j) {
      const double l = 1.0 + 0.05 * j;
      const double sea = 0.2 * std::pow(x, -0.2) * std::pow(1 - x, 7) * l;
      const double valence = 2.0 * std::pow(x, 0.7) * std::pow(1 - x, 3) / l;
      const double gluon = 3.0 * std::pow(x, -0.1 * l) * std::pow(1 - x, 5);
      out << 0.4 * sea << ' ' << sea << ' ' << sea << ' ' << sea + valence / 2 << ' ' << sea + valence << ' '
          << 0.4 * sea << ' ' << gluon << '\n';
    }
  }
  out << "---\n";
}

// The factor k + 1 gives each table its own amplitude, 0.001 for the first and 0.002 for the
// second; the eta index runs fastest.
void writeTables(const fs::path& directory) {
  fs::create_directories(directory);
  for (int k = 0; k < corvane::kRemainderTables; ++k) {
    std::ofstream out(directory / (std::string(corvane::kRemainderNames[k]) + ".dat"));
    for (int j = 0; j < corvane::kXiNodes; ++j)
      for (int i = 0; i < corvane::kEtaNodes; ++i) out << 1e-3 * (k + 1) * std::sin(0.1 * i + 0.2 * j) << ' ';
  }
}

}  // namespace

int main() {
  using namespace corvane;
  const fs::path work = fs::temp_directory_path() / "corvane_bench_heavyquark";
  fs::create_directories(work);
  writePdf(work / "pdf_0000.dat");
  writeTables(work / "tables");
  // Both variables have to be set before the first f2char call, which loads the grids.
  setenv("CORVANE_PDF", (work / "pdf_0000.dat").c_str(), 1);
  setenv("CORVANE_HQ_TABLES", (work / "tables").c_str(), 1);

  // Points of typical charm measurements: Q² 2.5 .. 2000, x 3e-5 .. 0.05.
  const float points[][2] = {{2.5f, 3e-5f}, {7.0f, 1.3e-4f}, {12.0f, 5e-4f}, {30.0f, 2e-3f},
                             {60.0f, 2e-3f}, {120.0f, 5e-3f}, {400.0f, 1e-2f}, {2000.0f, 5e-2f}};
  // Loading here keeps file reading out of the timed loop, and volatile stops the compiler from
  // dropping calls whose results are otherwise unused.
  volatile float sink = f2char(10.0f, 1e-3f, 1e5f);  // loads the grids

  // Evaluations in one round over the points, counted outside the timed loop and used below to
  // turn its time into a rate.
  long evaluations = 0;
  for (const auto& p : points) {
    const double mu = std::sqrt(p[0] + 4 * 1.43 * 1.43);
    // The kernel is built from this shared block, so it must be filled first.
    parf2c() = {p[1], p[0], mu * mu, mu * mu, 1.43 * 1.43, 4.0 / 9.0};
    const HeavyQuarkIntegrand kernel(parf2c(), group(), partonDensities(), remainderGrids());
    int count = 0;
    double error = 0;
    // Lower integration limit: for Q² = 2.5 and x = 3e-5 it is 3e-5 * (1 + 8.1796 / 2.5), about
    // 1.28e-4.
    const double a = p[1] * (1.0 + 4 * 1.43 * 1.43 / p[0]);
    daind(a, 1.0, [&](double t) { return kernel.f2(t); }, 1e-5, 2, 10000, count, error);
    evaluations += count;
    std::printf("Q2 = %7.1f  x = %8.2e  evaluations = %5d\n", p[0], p[1], count);
  }

  const int rounds = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& p : points) sink = sink + f2char(p[0], p[1], 1e5f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 50 rounds of 8 points make 400 calls.
  const double calls = rounds * static_cast<double>(std::size(points));
  std::printf("f2char: %.0f calls/s, %.2f ms per call, %.2e integrand evaluations/s (%ld per round)\n",
              calls / seconds, 1e3 * seconds / calls, rounds * evaluations / seconds, evaluations);

  // The worst case: a call that spends the whole budget.
  int count = 0;
  double error = 0;
  const auto worst = [](double t) { return 1.0 / std::sqrt(t); };
  daind(0.0, 1.0, worst, 1e-14, 2, 10000, count, error);
  // The scale 18.1796 is 10 + 4 * 1.43², the same rule as in the loop above.
  parf2c() = {1e-3, 10.0, 18.1796, 18.1796, 1.43 * 1.43, 4.0 / 9.0};
  const HeavyQuarkIntegrand kernel(parf2c(), group(), partonDensities(), remainderGrids());
  const int n = 1000000;
  const auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  // 0.9 * k is already a double, so the division is not an integer one and t climbs evenly from
  // 0.0014 to just under 0.9014.
  for (int k = 0; k < n; ++k) sum += kernel.f2(1.4e-3 + 0.9 * k / n);
  const double perEvaluation = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
  // The full-call figure is scaled from the mean, without the integrator's own overhead: 500 ns
  // would give about 5.01 ms.
  std::printf("integrand: %.0f ns per evaluation; a full 10017-evaluation call: %.2f ms\n", perEvaluation * 1e9,
              perEvaluation * 10017 * 1e3);
  // Testing the totals keeps both timed loops' results in use; a NaN or non-positive total exits
  // with 1.
  return sum + sink > 0 ? 0 : 1;
}
