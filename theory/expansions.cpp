#include "theory/expansions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "theory/table_file.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

std::string_view expansionFileName(Expansion member) {
  // The order must follow the values of Expansion, which index this array.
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
  for (int m = 0; m + 1 < nodes; ++m) grid.lnStep.push_back(std::log(grid.q2[m + 1] / grid.q2[m]));
  constexpr auto width = static_cast<std::size_t>(ExpansionGrid::kPairWidth);
  grid.pairs.assign(static_cast<std::size_t>(nodes - 1) * width * 2, 0.0);
  for (int m = 0; m + 1 < nodes; ++m) {
    for (int e = 0; e < 2; ++e) {
      for (int k = grid.first[m + e]; k < grid.first[m + e + 1]; ++k) {
        const auto j = static_cast<std::size_t>(k - grid.first[m + e]);
        grid.pairs[(static_cast<std::size_t>(m) * width + j) * 2 + static_cast<std::size_t>(e)] =
            grid.coefficients[static_cast<std::size_t>(k)];
      }
    }
  }
  // Every Q2 of the domain must fall into a node interval.
  if (grid.q2.front() > kExpansionQ2Min || grid.q2.back() < kExpansionQ2Max) {
    failTable(file, "the Q2 nodes must reach from 4 or below to 71000 or above");
  }
  return grid;
}

// Clenshaw recursion over c[0] to c[n], with c[0] at full weight. For n = 1 the loop leaves b1 =
// c[1] and b2 = 0, which gives c[0] + c[1] t.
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

// The series of C node pairs, pair i at t[i], summed side by side, since
// each step of a recurrence waits for the one before; each series is summed
// exactly as chebyshevSum sums it, the two of a pair in the two lanes of a
// vector (the same operation on each lane). pairs[i] holds most + 1
// coefficient pairs, the zeros of a series of lower order first: their steps
// keep its recurrence at the +0 it starts from. Two steps a turn, the second
// with the roles of b1 and b2 swapped, so that no value is copied from one to
// the other.
#if defined(__SSE2__)
template <int C>
void seriesAt(const std::array<const double*, C>& pairs, int most, const std::array<double, C>& t,
              std::array<double, 2 * C>& sums) {
  __m128d t2[C], b1[C], b2[C];  // 2t; b_{j+1}, b_{j+2} before the step of j
  for (int i = 0; i < C; ++i) {
    t2[i] = _mm_set1_pd(2.0 * t[i]);
    b1[i] = b2[i] = _mm_setzero_pd();
  }
  const auto step = [&](int j, __m128d& next, __m128d& before, int i) {
    // c_j + 2t b_{j+1} - b_{j+2}, in chebyshevSum's order
    next = _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(pairs[i] + 2 * j), _mm_mul_pd(t2[i], before)), next);
  };
  int j = most;
  for (; j >= 2; j -= 2) {
    for (int i = 0; i < C; ++i) step(j, b2[i], b1[i], i);
    for (int i = 0; i < C; ++i) step(j - 1, b1[i], b2[i], i);
  }
  if (j == 1) {
    for (int i = 0; i < C; ++i) {
      const __m128d b = b1[i];
      step(1, b2[i], b1[i], i);
      b1[i] = b2[i];
      b2[i] = b;
    }
  }
  for (int i = 0; i < C; ++i) {
    const __m128d sum =
        _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(pairs[i]), _mm_mul_pd(_mm_set1_pd(t[i]), b1[i])), b2[i]);
    _mm_storel_pd(&sums[2 * i], sum);
    _mm_storeh_pd(&sums[2 * i + 1], sum);
  }
}
#else
template <int C>
void seriesAt(const std::array<const double*, C>& pairs, int most, const std::array<double, C>& t,
              std::array<double, 2 * C>& sums) {
  std::array<double, 2 * C> b1{}, b2{};
  for (int j = most; j >= 1; --j) {
    for (int k = 0; k < 2 * C; ++k) {
      const double b = pairs[k / 2][2 * j + k % 2] + 2.0 * t[k / 2] * b1[k] - b2[k];
      b2[k] = b1[k];
      b1[k] = b;
    }
  }
  for (int k = 0; k < 2 * C; ++k) sums[k] = pairs[k / 2][k % 2] + t[k / 2] * b1[k] - b2[k];
}
#endif

bool insideDomain(float x, float q2) {
  return !(x > kExpansionXMax || x <= kExpansionXMin || q2 > kExpansionQ2Max || q2 <= kExpansionQ2Min);
}

