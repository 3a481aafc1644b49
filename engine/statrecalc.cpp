/*
 * Recomputes measurement errors from the values as read, scaled by the ratio of an estimate of the
 * true value to the measured one. statrecalc walks the grid points and data sets and hands each
 * filled cell to the logarithmic or the linear rule. The linear rule first moves the measurement
 * with the current SYSEXP and the fitted SHIFT, then writes STAEXP and TOTUCEXP, and rewrites
 * SYSEXP last, because the move depends on its old content. A ratio that can not be used ends the
 * run through failRescaling.
 */
#include "engine/statrecalc.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "engine/failures.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

[[noreturn]] void failRescaling(const Store& store, int pt, int ds, const std::string& what) {
  const std::string where = "Data set " + std::to_string(ds) + ", " + gridPoint(store, pt) + ":";
  fail({"Can not rescale the errors:", where, what});
}

// Which errors follow the value when they are rescaled.
bool uncorrelatedIsRelative(const Cstat& c) { return !c.USERELATIVE || c.RELATIVE(0); }
bool sourceIsRelative(const Cstat& c, int j) { return !c.USERELATIVE || c.RELATIVE(j); }

// sum_j SYSEXP(j,pt,ds)·SHIFT(j): the measurement's move by the fitted shifts.
float shiftedBy(const Store& store, int pt, int ds) {
  const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
  const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, ds);
  float sum = 0;
  // Stopping at the first number above NSYSTOT is valid only while a row lists its sources in
  // ascending order, which the binary_search in rescaleSources needs too.
  for (std::size_t a = 0; a < sources.size() && sources[a] <= store.cf2i.NSYSTOT; ++a) {
    if (gamma[a] != 0) sum += gamma[a] * store.cf2out.SHIFT(sources[a]);
  }
  return sum;
}

bool relativeSourceActs(const Store& store, int pt, int ds) {
  const std::span<const int> sources = store.cf2.SYSORIG.sources(pt, ds);
  const std::span<const float> gamma = store.cf2.SYSORIG.values(pt, ds);
  for (std::size_t a = 0; a < sources.size() && sources[a] <= store.cf2i.NSYSTOT; ++a) {
    if (gamma[a] != 0 && sourceIsRelative(store.cstat, sources[a])) return true;
  }
  return false;
}

// SYSEXP(j) = SYSORIG(j)·scal for every relative source j of the measurement;
// a source absent from both stays absent (0·scal is 0, scal being finite).
void rescaleSources(Store& store, int pt, int ds, float scal) {
  Cf2& f = store.cf2;
  const Cstat& c = store.cstat;
  const int nsys = store.cf2i.NSYSTOT;
  const std::span<const int> current = f.SYSEXP.sources(pt, ds);
  const std::span<float> values = f.SYSEXP.values(pt, ds);
  for (std::size_t a = 0; a < current.size() && current[a] <= nsys; ++a) {
    if (sourceIsRelative(c, current[a])) values[a] = f.SYSORIG(current[a], pt, ds) * scal;
  }
  const std::span<const int> read = f.SYSORIG.sources(pt, ds);
  const std::span<const float> readValues = f.SYSORIG.values(pt, ds);
  for (std::size_t a = 0; a < read.size() && read[a] <= nsys; ++a) {
    const int j = read[a];
    // Fetched again for each source, because the set call below adds an entry to this row and an
    // earlier span may no longer describe it.
    const std::span<const int> now = f.SYSEXP.sources(pt, ds);
    if (!sourceIsRelative(c, j) || std::binary_search(now.begin(), now.end(), j)) continue;
    f.SYSEXP.set(j, pt, ds, readValues[a] * scal);
  }
}

// estimate/m for a measurement (m != 0), checked: the estimate must be
// positive and finite, and so must the ratio when a square root is taken.
float checkedRatio(const Store& store, int pt, int ds, const char* estimateName, float estimate,
                   float m, bool underRoot) {
  if (!(estimate > 0) || !std::isfinite(estimate)) {
    failRescaling(store, pt, ds, std::string("the estimate ") + estimateName + " = " + number(estimate) +
                                     " of the measured value " + number(m) + " is not positive and finite");
  }
  const float ratio = estimate / m;
  if (!std::isfinite(ratio) || (underRoot && !(ratio > 0))) {
    failRescaling(store, pt, ds, std::string("the ratio ") + estimateName + "/m = " + number(ratio) +
                                     " (m = " + number(m) + ") can not scale the errors");
  }
  return ratio;
}

