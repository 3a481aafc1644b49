#include "engine/source_block.hpp"

#include <algorithm>

namespace corvane {
namespace {

constexpr int kRowChunk = 96;  // rows per sweep: the chunk of the panel stays in cache

// One kProductBand x (2 vectors) tile of c over the rows [r0, r1) of h: the
// tile is held in registers, each element adds its products in row order.
template <class V>
[[gnu::always_inline]] inline void addTile(const double* h, int r0, int r1, int stride, int a0, int b0,
                                           double* c) {
  constexpr int kL = simd::kLanes<V>;
  V acc[kProductBand][2];
  for (int t = 0; t < kProductBand; ++t) {
    simd::load(acc[t][0], c + (a0 + t) * stride + b0);
    simd::load(acc[t][1], c + (a0 + t) * stride + b0 + kL);
  }
  for (int i = r0; i < r1; ++i) {
    const double* row = h + static_cast<long>(i) * stride;
    V x0, x1;
    simd::load(x0, row + b0);
    simd::load(x1, row + b0 + kL);
    for (int t = 0; t < kProductBand; ++t) {
      const double ha = row[a0 + t];
      acc[t][0] += ha * x0;
      acc[t][1] += ha * x1;
    }
  }
  for (int t = 0; t < kProductBand; ++t) {
    simd::store(c + (a0 + t) * stride + b0, acc[t][0]);
    simd::store(c + (a0 + t) * stride + b0 + kL, acc[t][1]);
  }
}

template <class V>
[[gnu::always_inline]] inline void addAll(const double* h, int rows, int columns, int stride, double* c,
                                          int aFirst, int aEnd) {
  constexpr int kTileB = 2 * simd::kLanes<V>;
  aEnd = std::min(aEnd, columns);
  for (int r0 = 0; r0 < rows; r0 += kRowChunk) {
    const int r1 = std::min(rows, r0 + kRowChunk);
    for (int a0 = aFirst; a0 < aEnd; a0 += kProductBand) {
      for (int b0 = a0 / kTileB * kTileB; b0 < columns; b0 += kTileB) addTile<V>(h, r0, r1, stride, a0, b0, c);
    }
  }
}

__attribute__((target("avx512f"))) void addAvx512(const double* h, int rows, int columns, int stride,
                                                  double* c, int aFirst, int aEnd) {
  addAll<simd::V8>(h, rows, columns, stride, c, aFirst, aEnd);
}

__attribute__((target("avx2"))) void addAvx2(const double* h, int rows, int columns, int stride, double* c,
                                             int aFirst, int aEnd) {
  addAll<simd::V4>(h, rows, columns, stride, c, aFirst, aEnd);
}

void addSse2(const double* h, int rows, int columns, int stride, double* c, int aFirst, int aEnd) {
  addAll<simd::V2>(h, rows, columns, stride, c, aFirst, aEnd);
}

}  // namespace

void addProducts(const double* h, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
                 simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: addAvx512(h, rows, columns, stride, c, aFirst, aEnd); break;
    case simd::Level::kAvx2: addAvx2(h, rows, columns, stride, c, aFirst, aEnd); break;
    case simd::Level::kSse2: addSse2(h, rows, columns, stride, c, aFirst, aEnd); break;
  }
}

}  // namespace corvane
