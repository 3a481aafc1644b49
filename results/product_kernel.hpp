// The row products of the covariance output.
#pragma once

#include "run/simd.hpp"

namespace corvane {

inline constexpr int kProductRowTile = 4;      // rows a of one tile
inline constexpr int kProductColumnTile = 16;  // columns b of one tile

// out(r, b) = sum over s = 0..sources-1, in that order from 0, of
// u(s, r) * v(s, b), for the kProductRowTile rows r and all columnPanels *
// kProductColumnTile columns b.
//   u    (in)  one row panel: [sources][kProductRowTile]
//   v    (in)  columnPanels panels of [sources][kProductColumnTile], one after the other
//   out  (out) [kProductRowTile][stride], stride >= columnPanels * kProductColumnTile
void productRows(const double* u, const double* v, int sources, int columnPanels, double* out,
                 int stride, simd::Level level = simd::cpuLevel());

}  // namespace corvane
