#include "results/product_kernel.hpp"

namespace corvane {
namespace {

// One tile: kProductRowTile rows by two vectors of columns, held in twelve
// registers over one sweep of the sources (twelve accumulators, two loads of
// the column panel and six broadcasts of the row panel per source, so the
// multiplies and adds rather than the loads set the pace). Every element is
// its sum over the sources in order from 0, one multiply then one add per
// term, whatever the width.
template <class V>
[[gnu::always_inline]] inline void tileOf(const double* ut, const double* vc, int sources, double* o, int stride) {
  constexpr int kL = simd::kLanes<V>;
  constexpr int kR = kProductRowTile;
  V acc[kR][2] = {};
  for (int s = 0; s < sources; ++s) {
    const double* us = ut + kR * s;
    V x0, x1;
    simd::load(x0, vc + kProductColumnTile * s);
    simd::load(x1, vc + kProductColumnTile * s + kL);
    for (int r = 0; r < kR; ++r) {
      const double ur = us[r];
      acc[r][0] += ur * x0;
      acc[r][1] += ur * x1;
    }
  }
  for (int r = 0; r < kR; ++r) {
    simd::store(o + static_cast<long>(r) * stride, acc[r][0]);
    simd::store(o + static_cast<long>(r) * stride + kL, acc[r][1]);
  }
}

// The rows of rowTiles tiles; the column panel stays in cache while every
// row tile of the block passes over it.
template <class V>
[[gnu::always_inline]] inline void rowsOf(const double* u, int rowTiles, const double* v, int sources,
                                          int columnPanels, double* out, int stride) {
  constexpr int kL = simd::kLanes<V>;
  constexpr int kR = kProductRowTile;
  if (sources <= 0) {
    for (int r = 0; r < rowTiles * kR; ++r) {
      for (int b = 0; b < columnPanels * kProductColumnTile; ++b) out[static_cast<long>(r) * stride + b] = 0.0;
    }
    return;
  }
  for (int panel = 0; panel < columnPanels; ++panel) {
    const double* vp = v + static_cast<long>(panel) * kProductColumnTile * sources;
    for (int tile = 0; tile < rowTiles; ++tile) {
      const double* ut = u + static_cast<long>(tile) * kR * sources;
      double* ot = out + static_cast<long>(tile) * kR * stride + panel * kProductColumnTile;
      for (int c0 = 0; c0 < kProductColumnTile; c0 += 2 * kL) tileOf<V>(ut, vp + c0, sources, ot + c0, stride);
    }
  }
}

__attribute__((target("avx512f"))) void rowsAvx512(const double* u, int tiles, const double* v,
                                                   int sources, int panels, double* out, int stride) {
  rowsOf<simd::V8>(u, tiles, v, sources, panels, out, stride);
}

__attribute__((target("avx2"))) void rowsAvx2(const double* u, int tiles, const double* v,
                                              int sources, int panels, double* out, int stride) {
  rowsOf<simd::V4>(u, tiles, v, sources, panels, out, stride);
}

void rowsSse2(const double* u, int tiles, const double* v, int sources, int panels, double* out,
              int stride) {
  rowsOf<simd::V2>(u, tiles, v, sources, panels, out, stride);
}

}  // namespace

void productRows(const double* u, int rowTiles, const double* v, int sources, int columnPanels,
                 double* out, int stride, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: rowsAvx512(u, rowTiles, v, sources, columnPanels, out, stride); break;
    case simd::Level::kAvx2: rowsAvx2(u, rowTiles, v, sources, columnPanels, out, stride); break;
    case simd::Level::kSse2: rowsSse2(u, rowTiles, v, sources, columnPanels, out, stride); break;
  }
}

}  // namespace corvane
