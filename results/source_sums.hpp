// Sums over the correlated sources of measurements, one sum per measurement:
// value = start + term(Γ_1, j_1) + term(Γ_2, j_2) + ... over the sources j_a of
// the run that the measurement carries, in their order, a zero Γ adding
// nothing. Such a sum is one chain of dependent additions; the rows of a data
// set that share a source list (those of one file) are therefore summed eight
// (or four) at a time in vector lanes, each row's sum in its own lane with
// exactly the operations and order of the single sum, so the bits are those
// of summing row by row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "run/simd.hpp"
#include "run/store.hpp"

namespace corvane {

// The measurements of every data set moved by the fitted shifts,
// F2EXP + sum_j SYSEXP(j)·SHIFT(j): the points (ascending) and moved values of
// data set ds at index ds-1.
struct MovedMeasurements {
  std::vector<std::vector<int>> points;
  std::vector<std::vector<double>> moved;
};

namespace detail {

// The sums of the rows whose shifts are gamma[0..2*Vectors-1], which share
// the source list `sources` (its first n entries in the run), side by side:
// two rows to a vector (the width every x86-64 CPU has, and one that passes
// in a register), each row's sum in its own lane.
template <int Vectors, class Start, class Term>
[[gnu::always_inline]] inline void sumRowsSideBySide(const int* sources, std::size_t n, const float* const* gamma,
                                                     const int* points, double* out, Start start, Term term) {
  using V = simd::V2;
  constexpr int kL = simd::kLanes<V>;
  V sum[Vectors];
  for (int v = 0; v < Vectors; ++v) sum[v] = V{start(points[v * kL]), start(points[v * kL + 1])};
  for (std::size_t a = 0; a < n; ++a) {
    const int j = sources[a];
    for (int v = 0; v < Vectors; ++v) {
      const float* const* rows = gamma + v * kL;
      const V g{double{rows[0][a]}, double{rows[1][a]}};
      const V added = sum[v] + term(g, j);
      sum[v] = g != V{} ? added : sum[v];
    }
  }
  for (int v = 0; v < Vectors; ++v) simd::store(out + v * kL, sum[v]);
}

}  // namespace detail

// For k = 0..points.size()-1: out[k] = the sum of measurement (points[k], ds),
// starting from start(points[k]); term(gamma, j) with gamma the Γ as a double
// (the float widened, which is exact) or a vector of two such, one per row:
// `term` must do the same operations on either.
template <class Start, class Term>
void sumOverSources(const Store& store, int ds, std::span<const int> points, double* out, Start start,
                    Term term) {
  constexpr std::size_t kLanes = 8;  // rows summed side by side where as many share their list
  constexpr std::size_t kFewerLanes = 4;
  const SourceTable& table = store.cf2.SYSEXP;
  const int nsys = store.cf2i.NSYSTOT;
  const auto inRun = [nsys](std::span<const int> sources) {
    return static_cast<std::size_t>(std::upper_bound(sources.begin(), sources.end(), nsys) - sources.begin());
  };
  std::size_t k = 0;
  while (k < points.size()) {
    const std::span<const int> sources = table.sources(points[k], ds);
    const std::size_t n = inRun(sources);
    std::array<const float*, kLanes> gamma{};
    std::size_t lanes = 0;
    while (lanes < kLanes && k + lanes < points.size()) {
      const int pt = points[k + lanes];
      const std::span<const int> s = lanes == 0 ? sources : table.sources(pt, ds);
      if (s.data() != sources.data() || s.size() != sources.size()) break;
      gamma[lanes++] = table.values(pt, ds).data();
    }
    if (lanes == kLanes) {
      detail::sumRowsSideBySide<kLanes / 2>(sources.data(), n, gamma.data(), points.data() + k, out + k, start,
                                            term);
      k += kLanes;
      continue;
    }
    if (lanes >= kFewerLanes) {
      detail::sumRowsSideBySide<kFewerLanes / 2>(sources.data(), n, gamma.data(), points.data() + k, out + k,
                                                 start, term);
      k += kFewerLanes;
      continue;
    }
    // Fewer rows than lanes share the list: the first alone.
    double sum = start(points[k]);
    for (std::size_t a = 0; a < n; ++a) {
      if (gamma[0][a] != 0) sum += term(double{gamma[0][a]}, sources[a]);
    }
    out[k] = sum;
    ++k;
  }
}

}  // namespace corvane
