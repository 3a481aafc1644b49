/*
 * Adds weighted products of the columns of g to c: element (a, b) gains the sum over rows i of
 * w[i]·g(i,a)·g(i,b), both arrays stored by rows with the same stride. The level picks a vector
 * width, and one shared template walks chunks of rows and, within each, tiles of c from the
 * diagonal rightwards. Existing contents of c are kept as the starting values.
 */
#include "engine/source_block.hpp"

#include <algorithm>

namespace corvane {
namespace {

constexpr int kRowChunk = 192;  // rows per sweep: the chunk of the panel stays in cache

// One kTileA x (2 vectors) tile of c over rows [r0, r1): the tile is held in
// registers, each element adds its terms in row order.
template <class V, int kTileA>
[[gnu::always_inline]] inline void addTile(const double* g, const double* w, int r0, int r1,
                                           int stride, int a0, int b0, double* c) {
  constexpr int kL = simd::kLanes<V>;
  V acc[kTileA][2];
  // Loading the stored sums lets each chunk of rows continue where the previous one stopped.
  for (int t = 0; t < kTileA; ++t) {
    simd::load(acc[t][0], c + (a0 + t) * stride + b0);
    simd::load(acc[t][1], c + (a0 + t) * stride + b0 + kL);
  }
  for (int i = r0; i < r1; ++i) {
    const double* row = g + static_cast<long>(i) * stride;
    const double wi = w[i];
    V x0, x1;
    simd::load(x0, row + b0);
    simd::load(x1, row + b0 + kL);
    for (int t = 0; t < kTileA; ++t) {
      const double ga = row[a0 + t];
      acc[t][0] += (ga * x0) * wi;
      acc[t][1] += (ga * x1) * wi;
    }
  }
  for (int t = 0; t < kTileA; ++t) {
    simd::store(c + (a0 + t) * stride + b0, acc[t][0]);
    simd::store(c + (a0 + t) * stride + b0 + kL, acc[t][1]);
  }
}

template <class V, int kTileA>
[[gnu::always_inline]] inline void addAll(const double* g, const double* w, int rows, int columns,
                                          int stride, double* c) {
  constexpr int kTileB = 2 * simd::kLanes<V>;
  for (int r0 = 0; r0 < rows; r0 += kRowChunk) {
    const int r1 = std::min(rows, r0 + kRowChunk);
    for (int a0 = 0; a0 < columns; a0 += kTileA) {
      // Starts at the tile holding the diagonal, so some elements below it are filled too, but
      // only b >= a is complete. Tiles are not cut short: with 18 columns and kTileB = 16, b0 = 16
      // reaches column 31 and a0 = 16 reaches row 19, so stride and c must have room for this
      // padding.
      for (int b0 = a0 / kTileB * kTileB; b0 < columns; b0 += kTileB) {
        addTile<V, kTileA>(g, w, r0, r1, stride, a0, b0, c);
      }
    }
  }
}

// The templates are forced inline so that their loops are compiled for this function's instruction
// set.
__attribute__((target("avx512f"))) void addAvx512(const double* g, const double* w, int rows,
                                                  int columns, int stride, double* c) {
  addAll<simd::V8, 4>(g, w, rows, columns, stride, c);
}

__attribute__((target("avx2"))) void addAvx2(const double* g, const double* w, int rows,
                                             int columns, int stride, double* c) {
  addAll<simd::V4, 4>(g, w, rows, columns, stride, c);
}

void addSse2(const double* g, const double* w, int rows, int columns, int stride, double* c) {
  addAll<simd::V2, 4>(g, w, rows, columns, stride, c);
}

}  // namespace

// The CPU must support the level passed in, as it is not checked here.
void addWeightedProducts(const double* g, const double* w, int rows, int columns, int stride,
                         double* c, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: addAvx512(g, w, rows, columns, stride, c); break;
    case simd::Level::kAvx2: addAvx2(g, w, rows, columns, stride, c); break;
    case simd::Level::kSse2: addSse2(g, w, rows, columns, stride, c); break;
  }
}

}  // namespace corvane