// What M members need at one (x, Q2) inside the domain before their series
// are summed: t, and per member the interval q_m < Q2 <= q_{m+1} (0-based m
// here: the first node >= Q2 is m+1) and its coefficient pairs.
template <int M>
struct MemberSeries {
  double t = 0;
  std::array<std::size_t, M> m{};
  std::array<const double*, M> pairs{};
  int most = 0;  // the highest order of the 2M series

  MemberSeries(const std::array<const ExpansionGrid*, M>& grids, float x, float q2) {
    static const double kLogXMin = std::log10(1.1e-5);
    static const double kLogXMax = std::log10(0.97);
    const double logX = static_cast<float>(std::log10(x));
    t = (2.0 * logX - kLogXMin - kLogXMax) / (kLogXMax - kLogXMin);
    for (int i = 0; i < M; ++i) {
      const ExpansionGrid& grid = *grids[i];
      const auto upper = std::lower_bound(grid.q2.begin(), grid.q2.end(), static_cast<double>(q2));
      m[i] = static_cast<std::size_t>(upper - grid.q2.begin() - 1);
      pairs[i] = grid.pairs.data() + m[i] * static_cast<std::size_t>(ExpansionGrid::kPairWidth) * 2;
      for (int e = 0; e < 2; ++e) {
        const std::size_t node = m[i] + static_cast<std::size_t>(e);
        most = std::max(most, grid.first[node + 1] - grid.first[node] - 1);
      }
    }
  }

  // The members' values from the sums of their 2M series (node m, then m+1).
  std::array<float, M> values(const std::array<const ExpansionGrid*, M>& grids, const double* sums, float x,
                              float q2) const {
    std::array<float, M> values{};
    const float lnQ2 = std::log(q2);
    const float shape = std::pow(1.0f - x, 1.5f);
    const float log10Q2 = std::log10(q2);
    for (int i = 0; i < M; ++i) {
      const ExpansionGrid& grid = *grids[i];
      const std::size_t k = m[i];
      const double g0 = encode(sums[2 * i]);
      const double g1 = encode(sums[2 * i + 1]);
      const float a = static_cast<float>((g1 - g0) / grid.lnStep[k]);
      const float b = static_cast<float>(g1 - static_cast<double>(a) * grid.lnQ2[k + 1]);
      const float code = a * lnQ2 + b;
      values[i] = shape * decode(code) / log10Q2;
    }
    return values;
  }
};

// evaluateExpansion of M members at one (x, Q2), the series of the 2M node
// values summed together; what the members share is computed once.
template <int M>
std::array<float, M> evaluateMembers(const std::array<const ExpansionGrid*, M>& grids, float x, float q2) {
  if (!insideDomain(x, q2)) return {};
  const MemberSeries<M> series(grids, x, q2);
  std::array<double, 2 * M> sums{};
  std::array<double, M> t;
  t.fill(series.t);
  seriesAt<M>(series.pairs, series.most, t, sums);
  return series.values(grids, sums.data(), x, q2);
}

}  // namespace

float evaluateExpansion(const ExpansionGrid& grid, float x, float q2) {
  return evaluateMembers<1>({&grid}, x, q2)[0];
}

std::array<float, 3> evaluateExpansions(const std::array<const ExpansionGrid*, 3>& grids, float x, float q2) {
  return evaluateMembers<3>(grids, x, q2);
}

std::array<std::array<float, 3>, 2> evaluateExpansions(const std::array<const ExpansionGrid*, 3>& grids,
                                                       const std::array<float, 2>& x, const std::array<float, 2>& q2) {
  if (!insideDomain(x[0], q2[0]) || !insideDomain(x[1], q2[1])) {
    return {evaluateMembers<3>(grids, x[0], q2[0]), evaluateMembers<3>(grids, x[1], q2[1])};
  }
  // The six pairs of both points summed side by side: twice the independent
  // recurrences to overlap, each with its own point's t.
  const MemberSeries<3> first(grids, x[0], q2[0]);
  const MemberSeries<3> second(grids, x[1], q2[1]);
  const std::array<const double*, 6> pairs = {first.pairs[0],  first.pairs[1],  first.pairs[2],
                                              second.pairs[0], second.pairs[1], second.pairs[2]};
  const std::array<double, 6> t = {first.t, first.t, first.t, second.t, second.t, second.t};
  std::array<double, 12> sums{};
  seriesAt<6>(pairs, std::max(first.most, second.most), t, sums);
  return {first.values(grids, sums.data(), x[0], q2[0]), second.values(grids, sums.data() + 6, x[1], q2[1])};
}

}  // namespace corvane
