#include "engine/fillarrays.hpp"

#include <array>
#include <cmath>
#include <span>

#include "engine/failures.hpp"

namespace corvane {
namespace {

bool hasFlBlock(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 0) == 1; }

void checkCapacities(const Store& store, int npar) {
  const Cf2i& i = store.cf2i;
  if (i.NDATASET < 0 || i.NDATASET > kMaxDataSets) failCapacity("NDATASET", i.NDATASET, kMaxDataSets);
  if (i.NF2 < 0 || i.NF2 > kMaxGridPoints) failCapacity("NF2", i.NF2, kMaxGridPoints);
  if (i.NSYSTOT < 0 || i.NSYSTOT > kMaxSources) failCapacity("NSYSTOT", i.NSYSTOT, kMaxSources);
  if (npar > kMaxParameters) failCapacity("NPAR", npar, kMaxParameters);
}

// Every present measurement must carry finite values and a usable weight.
void checkMeasurements(const Store& store) {
  const Cf2& f = store.cf2;
  const bool fl = hasFlBlock(store);
  // With IAVMETH != 0 the statistical errors weight the statistical-only matrix.
  const bool statWeights = store.cf2i.IAVMETH != 0;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      const float m = f.F2EXP(pt, ds);
      if (m == 0) continue;
      if (!std::isfinite(m)) failMeasurement(store, pt, ds, "F2EXP", m, "is not finite");
      const float sigma = f.TOTUCEXP(pt, ds);
      if (sigma == 0 || !std::isfinite(sigma)) {
        failMeasurement(store, pt, ds, "TOTUCEXP", sigma,
                        "is not a usable total uncorrelated error (zero or not finite)");
      }
      const float s = f.STAEXP(pt, ds);
      if (!std::isfinite(s) || (statWeights && s == 0)) {
        failMeasurement(store, pt, ds, "STAEXP", s,
                        "is not a usable statistical error (zero or not finite)");
      }
      if (fl && !std::isfinite(f.FLCOEXP(pt, ds))) {
        failMeasurement(store, pt, ds, "FLCOEXP", f.FLCOEXP(pt, ds), "is not finite");
      }
    }
  }
}

void zeroArrays(const Store& store, Vec diag, Vec last, Mat corr, Mat box, Vec dfl, Vec dxf3,
                Vec diagst, Vec dflst) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= npar; ++p) {
    diag(p) = 0;
    diagst(p) = 0;
    for (int j = 1; j <= nsys; ++j) corr(j, p) = 0;
  }
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    dfl(pt) = 0;
    dxf3(pt) = 0;
    dflst(pt) = 0;
  }
  for (int k = 1; k <= npar + nsys; ++k) last(k) = 0;
  for (int k = 1; k <= nsys; ++k) {
    for (int j = 1; j <= nsys; ++j) box(j, k) = 0;
  }
}

// The non-zero correlated shifts of one measurement: a data set touches only
// its own sources, so the source sums run over these alone.
struct Shifts {
  int count = 0;
  std::array<int, kMaxSources> source{};
  std::array<double, kMaxSources> value{};
};

void gatherShifts(const Store& store, int pt, int ds, Shifts& shifts) {
  shifts.count = 0;
  const float* gamma = store.cf2.SYSEXP.at(1, pt, ds);
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) {
    const float g = gamma[j - 1];
    if (g == 0) continue;
    if (!std::isfinite(g)) failMeasurement(store, pt, ds, "SYSEXP", g, "is not finite");
    shifts.source[shifts.count] = j;
    shifts.value[shifts.count] = g;
    ++shifts.count;
  }
}

