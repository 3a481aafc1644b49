// The row products of the covariance output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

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

inline constexpr int kApproximateRun = 50;  // sources summed apart in approximateRows

// The same product approximately, in single precision: u and v are float
// panels of the same layout, and out(r, b) is the float sum of the sums of
// runs of kApproximateRun sources (each from 0, in an order and with fused
// multiply-adds as the width has them). Every term goes through at most
// m = min(sources, kApproximateRun) + ceil(sources / kApproximateRun)
// roundings (approximateRoundings), so
// |out - exact| <= gamma(m) * sum over s of |u(s, r) v(s, b)|, gamma(m) =
// m 2^-24 / (1 - m 2^-24), while no float overflows.
inline constexpr int approximateRoundings(int sources) {
  return std::min(sources, kApproximateRun) + (sources + kApproximateRun - 1) / kApproximateRun;
}
void approximateRows(const float* u, int rowTiles, const float* v, int sources, int columnPanels, float* out,
                     int stride, simd::Level level = simd::cpuLevel());

// Whether every real within `bound` of `approximate` has the F6.2 text of
// `approximate`: F6.2 writes the sign bit and |x| * 100 rounded to a whole
// number (the exact value's rounding, asterisks beyond the width), so the
// text changes only where x is 0 or |x| * 100 is a whole number and a half.
// `bound` is taken as it stands (its own rounding is the caller's); the
// arithmetic's errors here are covered by a margin. False for NaN,
// infinities and values of 10^6 and beyond.
inline bool sixTwosTextSettled(double approximate, double bound) {
  const double y = std::fabs(approximate) * 100.0;
  const double z = y - 0.5;
  const double nearest = (z + 0x1.8p52) - 0x1.8p52;  // the whole number nearest z (|z| < 2^51)
  // From y to the nearest k + 1/2 (z - nearest is exact) or to 0.
  const double distance = std::min(std::fabs(z - nearest), y);
  return y < 1e8 && distance > 100.0 * bound + 0x1p-46 * (y + 1.0);
}

// values[k] = approximate[k] for k < count, and the indices k whose text
// sixTwosTextSettled(approximate[k], factor * bounds[k]) does not settle into
// `unsettled`, in order; returns how many there are. The same decisions at
// every width.
int settleSixTwos(const float* approximate, double factor, const float* bounds, int count, double* values,
                  int* unsettled, simd::Level level = simd::cpuLevel());

// The terms of S = B - W.C^T: W(s, p) at w[(p - 1) * n + s - 1] (one
// parameter's values side by side) and C(s, p) at c[(p - 1) * cStride + s - 1],
// for s = 1..n and p = 1..parameters.
struct SchurTerms {
  const double* w;
  const double* c;
  std::size_t cStride;
  int n;
  int parameters;
};

// S(i, j) -= W(i, p) * C(j, p) for every row i, the columns j = first..last
// of the column-major S of order n (s[(j - 1) * n + i - 1]), and the
// parameters p in order, skipping those with C(j, p) == 0: each element gets
// the multiplies and subtractions of that plain loop in its order, at every
// width.
void subtractCouplings(const SchurTerms& terms, double* s, int first, int last,
                       simd::Level level = simd::cpuLevel());

}  // namespace corvane
