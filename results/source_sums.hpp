// Sums over the correlated sources of measurements, one sum per measurement:
// value = start + term(Γ_1, j_1) + term(Γ_2, j_2) + ... over the sources j_a of
// the run that the measurement carries, in their order, a zero Γ adding
// nothing. Such a sum is one chain of dependent additions; the rows of a data
// set that share a source list (those of one file) are therefore summed eight
// (or four) at a time in vector lanes (two rows to a vector, four at the AVX2
// level), each row's sum in its own lane with exactly the operations and
// order of the single sum, so the bits are those of summing row by row at
// every width.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "run/simd.hpp"
#include "run/store.hpp"

namespace corvane {

// The measurements of every data set moved by the fitted shifts,
// F2EXP + sum_j SYSEXP(j)·SHIFT(j): the points (ascending) and moved values of
// data set ds at index ds-1.
// When formed with them, also the squares of their errors after the fit,
// TOTUCEXP^2 + sum_j (SYSEXP(j)·SHIFTERR(j))^2 (FittedErrorSquare), point by
// point as `moved`; else `fittedErrorSquares` is empty.
struct MovedMeasurements {
  std::vector<std::vector<int>> points;
  std::vector<std::vector<double>> moved;
  std::vector<std::vector<double>> fittedErrorSquares;
};

// The terms of the sums below are also called with AVX2 vectors by the AVX2
// kernel, into which they are inlined: no vector crosses a call, so GCC's
// note on the ABI of such calls does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The square of a measurement's error after the fit, summed over its sources
// as a start and a term of sumOverSources: the uncorrelated error squared,
// plus (Γ_j·SHIFTERR(j))^2 formed as Γ_j^2·e·e.
struct FittedErrorSquare {
  const Store& store;
  int ds;
  double operator()(int pt) const {
    const double unc = store.cf2.TOTUCEXP(pt, ds);
    return unc * unc;
  }
  template <class G>
  G operator()(const G& g, int j) const {
    const G g2 = g * g;
    const double err = store.cf2outd.SHIFTERR(j);
    return g2 * err * err;
  }
};

// One sum over the sources per measurement: out[k] for points[k], starting
// from start(point), adding term(gamma, j) (see sumOverSources).
template <class Start, class Term>
struct SourceSum {
  double* out;
  Start start;
  Term term;
};

template <class Start, class Term>
SourceSum(double*, Start, Term) -> SourceSum<Start, Term>;

namespace detail {

// Sets every sum's vectors sum[s][v] to the starts of its rows' points.
template <class V, std::size_t kSums, int Vectors, class... Sums>
[[gnu::always_inline]] inline void startSums(V (&sum)[kSums][Vectors], const int* points, Sums&... sums) {
  constexpr int kL = simd::kLanes<V>;
  std::size_t s = 0;
  ((
       [&] {
         for (int v = 0; v < Vectors; ++v) {
           double start[kL];
           for (int i = 0; i < kL; ++i) start[i] = sums.start(points[v * kL + i]);
           std::memcpy(&sum[s][v], start, sizeof(V));
         }
         ++s;
       }()),
   ...);
}

// Adds term(g, j) of every sum to its vector sum[s][v], lane by lane, a zero
// Γ adding nothing: the step of the single sum in every lane.
template <class V, std::size_t kSums, int Vectors, class... Sums>
[[gnu::always_inline]] inline void addTerms(V (&sum)[kSums][Vectors], const V& g, int j, int v, Sums&... sums) {
  std::size_t s = 0;
  ((
       [&] {
         const V added = sum[s][v] + sums.term(g, j);
         sum[s][v] = g != V{} ? added : sum[s][v];
         ++s;
       }()),
   ...);
}

// Stores the vectors of every sum at out[at..].
template <class V, std::size_t kSums, int Vectors, class... Sums>
[[gnu::always_inline]] inline void storeSums(const V (&sum)[kSums][Vectors], std::size_t at, Sums&... sums) {
  constexpr int kL = simd::kLanes<V>;
  std::size_t s = 0;
  ((
       [&] {
         for (int v = 0; v < Vectors; ++v) simd::store(sums.out + at + v * kL, sum[s][v]);
         ++s;
       }()),
   ...);
}

// The sums of the rows whose shifts are gamma[0..2*Vectors-1], which share
// the source list `sources` (its first n entries in the run), side by side:
// two rows to a vector (the width every x86-64 CPU has, and one that passes
// in a register), each row's sum in its own lane. Several sums of the same
// rows are formed in one pass over their shifts, each with its own
// operations in its own order.
template <int Vectors, class... Sums>
[[gnu::always_inline]] inline void sumRowsSideBySide(const int* sources, std::size_t n, const float* const* gamma,
                                                     const int* points, std::size_t at, Sums&... sums) {
  using V = simd::V2;
  constexpr int kL = simd::kLanes<V>;
  constexpr std::size_t kSums = sizeof...(Sums);
  V sum[kSums][Vectors];
  startSums(sum, points, sums...);
  for (std::size_t a = 0; a < n; ++a) {
    const int j = sources[a];
    for (int v = 0; v < Vectors; ++v) {
      const float* const* rows = gamma + v * kL;
      const V g{double{rows[0][a]}, double{rows[1][a]}};
      addTerms(sum, g, j, v, sums...);
    }
  }
  storeSums(sum, at, sums...);
}

// The same four rows to a vector, at the AVX2 level: the shifts of four rows
// are read four sources at a time and transposed, so that each vector holds
// the rows' shifts of one source. Each row's sum still takes its terms one
// source after the other, with the operations of the single sum.
template <int Vectors, class... Sums>
[[gnu::target("avx2"), gnu::noinline]] void sumRowsSideBySideAvx2(const int* sources, std::size_t n,
                                                                  const float* const* gamma, const int* points,
                                                                  std::size_t at, Sums&... sums) {
  using V = simd::V4;
  using F = float __attribute__((vector_size(16)));
  constexpr int kL = simd::kLanes<V>;
  constexpr std::size_t kSums = sizeof...(Sums);
  V sum[kSums][Vectors];
  startSums(sum, points, sums...);
  const auto add = [&](const V& g, int j, int v) { addTerms(sum, g, j, v, sums...); };
  std::size_t a = 0;
  for (; a + 4 <= n; a += 4) {
    for (int v = 0; v < Vectors; ++v) {
      const float* const* rows = gamma + v * kL;
      F r[4];
      for (int i = 0; i < 4; ++i) std::memcpy(&r[i], rows[i] + a, sizeof(F));
      const F low01 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
      const F high01 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
      const F low23 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
      const F high23 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
      add(__builtin_convertvector(__builtin_shufflevector(low01, low23, 0, 1, 4, 5), V), sources[a], v);
      add(__builtin_convertvector(__builtin_shufflevector(low01, low23, 2, 3, 6, 7), V), sources[a + 1], v);
      add(__builtin_convertvector(__builtin_shufflevector(high01, high23, 0, 1, 4, 5), V), sources[a + 2], v);
      add(__builtin_convertvector(__builtin_shufflevector(high01, high23, 2, 3, 6, 7), V), sources[a + 3], v);
    }
  }
  for (; a < n; ++a) {
    for (int v = 0; v < Vectors; ++v) {
      const float* const* rows = gamma + v * kL;
      const double column[kL] = {rows[0][a], rows[1][a], rows[2][a], rows[3][a]};
      V g;
      std::memcpy(&g, column, sizeof g);
      add(g, sources[a], v);
    }
  }
  storeSums(sum, at, sums...);
}

}  // namespace detail

// For k = 0..points.size()-1 and every sum given: sum.out[k] = the sum of
// measurement (points[k], ds), starting from sum.start(points[k]);
// sum.term(gamma, j) with gamma the Γ as a double (the float widened, which
// is exact) or a vector of two or four such, one per row (taken by const
// reference): `term` must do the same operations on either. Several sums
// share one pass over the shifts (the memory traffic); each keeps the bits it
// has when formed alone.
template <class... Sums>
void sumOverSourcesTogether(const Store& store, int ds, std::span<const int> points, Sums... sums) {
  constexpr std::size_t kLanes = 8;  // rows summed side by side where as many share their list
  constexpr std::size_t kFewerLanes = 4;
  const SourceTable& table = store.cf2.SYSEXP;
  const int nsys = store.cf2i.NSYSTOT;
  const bool wide = simd::cpuLevel() != simd::Level::kSse2;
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
      if (wide) {
        detail::sumRowsSideBySideAvx2<kLanes / 4>(sources.data(), n, gamma.data(), points.data() + k, k, sums...);
      } else {
        detail::sumRowsSideBySide<kLanes / 2>(sources.data(), n, gamma.data(), points.data() + k, k, sums...);
      }
      k += kLanes;
      continue;
    }
    if (lanes >= kFewerLanes) {
      if (wide) {
        detail::sumRowsSideBySideAvx2<kFewerLanes / 4>(sources.data(), n, gamma.data(), points.data() + k, k,
                                                       sums...);
      } else {
        detail::sumRowsSideBySide<kFewerLanes / 2>(sources.data(), n, gamma.data(), points.data() + k, k, sums...);
      }
      k += kFewerLanes;
      continue;
    }
    // Fewer rows than lanes share the list: the first alone.
    ((
         [&] {
           double sum = sums.start(points[k]);
           for (std::size_t a = 0; a < n; ++a) {
             if (gamma[0][a] != 0) sum += sums.term(double{gamma[0][a]}, sources[a]);
           }
           sums.out[k] = sum;
         }()),
     ...);
    ++k;
  }
}

// One sum per measurement, as sumOverSourcesTogether with that sum alone.
template <class Start, class Term>
void sumOverSources(const Store& store, int ds, std::span<const int> points, double* out, Start start,
                    Term term) {
  sumOverSourcesTogether(store, ds, points, SourceSum{out, start, term});
}

#pragma GCC diagnostic pop

}  // namespace corvane