// Adds the terms of one measurement to every array it reaches.
void addMeasurement(const Store& store, int pt, int ds, const Shifts& g, Vec diag, Vec last,
                    Mat corr, Mat box, Vec dfl, Vec diagst, Vec dflst) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const int npar = store.cf2i.NPAR;
  const double m = f.F2EXP(pt, ds);
  const double sigma = f.TOTUCEXP(pt, ds);
  const double s = f.STAEXP(pt, ds);
  const double w = 1.0 / (sigma * sigma);
  const double ws = s != 0 ? 1.0 / (s * s) : 0.0;  // a zero s is allowed only where diagst is unused

  diag(pt) += w;
  diagst(pt) += ws;
  last(pt) += m * w;
  for (int a = 0; a < g.count; ++a) corr(g.source[a], pt) -= g.value[a] * w;

  if (hasFlBlock(store)) {
    const double fl = f.FLCOEXP(pt, ds);
    const int pl = nf2 + pt;
    diag(pl) += fl * fl * w;
    diagst(pl) += fl * fl * ws;
    last(pl) -= m * fl * w;
    for (int a = 0; a < g.count; ++a) corr(g.source[a], pl) += g.value[a] * fl * w;
    dfl(pt) -= fl * w;
    dflst(pt) -= fl * w;
  }

  for (int a = 0; a < g.count; ++a) last(npar + g.source[a]) -= g.value[a] * m * w;

  // Source block: each pair once, the same term into both triangles.
  for (int a = 0; a < g.count; ++a) {
    const int ja = g.source[a];
    for (int b = a; b < g.count; ++b) {
      const int jb = g.source[b];
      const double term = g.value[a] * g.value[b] * w;
      box(ja, jb) += term;
      if (jb != ja) box(jb, ja) += term;
    }
  }
}

// The soft limit on FL/F2 at every grid point, measured or not.
void addFlLimits(const Store& store, Vec diag, Vec dfl, Vec diagst, Vec dflst) {
  const double r = store.cflconst.RAVERAGE;
  const double e = store.cflconst.RERROR;
  const double c = r / (1.0 + r);
  const double width = e / (1.0 + e);
  if (width == 0 || !std::isfinite(width) || !std::isfinite(c)) failFlLimitWidth(store.cflconst.RERROR);
  const double we = 1.0 / (width * width);
  const int nf2 = store.cf2i.NF2;
  for (int pt = 1; pt <= nf2; ++pt) {
    diag(pt) += c * c * we;
    diagst(pt) += c * c * we;
    diag(nf2 + pt) += we;
    diagst(nf2 + pt) += we;
    dfl(pt) -= c * we;
    dflst(pt) -= c * we;
  }
}

void printArrays(const Store& store, Printer& out, Vec last, Mat corr, Mat box) {
  static const Format kCouplings("(20F10.4)");
  static const Format kLast("(6F12.4)");
  const int nsys = store.cf2i.NSYSTOT;
  const auto column = [nsys](Mat a, int k) { return std::span<const double>(a.at(1, k), nsys); };
  out.free("cor");
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) out.write(kCouplings, column(corr, pt));
  out.free("box");
  for (int k = 1; k <= nsys; ++k) out.write(kCouplings, column(box, k));
  out.free("last");
  out.write(kLast, std::span<const double>(last.at(1), nsys + store.cf2i.NF2));
}

}  // namespace

int parameterCount(const Store& store) {
  const int blocks =
      1 + (decimalDigit(store.cf2i.IAVMETH, 0) == 1) + (decimalDigit(store.cf2i.IAVMETH, 1) == 1);
  return store.cf2i.NF2 * blocks;
}

void fillarrays(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                Vec dxf3, Vec diagst, Vec dflst) {
  const int npar = parameterCount(store);
  checkCapacities(store, npar);
  store.cf2i.NPAR = npar;
  out.free("Total number of SF/X-section points=", npar);
  checkMeasurements(store);
  zeroArrays(store, diag, last, corr, box, dfl, dxf3, diagst, dflst);

  Shifts shifts;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      if (store.cf2.F2EXP(pt, ds) == 0) continue;
      gatherShifts(store, pt, ds, shifts);
      addMeasurement(store, pt, ds, shifts, diag, last, corr, box, dfl, diagst, dflst);
    }
  }
  if (hasFlBlock(store) && store.cflconst.LFLLIMITS) addFlLimits(store, diag, dfl, diagst, dflst);
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) box(j, j) += 1;

  if (store.cdebug.IDEBUG > 4) printArrays(store, out, last, corr, box);
}

}  // namespace corvane
