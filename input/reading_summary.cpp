/*
 * Fills two sets of counters in the store by scanning the finished point tables, then prints the
 * totals of rows and grid points. It needs the placed measurements, NF2 and NDATASET to be final,
 * because nothing here updates the counts afterwards. The optional debug table only reads the
 * store.
 */
#include "input/reading_summary.hpp"

#include <algorithm>
#include <vector>

#include <array>
#include <span>

namespace corvane {
namespace {

void countPointsPerReaction(Store& store) {
  Cf2i& i = store.cf2i;
  for (int r = 1; r <= i.NREACT; ++r) {
    int n = 0;
    for (int p = 1; p <= i.NF2; ++p) {
      // Points carry the reaction code, while NF2REA is indexed by the position r of that code in
      // RLIST.
      if (i.IREAF2(p) == i.RLIST(r)) ++n;
    }
    i.NF2REA(r) = n;
  }
}

void countMeasurementsPerPoint(Store& store) {
  const int nf2 = store.cf2i.NF2;
  for (int p = 1; p <= nf2; ++p) store.cf2.NMEASF2(p) = 0;
  for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
    for (int p = 1; p <= nf2; ++p) {
      // A value of exactly 0 means that data set d does not measure point p; negative values do
      // count.
      if (store.cf2.F2EXP(p, d) != 0.0f) ++store.cf2.NMEASF2(p);
    }
  }
}

void printAllValues(const Store& store, Printer& out) {
  static const Format kPoint("(2F10.4,i5,50F8.2)");
  const Cf2& f = store.cf2;
  const int ndataset = store.cf2i.NDATASET;
  out.free("All read F2:");
  std::vector<float> values(static_cast<std::size_t>(std::max(ndataset, 0)));
  int positive = 0;
  for (int p = 1; p <= store.cf2i.NF2; ++p) {
    for (int d = 1; d <= ndataset; ++d) {
      values[static_cast<std::size_t>(d - 1)] = f.F2EXP(p, d);
      // Only values above 0 count here, so this total falls below the sum of NMEASF2 when negative
      // values were read.
      if (f.F2EXP(p, d) > 0.0f) ++positive;
    }
    out.write(kPoint, f.Q2F2(p), f.XF2(p), store.cf2i.IREAF2(p),
              std::span<const float>(values.data(), static_cast<std::size_t>(ndataset)));
  }
  out.free("Check total number of points=", positive);
}

}  // namespace

void summarizeReading(Store& store, int rowsRead, Printer& out) {
  static const Format kTotal("('Read in ',i4,' total  XS points')");
  static const Format kUnique("('Read in ',i4,' unique XS points')");
  static const Format kTotalWide("('Read in ',i10,' total  XS points')");
  static const Format kUniqueWide("('Read in ',i10,' unique XS points')");
  countPointsPerReaction(store);
  out.free(" ");
  out.writeWhole(kTotal, kTotalWide, rowsRead);
  out.writeWhole(kUnique, kUniqueWide, store.cf2i.NF2);
  out.free(" ");
  countMeasurementsPerPoint(store);
  if (store.cdebug.IDEBUG > 0) printAllValues(store, out);
}

}  // namespace corvane
