/*
 * Loads the precomputed reduced cross sections and interpolates in them. The files hold values
 * only; the node positions are computed here once, and a record's position in the file decides
 * which node it belongs to. loadReducedTables fills the central, upper and lower slices of each
 * file together, and zpdfn later finds the enclosing cell and weights its four corners.
 */
#include "theory/reduced_tables.hpp"

#include <algorithm>
#include <cmath>

#include "theory/table_file.hpp"

namespace corvane {

// k must be 1..4, as it indexes the array directly; energy values other than 1 give the 920 name.
std::string reducedFileName(int k, int energy) {
  static constexpr const char* kProcess[kReducedProcesses] = {"emnc", "emcc", "epnc", "epcc"};
  return std::string(kProcess[k - 1]) + (energy == 1 ? "_820.dat" : "_920.dat");
}

namespace {

ReducedGrid computeGrid() {
  ReducedGrid g{};
  for (int n = 1; n <= kReducedNodes; ++n) {
    // Q2 has 24 steps per decade up to n = 73 (10^3), then 88 steps to 10^5 at n = 161.
    const double q2Exponent = n <= 73 ? (n - 1) / 24.0 : 3.0 + 2.0 * (n - 73) / 88.0;
    // The two x pieces have different spacing and do not meet at a common node: n = 81 gives
    // exponent -1.9925 and n = 82 gives -1.985. The last node has -0.01, or x = 0.97724.
    const double xExponent = n <= 81 ? 5.0 * (n - 1) / 133.0 - 5.0 : 0.025 * (n - 81) - 2.01;
    g.q2[static_cast<std::size_t>(n - 1)] = static_cast<float>(std::pow(10.0, q2Exponent));
    g.x[static_cast<std::size_t>(n - 1)] = static_cast<float>(std::pow(10.0, xExponent));
  }
  return g;
}

struct Interval {
  int index;  // 0-based lower node, -1 when the value lies outside the grid
  float t;
};

Interval findInterval(const std::array<float, kReducedNodes>& nodes, float v) {
  // upper_bound puts a value equal to a node into the interval above it, so the last node itself
  // counts as outside: Q2 = 1e5 gives -1. NaN compares below no node and ends up there too.
  const auto above = std::upper_bound(nodes.begin(), nodes.end(), v);
  const int i = static_cast<int>(above - nodes.begin()) - 1;
  if (i < 0 || i >= kReducedNodes - 1) return {-1, 0.0f};
  const std::size_t k = static_cast<std::size_t>(i);
  return {i, (v - nodes[k]) / (nodes[k + 1] - nodes[k])};
}

ReducedSlice readSlices(const std::filesystem::path& path, const std::string& text, ReducedSlice& up,
                        ReducedSlice& down) {
  TableScanner scan(path, text, false);
  constexpr std::size_t kCount = static_cast<std::size_t>(kReducedNodes) * kReducedNodes;
  ReducedSlice central(kCount);
  up.assign(kCount, 0.0f);
  down.assign(kCount, 0.0f);
  // Records must come with x running fastest, since r is also the slice index that zpdfn rebuilds
  // as j * 161 + i.
  for (std::size_t r = 0; r < kCount; ++r) {
    central[r] = static_cast<float>(scan.real("the central value of a record"));
    up[r] = static_cast<float>(scan.real("the upper variation of a record"));
    down[r] = static_cast<float>(scan.real("the lower variation of a record"));
  }
  scan.expectEnd();
  return central;
}

}  // namespace

const ReducedGrid& reducedGrid() {
  static const ReducedGrid grid = computeGrid();
  return grid;
}

float zpdfn(float x, float q2, const ReducedSlice& slice) {
  if (q2 < 0.39f || x < 1.0e-6f || x > 0.977f) return 0.0f;
  const ReducedGrid& grid = reducedGrid();
  const Interval iq = findInterval(grid.q2, q2);
  const Interval ix = findInterval(grid.x, x);
  if (iq.index < 0 || ix.index < 0) return 0.0f;
  const auto t = [&](int i, int j) {
    return slice[static_cast<std::size_t>(j) * kReducedNodes + static_cast<std::size_t>(i)];
  };
  const int i = ix.index;
  const int j = iq.index;
  return (1.0f - iq.t) * ((1.0f - ix.t) * t(i, j) + ix.t * t(i + 1, j)) +
         iq.t * ((1.0f - ix.t) * t(i, j + 1) + ix.t * t(i + 1, j + 1));
}

ReducedTables loadReducedTables(const std::filesystem::path& directory, Printer& out) {
  static const Format kReadFrom("('Read from file=',A90)");
  ReducedTables tables;
  for (int energy = 1; energy <= kReducedEnergies; ++energy) {
    for (int k = 1; k <= kReducedProcesses; ++k) {
      const std::filesystem::path path = directory / reducedFileName(k, energy);
      const std::size_t e = static_cast<std::size_t>(energy - 1);
      const std::size_t p = static_cast<std::size_t>(k - 1);
      // Opened before the line is printed: a missing file names itself instead.
      const std::string text = readTableFile(path);
      out.write(kReadFrom, path.string());
      tables.slices[0][e][p] = readSlices(path, text, tables.slices[1][e][p], tables.slices[2][e][p]);
    }
  }
  return tables;
}

}  // namespace corvane
