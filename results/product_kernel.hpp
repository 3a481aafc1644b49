// The row products of the covariance output.
#pragma once

#include "run/simd.hpp"

namespace corvane {

inline constexpr int kProductRowTile = 6;      // rows a of one tile
inline constexpr int kProductColumnTile = 16;  // columns b of one tile

// out(r, b) = sum over s = 0..sources-1, in that order from 0, of
// u(s, r) * v(s, b), for the rowTiles * kProductRowTile rows r and all
// columnPanels * kProductColumnTile columns b.
//   u    (in)  rowTiles panels of [sources][kProductRowTile], one after the other
//   v    (in)  columnPanels panels of [sources][kProductColumnTile], one after the other
//   out  (out) [rowTiles * kProductRowTile][stride], stride >= columnPanels * kProductColumnTile
void productRows(const double* u, int rowTiles, const double* v, int sources, int columnPanels,
                 double* out, int stride, simd::Level level = simd::cpuLevel());

}  // namespace corvane
