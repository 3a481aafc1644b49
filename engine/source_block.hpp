// The source block of the normal equations from a dense panel of shifts.
#pragma once

#include "run/simd.hpp"

namespace corvane {

// A dense panel of the correlated shifts of one data set: rows are its
// measurements, columns its sources (row-major, `stride` doubles per row, a
// multiple of kPanelAlign, the columns past the sources zero).
inline constexpr int kPanelAlign = 16;

// Adds c(a, b) += (g(i, a) * g(i, b)) * w(i) for every a <= b < columns, the
// rows i = 0..rows-1 taken in turn, so each element receives exactly the sums
// of the pair-by-pair loop over the measurements in the same order.
//   g  (in)     [rows, stride]    the panel
//   w  (in)     [rows]            weight of each row, 1/sigma^2
//   c  (in/out) [stride, stride]  row-major; the upper triangle a <= b is
//                                 updated, other elements are scratch
void addWeightedProducts(const double* g, const double* w, int rows, int columns, int stride,
                         double* c, simd::Level level = simd::cpuLevel());

}  // namespace corvane
