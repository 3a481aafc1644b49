// Rate of the swimming step: f2swim on 250 000 generated points of mixed
// reactions, each a few per cent off its node, with the interpolation lines
// formatted into a discarded stream (they are part of the cost of a run).
//
//   bench_theory_swimming [repetitions]
//
// Two runs: the default theory values (signc2, sigcc, fitfract, dsdq2) from
// the shipped tables, and LORVA02 (redx) on synthetic 161 x 161 tables
// written once into $TMPDIR/corvane_bench_theory. Prints, per run and per
// reaction, the fastest and the median time over the repetitions (default 5)
// and the rate in points per second.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/f2swim.hpp"
#include "theory/fractal.hpp"
#include "theory/reduced_tables.hpp"
#include "theory/table_file.hpp"

namespace {

using namespace corvane;

constexpr int kPoints = 250000;
constexpr float kS = 101200.0f;

struct Point {
  int reaction;
  float q2In, xIn, q2Out, xOut, ymaxIn;
};

// Q2 log-uniform in [lo, hi], y in [0.005, 0.9]; the node 0-5 % away in Q2 and x.
Point generate(std::mt19937& rng, int reaction, float lo, float hi) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double q2 = lo * std::pow(hi / lo, u(rng));
  const double y = 0.005 + 0.895 * u(rng);
  const double x = std::min(0.9, q2 / (kS * y));
  const auto off = [&] { return 1.0 + 0.05 * (2.0 * u(rng) - 1.0); };
  Point p{reaction, static_cast<float>(q2), static_cast<float>(x), static_cast<float>(q2 * off()),
          static_cast<float>(x * off()), 1.0f};
  if (reaction == 10515 || reaction == 10615) {  // single-differential: x field 3.0, another y range
    p.xIn = p.xOut = 3.0f;
    p.ymaxIn = 0.9f;
  }
  return p;
}

// The mix: NC dominant as in inclusive HERA data, some CC, a few low-Q2 and
// single-differential points.
std::vector<Point> mixedPoints(int reactions[], int count) {
  std::mt19937 rng(12345);
  std::vector<Point> points;
  points.reserve(kPoints);
  for (int k = 0; k < kPoints; ++k) {
    const int r = reactions[k % count];
    const bool lowQ2 = r == 615 && k % 7 == 0;
    const bool cc = r == 3515 || r == 3615;
    points.push_back(generate(rng, r, lowQ2 ? 0.5f : (cc ? 200.0f : 4.5f), lowQ2 ? 3.9f : 30000.0f));
  }
  return points;
}

std::unique_ptr<Store> swimmingStore(bool tables) {
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  i.YMAXINT = 1.0f;
  const int list[] = {515, 615, 3515, 3615, 10515, 10615};
  i.NREACT = 6;
  for (int k = 1; k <= 6; ++k) i.RLIST(k) = list[k - 1];
  i.LORVA02 = tables;
  return store;
}

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double swimAll(TheoryTables& tables, Store& store, Printer& out, const std::vector<Point>& points, int only,
               int& count) {
  const auto start = std::chrono::steady_clock::now();
  double sum = 0.0;
  count = 0;
  for (const Point& p : points) {
    if (only != 0 && p.reaction != only) continue;
    sum += f2swim(tables, store, out, p.reaction, p.q2In, p.xIn, p.q2Out, p.xOut, p.ymaxIn, 0.0f, kS);
    ++count;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!std::isfinite(sum)) std::printf("non-finite factor sum\n");
  return seconds;
}

void writeSyntheticReducedTables(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const ReducedGrid& grid = reducedGrid();
  for (int energy = 1; energy <= 2; ++energy) {
    for (int k = 1; k <= 4; ++k) {
      const std::filesystem::path file = dir / reducedFileName(k, energy);
      if (std::filesystem::exists(file)) continue;
      std::ofstream out(file);
      for (int iq = 0; iq < kReducedNodes; ++iq) {
        for (int ix = 0; ix < kReducedNodes; ++ix) {
          const double x = grid.x[static_cast<std::size_t>(ix)], q2 = grid.q2[static_cast<std::size_t>(iq)];
          const double v = 0.4 * std::pow(x, -0.2) * std::pow(1.0 - x, 3.0) * (1.0 + 0.05 * std::log(q2));
          out << v << ' ' << 1.02 * v << ' ' << 0.98 * v << '\n';
        }
      }
    }
  }
  // The single-differential points read the reference NC tables.
  for (const auto& entry : std::filesystem::directory_iterator(tableDirectory())) {
    if (entry.path().extension() == ".dat") {
      std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  std::ofstream(dir / "fractout.dat")
      << "  0.67558497E+00  0.55442099E-01  0.10800000E+01 -0.11988580E+01  0.11159890E+00  0.58655488E+00\n";
}

void run(const char* title, TheoryTables& tables, bool lorva, int repetitions) {
  int reactions[] = {615, 515, 615, 515, 3615, 3515, 615, 515, 10615, 10515};
  const std::vector<Point> points = mixedPoints(reactions, 10);
  auto store = swimmingStore(lorva);
  NullBuffer nothing;
  std::ostream sink(&nothing);
  Printer out(sink);
  int count = 0;
  swimAll(tables, *store, out, points, 0, count);  // loads the tables
  std::printf("%s\n", title);
  std::fflush(stdout);
  for (int only : {0, 515, 615, 3515, 3615, 10515, 10615}) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) times.push_back(swimAll(tables, *store, out, points, only, count));
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("  %-8s %7d points  fastest %8.4f s  median %8.4f s  %10.0f points/s\n",
                only == 0 ? "all" : std::to_string(only).c_str(), count, times.front(), median, count / median);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TheoryTables shipped(tableDirectory());
  run("Default theory values (shipped tables):", shipped, false, repetitions);
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") / "corvane_bench_theory";
  writeSyntheticReducedTables(dir);
  TheoryTables reduced(dir);
  run("LORVA02 (synthetic reduced cross-section tables):", reduced, true, repetitions);
  return 0;
}
