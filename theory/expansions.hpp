// Tabulated structure-function expansions: at each node of a Q2 grid a
// Chebyshev series in log10 x; between nodes a linear interpolation in ln Q2
// of a signed logarithm of the series values. Nine members (NC F2, FL, xF3;
// CC W2, WL, xW3 of electrons and of positrons) share the algorithm.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane {

enum class Expansion {
  f2nchiq200, flnchiq200, f3nchiq200,   // NC F2, FL, xF3 (both charges)
  w2cehiq200, wlcehiq200, w3cehiq200,   // CC W2, WL, xW3, electrons
  w2cphiq200, wlcphiq200, w3cphiq200,   // CC W2, WL, xW3, positrons
};
inline constexpr int kExpansionCount = 9;

// The member's table file name, e.g. "f2nchiq200.dat".
std::string_view expansionFileName(Expansion member);

// Domain of every member: values outside (xMin, xMax] x (q2Min, q2Max] are 0.
inline constexpr float kExpansionXMin = 1.1e-5f;
inline constexpr float kExpansionXMax = 0.97f;
inline constexpr float kExpansionQ2Min = 4.0f;
inline constexpr float kExpansionQ2Max = 71000.0f;
inline constexpr int kMaxChebyshevOrder = 64;

// One member's data: nodes q_1 < ... < q_N covering (q2Min, q2Max], and per
// node m the coefficients c_0..c_n of its series, single-precision values
// held in double precision.
struct ExpansionGrid {
  std::vector<double> q2;            // q_m
  std::vector<double> lnQ2;          // ln q_m
  std::vector<double> lnStep;        // ln(q_{m+1} / q_m), m < N - 1
  std::vector<int> first;            // index of c_{0,m} in coefficients; first[N] = end
  std::vector<double> coefficients;  // all series, node after node
  // The same series padded with zeros to kPairWidth coefficients, those of
  // nodes m and m+1 interleaved: c_{j,m} and c_{j,m+1} side by side at
  // pairs[(m * kPairWidth + j) * 2]. One width for every member, so that
  // members summed together read zeros past the order of each.
  static constexpr int kPairWidth = kMaxChebyshevOrder + 1;
  std::vector<double> pairs;
  int nodes() const { return static_cast<int>(q2.size()); }
};

// Reads a member file (format in docs/theory-tables-format.md). A missing or
// malformed file ends the run with a message naming its full path.
ExpansionGrid loadExpansionGrid(const std::filesystem::path& file);

// Sum of c_0 T_0(t) + ... + c_n T_n(t), every coefficient at full weight
// (Clenshaw recurrence in double precision).
double chebyshevSum(const double* c, int n, double t);

// The member's structure function at (x, Q2): 0 outside its domain.
float evaluateExpansion(const ExpansionGrid& grid, float x, float q2);

// evaluateExpansion of three members at one (x, Q2), worked out together:
// the same three values, in less time than three calls.
std::array<float, 3> evaluateExpansions(const std::array<const ExpansionGrid*, 3>& grids, float x, float q2);

// evaluateExpansions at two points (x[p], Q2[p]): the values of two calls, in
// less time, the recurrences of both points overlapping.
std::array<std::array<float, 3>, 2> evaluateExpansions(const std::array<const ExpansionGrid*, 3>& grids,
                                                       const std::array<float, 2>& x, const std::array<float, 2>& q2);

}  // namespace corvane
