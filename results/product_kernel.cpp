/*
 * Multiplies packed row panels by packed column panels, summing over the sources, with one loop
 * nest compiled for three vector widths. productRows picks the width from `level` and the chosen
 * wrapper inlines rowsOf. Inside, each tile of 4 rows and 16 columns is accumulated in registers
 * and stored once, so `out` is overwritten, not added to, and needs no clearing beforehand.
 */
#include "results/product_kernel.hpp"

namespace corvane {
namespace {

// The rows of rowTiles tiles, kLanes * 2 columns at a time held in registers
// over one sweep of the sources; the column panel stays in cache while every
// row tile of the block passes over it.
template <class V>
[[gnu::always_inline]] inline void rowsOf(const double* u, int rowTiles, const double* v, int sources,
                                          int columnPanels, double* out, int stride) {
  constexpr int kL = simd::kLanes<V>;
  constexpr int kR = kProductRowTile;
  for (int panel = 0; panel < columnPanels; ++panel) {
    const double* vp = v + static_cast<long>(panel) * kProductColumnTile * sources;
    for (int tile = 0; tile < rowTiles; ++tile) {
      const double* ut = u + static_cast<long>(tile) * kR * sources;
      double* ot = out + static_cast<long>(tile) * kR * stride;
      // One step covers two vectors of columns: 8 lanes finish the 16 columns in one sweep of the
      // sources, 4 lanes in two, 2 lanes in four.
      for (int c0 = 0; c0 < kProductColumnTile; c0 += 2 * kL) {
        V acc[kR][2] = {};
        for (int s = 0; s < sources; ++s) {
          const double* us = ut + kR * s;
          V x0, x1;
          simd::load(x0, vp + kProductColumnTile * s + c0);
          simd::load(x1, vp + kProductColumnTile * s + c0 + kL);
          for (int r = 0; r < kR; ++r) {
            acc[r][0] += us[r] * x0;
            acc[r][1] += us[r] * x1;
          }
        }
        for (int r = 0; r < kR; ++r) {
          // Row 2 of a tile in panel 1 at c0 = 8 starts at column 24 of that row.
          double* o = ot + static_cast<long>(r) * stride + panel * kProductColumnTile + c0;
          simd::store(o, acc[r][0]);
          simd::store(o + kL, acc[r][1]);
        }
      }
    }
  }
}

// The target attribute lets the inlined rowsOf use AVX-512 instructions, so this may run only on a
// processor that has them; the default `level` comes from simd::cpuLevel().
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
