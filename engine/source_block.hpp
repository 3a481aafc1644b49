// The source block of the normal equations from a dense panel of shifts.
#pragma once

#include "run/simd.hpp"

namespace corvane {

// The kernel works on bands of kProductBand rows of c; a band is the unit in
// which the work may be shared out (see addProducts).
inline constexpr int kProductBand = 6;

// A dense panel of the correlated shifts of one data set: rows are its
// measurements, columns its sources (row-major, `stride` doubles per row, a
// multiple of kPanelAlign at least the columns rounded up to kProductBand, the
// columns past the sources zero).
inline constexpr int kPanelAlign = 16;

inline int panelStride(int columns) {
  const int bands = (columns + kProductBand - 1) / kProductBand * kProductBand;
  return (bands + kPanelAlign - 1) / kPanelAlign * kPanelAlign;
}

// Adds c(a, b) += h(i, a) * h(i, b) for every a <= b < columns with a in the
// rows [aFirst, aEnd) of c, the rows i = 0..rows-1 of h taken in turn: each
// element receives one product and one sum per row (no fused multiply-add), in
// row order, so the bits depend neither on the vector width nor on how the
// bands of c are shared out between calls.
//   h  (in)     [rows, stride]    the panel, rows already scaled by 1/sigma
//   c  (in/out) [stride, stride]  row-major; the upper triangle a <= b of the
//                                 rows [aFirst, aEnd) is updated, the other
//                                 elements of those rows are scratch
//   aFirst, aEnd                  multiples of kProductBand (aEnd may be the
//                                 first multiple at or past columns)
// Of h, only the columns from aFirst rounded down to a multiple of
// kPanelAlign on are read (the tiles start at multiples of their width).
void addProducts(const double* h, int rows, int columns, int stride, double* c, int aFirst, int aEnd,
                 simd::Level level = simd::cpuLevel());

// The same for two panels and every element of the rows [aFirst, aEnd) of c:
// c(a, b) += ha(i, a) * hb(i, b) for b < columns, the rows i in turn, one
// product and one sum per row. ha and hb are laid out as h above.
void addCrossProducts(const double* ha, const double* hb, int rows, int columns, int stride, double* c, int aFirst,
                      int aEnd, simd::Level level = simd::cpuLevel());

// The row work of the dense assembly, in vector lanes at the given width:
// each element gets the scalar operations in their scalar order (one
// conversion of the float, then the products and the sum as written), so the
// bits do not depend on the width.

// h[a] = g[a] / sigma for a < n.
void scaleShifts(const float* g, int n, double sigma, double* h, simd::Level level);

// A run of consecutive sources in a measurement's list: the entries
// [entry, entry + length) carry the sources whose couplings are the elements
// [offset, offset + length) of a parameter's column.
struct SourceRun {
  int entry = 0, offset = 0, length = 0;
};

// column[r.offset + i] -= g[r.entry + i] * w for every run r and i < r.length.
void subtractScaledRuns(const float* g, const SourceRun* runs, int runCount, double w, double* column,
                        simd::Level level);

// rhs[a] -= (g[k][a] * m[k]) * w[k] for a in [aFirst, aEnd), the rows
// k = 0..rows-1 in turn. Only the elements [aFirst, aEnd) of each row are read.
void subtractWeightedRows(const float* const* g, const double* m, const double* w, int rows, double* rhs,
                          int aFirst, int aEnd, simd::Level level);

}  // namespace corvane
