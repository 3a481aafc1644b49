#include "theory/expansions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "theory/table_file.hpp"

namespace corvane {

std::string_view expansionFileName(Expansion member) {
  static constexpr std::string_view kNames[kExpansionCount] = {
      "f2nchiq200.dat", "flnchiq200.dat", "f3nchiq200.dat", "w2cehiq200.dat", "wlcehiq200.dat",
      "w3cehiq200.dat", "w2cphiq200.dat", "wlcphiq200.dat", "w3cphiq200.dat"};
  return kNames[static_cast<int>(member)];
}

ExpansionGrid loadExpansionGrid(const std::filesystem::path& file) {
  const std::string text = readTableFile(file);
  TableScanner scan(file, text, true);
  ExpansionGrid grid;
  const int nodes = scan.integer("the number of Q2 nodes", 2, 1000);
  for (int m = 1; m <= nodes; ++m) {
    const double q2 = static_cast<float>(scan.real("the Q2 of a node"));
    if (!(q2 > 0.0) || (m > 1 && !(q2 > grid.q2.back()))) {
      failTable(file, "line " + std::to_string(scan.line()) + ": node Q2 values must be positive and increasing");
    }
    const int order = scan.integer("the order of a series", 0, kMaxChebyshevOrder);
    grid.q2.push_back(q2);
    grid.lnQ2.push_back(std::log(q2));
    grid.first.push_back(static_cast<int>(grid.coefficients.size()));
    for (int j = 0; j <= order; ++j) {
      grid.coefficients.push_back(static_cast<float>(scan.real("a series coefficient")));
    }
  }
  grid.first.push_back(static_cast<int>(grid.coefficients.size()));
  scan.expectEnd();
  // Every Q2 of the domain must fall into a node interval.
  if (grid.q2.front() > kExpansionQ2Min || grid.q2.back() < kExpansionQ2Max) {
    failTable(file, "the Q2 nodes must reach from 4 or below to 71000 or above");
  }
  return grid;
}

double chebyshevSum(const double* c, int n, double t) {
  double b1 = 0.0;  // b_{j+1}
  double b2 = 0.0;  // b_{j+2}
  for (int j = n; j >= 1; --j) {
    const double b = c[j] + 2.0 * t * b1 - b2;
    b2 = b1;
    b1 = b;
  }
  // b_0 - t b_1 with b_0 = c_0 + 2t b_1 - b_2.
  return c[0] + t * b1 - b2;
}

namespace {

constexpr double kNegativeCode = -70.0;
constexpr double kZeroCode = -35.0;

// Signed logarithm: positive values above -35, negative ones below.
double encode(double g) {
  if (g > 0.0) return std::log(g);
  if (g < 0.0) return kNegativeCode - std::log(-g);
  return kZeroCode;
}

float decode(float code) {
  if (code < static_cast<float>(kZeroCode)) return -std::exp(static_cast<float>(kNegativeCode) - code);
  return std::exp(code);
}

// One Clenshaw step of chebyshevSum: b_j from b_{j+1} and b_{j+2}.
inline void clenshawStep(double c, double t, double& b1, double& b2) {
  const double b = c + 2.0 * t * b1 - b2;
  b2 = b1;
  b1 = b;
}

// The series of nodes m and m + 1 at t, each summed exactly as chebyshevSum
// sums it; the two recurrences run side by side, since each step waits for
// the one before.
void seriesPairAt(const ExpansionGrid& grid, int m, double t, double& s0, double& s1) {
  const auto k = static_cast<std::size_t>(m);
  const double* c0 = grid.coefficients.data() + grid.first[k];
  const double* c1 = grid.coefficients.data() + grid.first[k + 1];
  const int n0 = grid.first[k + 1] - grid.first[k] - 1;
  const int n1 = grid.first[k + 2] - grid.first[k + 1] - 1;
  double a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
  int j = n0;
  for (; j > n1; --j) clenshawStep(c0[j], t, a1, a2);
  for (int i = n1; i > n0; --i) clenshawStep(c1[i], t, b1, b2);
  for (j = std::min(n0, n1); j >= 1; --j) {
    clenshawStep(c0[j], t, a1, a2);
    clenshawStep(c1[j], t, b1, b2);
  }
  s0 = c0[0] + t * a1 - a2;
  s1 = c1[0] + t * b1 - b2;
}

}  // namespace

float evaluateExpansion(const ExpansionGrid& grid, float x, float q2) {
  if (x > kExpansionXMax || x <= kExpansionXMin || q2 > kExpansionQ2Max || q2 <= kExpansionQ2Min) return 0.0f;
  // The interval q_m < Q2 <= q_{m+1} (0-based m here): the first node >= Q2 is m+1.
  const auto upper = std::lower_bound(grid.q2.begin(), grid.q2.end(), static_cast<double>(q2));
  const int m = static_cast<int>(upper - grid.q2.begin()) - 1;

  static const double kLogXMin = std::log10(1.1e-5);
  static const double kLogXMax = std::log10(0.97);
  const double logX = static_cast<float>(std::log10(x));
  const double t = (2.0 * logX - kLogXMin - kLogXMax) / (kLogXMax - kLogXMin);

  double s0 = 0.0, s1 = 0.0;
  seriesPairAt(grid, m, t, s0, s1);
  const double g0 = encode(s0);
  const double g1 = encode(s1);
  const std::size_t k = static_cast<std::size_t>(m);
  const float a = static_cast<float>((g1 - g0) / std::log(grid.q2[k + 1] / grid.q2[k]));
  const float b = static_cast<float>(g1 - static_cast<double>(a) * grid.lnQ2[k + 1]);
  const float code = a * std::log(q2) + b;
  return std::pow(1.0f - x, 1.5f) * decode(code) / std::log10(q2);
}

}  // namespace corvane
