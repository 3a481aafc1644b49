/*
 * Accumulates matrix products and scaled subtractions into arrays the caller owns, with
 * single-precision input widened to double before any arithmetic. Each kernel is written once as a
 * template on the vector type and built for three instruction sets; the public functions at the
 * end only choose among the builds by `level`. The panel products go through sweeps of rows and
 * then tiles of the result, while the other kernels work on plain arrays with vector loops and
 * scalar tails. No state is kept between calls, and apart from scaleShifts, which overwrites its
 * output, the results are added to or subtracted from what is already there, so the caller must
 * initialise the targets.
 */
#include "engine/source_block.hpp"

#include <algorithm>
#include <cstring>

namespace corvane {
namespace {

// With 200 rows the sweeps cover rows 0 to 95, 96 to 191 and 192 to 199.
constexpr int kRowChunk = 96;  // rows per sweep: the chunk of the panel stays in cache

// One kProductBand x (2 vectors) tile of c over the rows [r0, r1) of the
// panels: the tile is held in registers, each element adds its products
// ha(i, a) * hb(i, b) in row order.
template <class V>
[[gnu::always_inline]] inline void addTile(const double* ha, const double* hb, int r0, int r1, int stride, int a0,
                                           int b0, double* c) {
  constexpr int kL = simd::kLanes<V>;
  V acc[kProductBand][2];
  // Starting from the stored values rather than zero lets successive row sweeps continue the same
  // sums, so cutting the rows into chunks does not change the order of additions.
  for (int t = 0; t < kProductBand; ++t) {
    simd::load(acc[t][0], c + (a0 + t) * stride + b0);
    simd::load(acc[t][1], c + (a0 + t) * stride + b0 + kL);
  }
  for (int i = r0; i < r1; ++i) {
    // Widened to long before the multiplication, so that the offset of a late row in a large panel
    // is not formed in int.
    const double* rowA = ha + static_cast<long>(i) * stride;
    const double* rowB = hb + static_cast<long>(i) * stride;
    V x0, x1;
    simd::load(x0, rowB + b0);
    simd::load(x1, rowB + b0 + kL);
    for (int t = 0; t < kProductBand; ++t) {
      const double a = rowA[a0 + t];
      acc[t][0] += a * x0;
      acc[t][1] += a * x1;
    }
  }
  // The tile is written back whole, including any part of it past the last column or past the end
  // of the row range. The storage of c and the stride must leave room for that.
  for (int t = 0; t < kProductBand; ++t) {
    simd::store(c + (a0 + t) * stride + b0, acc[t][0]);
    simd::store(c + (a0 + t) * stride + b0 + kL, acc[t][1]);
  }
}

// The tiles of the rows [aFirst, aEnd) of c: those on and right of the
// diagonal (upper), or all of them.
template <class V>
[[gnu::always_inline]] inline void addAll(const double* ha, const double* hb, int rows, int columns, int stride,
                                          double* c, int aFirst, int aEnd, bool upper) {
  constexpr int kTileB = 2 * simd::kLanes<V>;
  // Clamping lets a caller pass an end beyond the last column. The tiles keep their full height,
  // though: when kProductBand does not divide the range, the last one also updates rows from aEnd
  // on, so ranges handled concurrently should be cut at multiples of kProductBand from a common
  // start.
  aEnd = std::min(aEnd, columns);
  for (int r0 = 0; r0 < rows; r0 += kRowChunk) {
    const int r1 = std::min(rows, r0 + kRowChunk);
    for (int a0 = aFirst; a0 < aEnd; a0 += kProductBand) {
      // The start is rounded down to a tile boundary so that the diagonal is covered. With 4 lanes
      // a tile is 8 wide, and a0 = 12 starts at b0 = 8, so row 12 also receives columns 8 to 11,
      // left of the diagonal. How much of the lower triangle is touched thus depends on the vector
      // width, and it must not be read as a result.
      for (int b0 = upper ? a0 / kTileB * kTileB : 0; b0 < columns; b0 += kTileB) {
        addTile<V>(ha, hb, r0, r1, stride, a0, b0, c);
      }
    }
  }
}

// The target attribute applies to this function alone; the templates are forced inline so that
// their vector code is generated under it. The same holds for the other wrappers below.
__attribute__((target("avx512f"))) void addAvx512(const double* ha, const double* hb, int rows, int columns,
                                                  int stride, double* c, int aFirst, int aEnd, bool upper) {
  addAll<simd::V8>(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper);
}

__attribute__((target("avx2"))) void addAvx2(const double* ha, const double* hb, int rows, int columns, int stride,
                                             double* c, int aFirst, int aEnd, bool upper) {
  addAll<simd::V4>(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper);
}

void addSse2(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
             bool upper) {
  addAll<simd::V2>(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper);
}

// The level must be one that the running CPU supports, since nothing is checked here and an
// unsupported instruction would stop the process.
void add(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
         bool upper, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: addAvx512(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
    case simd::Level::kAvx2: addAvx2(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
    case simd::Level::kSse2: addSse2(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
  }
}

// Floats of as many lanes as V, and their conversion to V.
template <class V>
struct FloatLanes;
// The size is in bytes: 8 bytes hold two floats, to match the two doubles of V2. The
// specialisations below keep the same ratio of one float per double lane.
template <>
struct FloatLanes<simd::V2> {
  using type = float __attribute__((vector_size(8)));
};
template <>
struct FloatLanes<simd::V4> {
  using type = float __attribute__((vector_size(16)));
};
template <>
struct FloatLanes<simd::V8> {
  using type = float __attribute__((vector_size(32)));
};

// By reference, as simd::load: no vector crosses a call boundary.
template <class V>
[[gnu::always_inline]] inline void loadFloats(V& v, const float* p) {
  typename FloatLanes<V>::type f;
  // memcpy puts no alignment demand on p, so a run may start at any element. Exactly one vector of
  // floats is read, so the caller must have that many left.
  std::memcpy(&f, p, sizeof f);
  v = __builtin_convertvector(f, V);
}

template <class V>
[[gnu::always_inline]] inline void scaleAll(const float* g, int n, double sigma, double* h) {
  // Divides by sigma instead of multiplying by its reciprocal, which would round twice. sigma must
  // not be zero, or the row fills with infinities or NaNs. Elements of h from n on are left
  // untouched.
  constexpr int kL = simd::kLanes<V>;
  int a = 0;
  for (; a + kL <= n; a += kL) {
    V v;
    loadFloats(v, g + a);
    simd::store(h + a, v / sigma);
  }
  for (; a < n; ++a) h[a] = g[a] / sigma;
}

// Each run maps a contiguous stretch of g to a stretch of the column. With entry 5, offset 20 and
// length 10, column[20..29] loses g[5..14] times w; at 4 lanes, two vectors take eight elements
// and the scalar loop the last two. Runs are applied one after another, so overlapping targets
// accumulate properly, and a run of length zero does nothing.
template <class V>
[[gnu::always_inline]] inline void subtractRuns(const float* g, const SourceRun* runs, int runCount, double w,
                                                double* column) {
  constexpr int kL = simd::kLanes<V>;
  for (int r = 0; r < runCount; ++r) {
    const float* from = g + runs[r].entry;
    double* to = column + runs[r].offset;
    const int n = runs[r].length;
    int i = 0;
    for (; i + kL <= n; i += kL) {
      V c, v;
      simd::load(c, to + i);
      loadFloats(v, from + i);
      simd::store(to + i, c - v * w);
    }
    for (; i < n; ++i) to[i] -= from[i] * w;
  }
}

// Blocks of kBlock vectors of the right-hand side stay in registers over the rows.
template <class V>
[[gnu::always_inline]] inline void subtractRows(const float* const* g, const double* m, const double* w, int rows,
                                                double* rhs, int aFirst, int aEnd) {
  // Three stages narrow down to the end of the range. At 4 lanes, a range from 0 to 23 is done as
  // 0 to 15 in one block, 16 to 19 as a single vector and 20 to 22 one by one. Nothing outside
  // [aFirst, aEnd) is written, so unlike the product tiles this range can be cut anywhere.
  constexpr int kL = simd::kLanes<V>;
  constexpr int kBlock = 4;
  int a = aFirst;
  for (; a + kBlock * kL <= aEnd; a += kBlock * kL) {
    V acc[kBlock];
    for (int u = 0; u < kBlock; ++u) simd::load(acc[u], rhs + a + u * kL);
    for (int k = 0; k < rows; ++k) {
      for (int u = 0; u < kBlock; ++u) {
        V v;
        loadFloats(v, g[k] + a + u * kL);
        // The brackets fix the rounding: the product with m[k] is formed first, then the one with
        // w[k]. The single-vector and scalar stages use the same grouping and row order, and
        // should be changed together with this one.
        acc[u] -= (v * m[k]) * w[k];
      }
    }
    for (int u = 0; u < kBlock; ++u) simd::store(rhs + a + u * kL, acc[u]);
  }
  for (; a + kL <= aEnd; a += kL) {
    V acc;
    simd::load(acc, rhs + a);
    for (int k = 0; k < rows; ++k) {
      V v;
      loadFloats(v, g[k] + a);
      acc -= (v * m[k]) * w[k];
    }
    simd::store(rhs + a, acc);
  }
  for (; a < aEnd; ++a) {
    double acc = rhs[a];
    for (int k = 0; k < rows; ++k) acc -= (g[k][a] * m[k]) * w[k];
    rhs[a] = acc;
  }
}

__attribute__((target("avx512f"))) void scaleAvx512(const float* g, int n, double sigma, double* h) {
  scaleAll<simd::V8>(g, n, sigma, h);
}
__attribute__((target("avx2"))) void scaleAvx2(const float* g, int n, double sigma, double* h) {
  scaleAll<simd::V4>(g, n, sigma, h);
}
void scaleSse2(const float* g, int n, double sigma, double* h) { scaleAll<simd::V2>(g, n, sigma, h); }

__attribute__((target("avx512f"))) void runsAvx512(const float* g, const SourceRun* runs, int runCount, double w,
                                                   double* column) {
  subtractRuns<simd::V8>(g, runs, runCount, w, column);
}
__attribute__((target("avx2"))) void runsAvx2(const float* g, const SourceRun* runs, int runCount, double w,
                                              double* column) {
  subtractRuns<simd::V4>(g, runs, runCount, w, column);
}
void runsSse2(const float* g, const SourceRun* runs, int runCount, double w, double* column) {
  subtractRuns<simd::V2>(g, runs, runCount, w, column);
}

__attribute__((target("avx512f"))) void weightedRowsAvx512(const float* const* g, const double* m, const double* w,
                                                   int rows, double* rhs, int aFirst, int aEnd) {
  subtractRows<simd::V8>(g, m, w, rows, rhs, aFirst, aEnd);
}
__attribute__((target("avx2"))) void weightedRowsAvx2(const float* const* g, const double* m, const double* w, int rows,
                                              double* rhs, int aFirst, int aEnd) {
  subtractRows<simd::V4>(g, m, w, rows, rhs, aFirst, aEnd);
}
void weightedRowsSse2(const float* const* g, const double* m, const double* w, int rows, double* rhs, int aFirst,
              int aEnd) {
  subtractRows<simd::V2>(g, m, w, rows, rhs, aFirst, aEnd);
}

}  // namespace

// The panel is multiplied by itself, so the result is symmetric and only tiles reaching the
// diagonal or lying right of it are formed. A caller needing the lower triangle has to mirror the
// upper one.
void addProducts(const double* h, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
                 simd::Level level) {
  add(h, h, rows, columns, stride, c, aFirst, aEnd, true, level);
}

// With two different panels the product is not symmetric in general, so every column of the
// requested rows is formed. Both panels share the same row count and stride.
void addCrossProducts(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst,
                      int aEnd, simd::Level level) {
  add(ha, hb, rows, columns, stride, c, aFirst, aEnd, false, level);
}

void scaleShifts(const float* g, int n, double sigma, double* h, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: scaleAvx512(g, n, sigma, h); break;
    case simd::Level::kAvx2: scaleAvx2(g, n, sigma, h); break;
    case simd::Level::kSse2: scaleSse2(g, n, sigma, h); break;
  }
}

void subtractScaledRuns(const float* g, const SourceRun* runs, int runCount, double w, double* column,
                        simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: runsAvx512(g, runs, runCount, w, column); break;
    case simd::Level::kAvx2: runsAvx2(g, runs, runCount, w, column); break;
    case simd::Level::kSse2: runsSse2(g, runs, runCount, w, column); break;
  }
}

// Each rhs[a] loses the sum over k of g[k][a] * m[k] * w[k]. The rows come through pointers, so
// they need not be contiguous with each other, but each must be readable up to aEnd. With rows = 0
// the right-hand side keeps its values.
void subtractWeightedRows(const float* const* g, const double* m, const double* w, int rows, double* rhs,
                          int aFirst, int aEnd, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: weightedRowsAvx512(g, m, w, rows, rhs, aFirst, aEnd); break;
    case simd::Level::kAvx2: weightedRowsAvx2(g, m, w, rows, rhs, aFirst, aEnd); break;
    case simd::Level::kSse2: weightedRowsSse2(g, m, w, rows, rhs, aFirst, aEnd); break;
  }
}

}  // namespace corvane
