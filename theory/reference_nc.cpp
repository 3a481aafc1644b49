/*
 * Loads a table of values on (ln x, ln Q2) nodes and interpolates bilinearly in it. The loader
 * enforces what the lookup depends on: at least two nodes per axis, strict increase, and a last ln
 * x node of 0. Lookup runs in two stages, first a cell per axis and then the four-corner formula,
 * so a cell can be reused on a table for which sameNodes holds.
 */
#include "theory/reference_nc.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "theory/table_file.hpp"

namespace corvane {

std::string_view referenceFileName(ReferenceTable table) {
  static constexpr std::string_view kNames[kReferenceTableCount] = {"sinehp00k3ms.dat", "sinehn00k3ms.dat",
                                                                     "sinphp00k3ms.dat", "sinphn00k3ms.dat"};
  return kNames[static_cast<int>(table)];
}

ReferenceGrid loadReferenceGrid(const std::filesystem::path& file) {
  const std::string text = readTableFile(file);
  TableScanner scan(file, text, true);
  ReferenceGrid grid;
  // Two nodes are the least that form an interval; the upper bounds keep nx * nq within 10^8,
  // which fits an int.
  const int nx = scan.integer("the number of x nodes", 2, 10000);
  const int nq = scan.integer("the number of Q2 nodes", 2, 10000);
  const auto increasing = [&](const std::vector<float>& nodes, std::string_view what) {
    if (nodes.size() > 1 && !(nodes.back() > nodes[nodes.size() - 2])) {
      failTable(file, "line " + std::to_string(scan.line()) + ": " + std::string(what) + " must increase");
    }
  };
  for (int i = 0; i < nx; ++i) {
    grid.lnX.push_back(static_cast<float>(scan.real("an ln x node")));
    increasing(grid.lnX, "the ln x nodes");
  }
  if (grid.lnX.back() != 0.0f) failTable(file, "the last ln x node must be 0 (x = 1)");
  for (int j = 0; j < nq; ++j) {
    const float q2 = static_cast<float>(scan.real("a Q2 node"));
    if (!(q2 > 0.0f)) failTable(file, "line " + std::to_string(scan.line()) + ": Q2 nodes must be positive");
    grid.lnQ2.push_back(std::log(q2));
    // Tested on the logarithms, since two distinct Q2 values can round to the same float logarithm
    // and leave an interval of width 0.
    increasing(grid.lnQ2, "the Q2 nodes");
  }
  grid.values.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(nq));
  for (int k = 0; k < nx * nq; ++k) grid.values.push_back(static_cast<float>(scan.real("a table value")));
  scan.expectEnd();
  return grid;
}

ReferenceCell locateX(const ReferenceGrid& grid, float x) {
  const float lnX = std::log(x);
  // The first node from the second on with ln x_i > X or ln x_i >= 0, minus one.
  const auto begin = grid.lnX.begin() + 1;
  // The search starts at the second node, so x below the grid gets index 0 and a negative
  // fraction.
  const auto above = std::upper_bound(begin, grid.lnX.end(), lnX);
  // For x >= 1 upper_bound reaches the end; this bound then selects the last interval instead,
  // with fraction 1 at x = 1.
  const auto one = std::lower_bound(begin, grid.lnX.end(), 0.0f);
  const std::size_t i = static_cast<std::size_t>(std::min(above, one) - grid.lnX.begin()) - 1;
  return {static_cast<int>(i), (lnX - grid.lnX[i]) / (grid.lnX[i + 1] - grid.lnX[i])};
}

ReferenceCell locateQ2(const ReferenceGrid& grid, float q2) {
  const float lnQ2 = std::log(q2);
  // The first node from the second on with ln Q2_j > Y, minus one; the last interval above.
  const auto above = std::upper_bound(grid.lnQ2.begin() + 1, grid.lnQ2.end(), lnQ2);
  const std::size_t j = above == grid.lnQ2.end() ? grid.lnQ2.size() - 2
                                                 : static_cast<std::size_t>(above - grid.lnQ2.begin()) - 1;
  return {static_cast<int>(j), (lnQ2 - grid.lnQ2[j]) / (grid.lnQ2[j + 1] - grid.lnQ2[j])};
}

float interpolateReference(const ReferenceGrid& grid, ReferenceCell x, ReferenceCell q2) {
  const int i = x.index;
  const int j = q2.index;
  const float dx = x.fraction;
  const float dy = q2.fraction;
  const float f00 = grid.at(i, j);
  const float f10 = grid.at(i + 1, j);
  const float f01 = grid.at(i, j + 1);
  const float f11 = grid.at(i + 1, j + 1);
  // With dx = dy = 1 the terms cancel down to f11.
  return f00 + (f10 - f00) * dx + (f01 - f00) * dy + dx * dy * (f11 + f00 - f10 - f01);
}

float evaluateReference(const ReferenceGrid& grid, float x, float q2) {
  if (q2 > x * kReferenceS) return 0.0f;
  return interpolateReference(grid, locateX(grid, x), locateQ2(grid, q2));
}

// Compares exactly, because indices and fractions found on one grid carry over to the other only
// for identical nodes.
bool sameNodes(const ReferenceGrid& a, const ReferenceGrid& b) { return a.lnX == b.lnX && a.lnQ2 == b.lnQ2; }

void k32000pdf(Printer& out) { out.free("**** initialize k3pdf2000 functions ***"); }

}  // namespace corvane