// Logarithmic averaging: only the statistical error follows the average, with
// the square root of the ratio of the values.
void rescaleLogarithmic(Store& store, int pt, int ds) {
  Cf2& f = store.cf2;
  const float v = std::exp(f.F2EXP(pt, ds));
  const float a = std::exp(store.cf2out.AVE(pt));
  const float ratio = a / v;
  if (!(ratio > 0) || !std::isfinite(ratio) || !std::isfinite(a)) {
    failRescaling(store, pt, ds, "the ratio of the averaged to the measured value " + number(ratio) +
                                     " is not positive and finite");
  }
  float s = f.STAORIG(pt, ds) * v;
  // With v = 1, a = 4 and STAORIG = 0.1, the absolute error 0.1 grows to 0.2 and becomes 0.05
  // relative to a.
  s = s * std::sqrt(ratio) / a;
  const float u = f.UNCEXP(pt, ds);
  f.STAEXP(pt, ds) = s;
  f.TOTUCEXP(pt, ds) = std::sqrt(s * s + u * u);
}

void rescaleLinear(Store& store, int pt, int ds) {
  Cf2& f = store.cf2;
  const Cf2i& set = store.cf2i;
  const Cstat& c = store.cstat;
  const float m = f.F2EXP(pt, ds);
  const float shift = shiftedBy(store, pt, ds);
  const bool fromShifts = c.NSTATADJ > 0;
  // With m = 2, shift = 0.5 and AVE = 2.9, the ratio e/m is 1.25 for NSTATADJ > 0 and 1.45
  // otherwise, while framed is (2.9 - 0.5) / 2 = 1.2 in both cases.
  const float e = fromShifts ? m + shift : store.cf2out.AVE(pt);
  const char* const eName = fromShifts ? "m + shifts" : "AVE";
  const bool sqrtOfFrame = set.LSQRTSTAT && set.LSQRTSTAT2;
  const bool sqrtOfScal = set.LSQRTSTAT && !set.LSQRTSTAT2;
  const bool separate = set.LSQRTSTAT || set.LCONSTSTAT;
  const bool uncRelative = uncorrelatedIsRelative(c);

  float scal = 0;
  float framed = 0;  // (AVE - shifts)/m, the ratio in the measurement's own frame
  // For m = 0 both factors stay 0, so the errors that follow the value become 0; sumPoint leaves
  // such measurements out as well.
  if (m != 0) {
    // The ratio is tested only when an error will use it, so an unusable estimate does not end the
    // run where nothing is scaled.
    if (sqrtOfScal || uncRelative || relativeSourceActs(store, pt, ds)) {
      scal = checkedRatio(store, pt, ds, eName, e, m, sqrtOfScal);
    }
    if (sqrtOfFrame) framed = checkedRatio(store, pt, ds, "AVE - shifts", store.cf2out.AVE(pt) - shift, m, true);
  }

  // The statistical part is treated apart here and the total rebuilt in quadrature: STAORIG = 0.3,
  // UNCEXP = 0.2 and scal = 4 under sqrtOfScal with a relative uncorrelated error give 0.6, 0.8
  // and a total of 1. Otherwise the total as read scales as a whole, or stays untouched when the
  // uncorrelated error is not relative.
  if (separate) {
    const float s0 = f.STAORIG(pt, ds);
    const float s = sqrtOfFrame ? s0 * std::sqrt(framed) : sqrtOfScal ? s0 * std::sqrt(scal) : s0;
    const float u = uncRelative ? f.UNCEXP(pt, ds) * scal : f.UNCEXP(pt, ds);
    f.STAEXP(pt, ds) = s;
    f.TOTUCEXP(pt, ds) = std::sqrt(s * s + u * u);
  } else if (uncRelative) {
    f.TOTUCEXP(pt, ds) = f.TOTUCORIG(pt, ds) * scal;
  }
  rescaleSources(store, pt, ds, scal);
}

}  // namespace

void statrecalc(Store& store) {
  const bool logarithmic = store.cstat.LOGAVE;
  // A logarithmic average rescales only for NSTATADJ < 0 with LSQRTSTAT; under other settings its
  // errors keep their values.
  if (logarithmic && !(store.cstat.NSTATADJ < 0 && store.cf2i.LSQRTSTAT)) return;
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
      if (store.cf2.TOTUCORIG(pt, ds) == 0) continue;
      if (logarithmic) {
        rescaleLogarithmic(store, pt, ds);
      } else {
        rescaleLinear(store, pt, ds);
      }
    }
  }
}

}  // namespace corvane
