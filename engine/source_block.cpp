#include "engine/source_block.hpp"

#include <algorithm>

namespace corvane {
namespace {

constexpr int kRowChunk = 96;  // rows per sweep: the chunk of the panel stays in cache

// One kProductBand x (2 vectors) tile of c over the rows [r0, r1) of the
// panels: the tile is held in registers, each element adds its products
// ha(i, a) * hb(i, b) in row order.
template <class V>
[[gnu::always_inline]] inline void addTile(const double* ha, const double* hb, int r0, int r1, int stride, int a0,
                                           int b0, double* c) {
  constexpr int kL = simd::kLanes<V>;
  V acc[kProductBand][2];
  for (int t = 0; t < kProductBand; ++t) {
    simd::load(acc[t][0], c + (a0 + t) * stride + b0);
    simd::load(acc[t][1], c + (a0 + t) * stride + b0 + kL);
  }
  for (int i = r0; i < r1; ++i) {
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
  aEnd = std::min(aEnd, columns);
  for (int r0 = 0; r0 < rows; r0 += kRowChunk) {
    const int r1 = std::min(rows, r0 + kRowChunk);
    for (int a0 = aFirst; a0 < aEnd; a0 += kProductBand) {
      for (int b0 = upper ? a0 / kTileB * kTileB : 0; b0 < columns; b0 += kTileB) {
        addTile<V>(ha, hb, r0, r1, stride, a0, b0, c);
      }
    }
  }
}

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

void add(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
         bool upper, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: addAvx512(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
    case simd::Level::kAvx2: addAvx2(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
    case simd::Level::kSse2: addSse2(ha, hb, rows, columns, stride, c, aFirst, aEnd, upper); break;
  }
}

}  // namespace

void addProducts(const double* h, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
                 simd::Level level) {
  add(h, h, rows, columns, stride, c, aFirst, aEnd, true, level);
}

void addCrossProducts(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst,
                      int aEnd, simd::Level level) {
  add(ha, hb, rows, columns, stride, c, aFirst, aEnd, false, level);
}

}  // namespace corvane
