#include "engine/chi2.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <thread>

#include "results/ordered_text.hpp"
#include "results/point_blocks.hpp"
#include "results/source_sums.hpp"
#include "run/parallel.hpp"
#include "run/threads.hpp"
#include "run/warning.hpp"

namespace corvane {
namespace {

// m + sum_j Gamma(j)·t(j) for one measurement. Kept out of line: inlined
// into the loops that format records, the sum was held in memory instead of
// a register, which made every term wait for a store and a load.
template <class Shift>
[[gnu::noinline]] double shifted(const Store& store, int pt, int ds, Shift t) {
  const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
  const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, ds);
  double value = store.cf2.F2EXP(pt, ds);
  for (std::size_t a = 0; a < sources.size() && sources[a] <= store.cf2i.NSYSTOT; ++a) {
    if (gamma[a] != 0) value += gamma[a] * t(sources[a]);
  }
  return value;
}

double square(double x) { return x * x; }

// With xF3: the leverage w v^T K^-1 v of measurement (pt, ds) in its point
// block, v the derivatives of its model (as in pointBlock); 1 where the
// point's parameters follow the measurement exactly.
double blockLeverage(const Store& store, const PointBlock& block, int pt, int ds) {
  std::array<bool, 3> kept{};
  for (std::size_t m = 0; m < 3; ++m) kept[m] = block.active(static_cast<int>(m));
  SmallMatrix g{};
  invertMembers(block.k, kept, g);
  // The signs in v must match those of the prediction in sharedPointChi2, where FL and xF3 are
  // subtracted with the same charge.
  const double charge = store.cf2i.IREASET(ds) == 615 ? 1.0 : -1.0;
  const std::array<double, 3> v{1.0, -double{store.cf2.FLCOEXP(pt, ds)}, -charge * store.cf2.F3COEXP(pt, ds)};
  double h = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) h += v[i] * g[i][j] * v[j];
  }
  return h / square(store.cf2.TOTUCEXP(pt, ds));
}

// The grid points that data set ds measures, ascending.
void measuredPoints(const Store& store, int ds, std::vector<int>& points) {
  points.clear();
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    if (store.cf2.F2EXP(pt, ds) != 0) points.push_back(pt);
  }
}

// value/reference - 1, and 0 when both agree exactly (also when both are 0).
double relativeDifference(double value, double reference) {
  return value == reference ? 0.0 : value / reference - 1;
}

// work(ds) for ds = 1..count on up to threadCount() threads (this one
// among them) that take the data sets in turn: where the threads share the
// cores with other work, none is left with a long piece of its own at the
// end. Each data set's results are its own, so the order does not matter.
template <class Work>
void forEachDataSetInTurn(int count, Work work) {
  std::atomic<int> next{0};
  const auto takeInTurn = [&] {
    for (int ds; (ds = next.fetch_add(1) + 1) <= count;) work(ds);
  };
  std::vector<std::thread> others;
  for (int t = 1; t < std::min(threadCount(), count); ++t) others.emplace_back(takeInTurn);
  takeInTurn();
  for (std::thread& t : others) t.join();
}

}  // namespace

MovedMeasurements movedMeasurements(const Store& store, bool withFittedErrors) {
  const Cf2& f = store.cf2;
  const auto& shift = store.cf2out.SHIFT;
  const auto count = static_cast<std::size_t>(std::max(store.cf2i.NDATASET, 0));
  MovedMeasurements m{std::vector<std::vector<int>>(count), std::vector<std::vector<double>>(count), {}};
  if (withFittedErrors) m.fittedErrorSquares.resize(count);
  forEachDataSetInTurn(store.cf2i.NDATASET, [&](int ds) {
    std::vector<int>& points = m.points[std::size_t(ds - 1)];
    std::vector<double>& moved = m.moved[std::size_t(ds - 1)];
    measuredPoints(store, ds, points);
    moved.resize(points.size());
    const SourceSum movedSum{moved.data(), [&](int pt) { return double{f.F2EXP(pt, ds)}; },
                             [&shift](const auto& g, int j) { return g * double{shift(j)}; }};
    if (!withFittedErrors) {
      sumOverSourcesTogether(store, ds, points, movedSum);
      return;
    }
    // Both sums of a row in one pass over its shifts.
    std::vector<double>& errors = m.fittedErrorSquares[std::size_t(ds - 1)];
    errors.resize(points.size());
    const FittedErrorSquare error{store, ds};
    sumOverSourcesTogether(store, ds, points, movedSum, SourceSum{errors.data(), error, error});
  });
  return m;
}

Chi2Sum chi2WithMap(const Store& store, Printer& map) { return chi2WithMap(store, movedMeasurements(store), map); }

Chi2Sum chi2WithMap(const Store& store, const MovedMeasurements& moved, Printer& map) {
  static const Format kRecord("(i4,i4,5F14.6)");
  const Cf2& f = store.cf2;
  // Each data set's records and chi2 terms are formed on one of
  // threadCount() threads, which take the data sets in turn; this thread,
  // between the data sets it forms, writes every part that is ready in
  // data-set order, so that the writing overlaps the forming. The terms are
  // added up afterwards in data-set, point order, as one pass over them would.
  struct DataSetPart {
    HeldText records;
    std::vector<double> terms;
  };
  const int ndataset = std::max(store.cf2i.NDATASET, 0);
  std::vector<DataSetPart> parts(static_cast<std::size_t>(ndataset));
  std::vector<std::atomic<bool>> formed(static_cast<std::size_t>(ndataset));
  std::atomic<int> next{0};
  const auto form = [&](int ds) {
    DataSetPart& part = parts[static_cast<std::size_t>(ds - 1)];
    std::ostream text(&part.records);
    RecordBatch records(kRecord, text);
    const std::vector<int>& points = moved.points[std::size_t(ds - 1)];
    const std::vector<double>& values = moved.moved[std::size_t(ds - 1)];
    for (std::size_t k = 0; k < points.size(); ++k) {
      const int pt = points[k];
      const float m = f.F2EXP(pt, ds);
      const double sigma = f.TOTUCEXP(pt, ds);
      const double residual = store.cf2out.AVE(pt) - values[k];
      part.terms.push_back(square(residual / sigma));
      double pull = 0;
      if (f.NMEASF2(pt) > 1) {
        // The difference of variances vanishes only when float rounding hides it.
        const double spread = std::sqrt(std::fabs(square(sigma) - square(store.cf2out.EUNC(pt))));
        if (spread > 0) pull = residual / spread;
      }
      records.add(ds, f.NMEASF2(pt), f.Q2F2(pt), f.XF2(pt), pull, m, values[k]);
    }
    records.flush();
    formed[static_cast<std::size_t>(ds - 1)].store(true, std::memory_order_release);
  };
  const auto formInTurn = [&] {
    for (int ds; (ds = next.fetch_add(1) + 1) <= ndataset;) form(ds);
  };
  int written = 0;
  const auto writeFormed = [&] {
    while (written < ndataset && formed[static_cast<std::size_t>(written)].load(std::memory_order_acquire)) {
      HeldText& records = parts[static_cast<std::size_t>(written)].records;
      records.writeTo(map.stream());
      records.release();
      ++written;
    }
  };
  std::vector<std::thread> others;
  for (int t = 1; t < std::min(threadCount(), ndataset); ++t) others.emplace_back(formInTurn);
  for (int ds; (ds = next.fetch_add(1) + 1) <= ndataset;) {
    form(ds);
    writeFormed();
  }
  for (std::thread& t : others) t.join();
  writeFormed();
  Chi2Sum sum;
  for (const DataSetPart& part : parts) {
    for (const double term : part.terms) sum.chi2 += term;
    sum.ndf += static_cast<int>(part.terms.size());
  }
  return sum;
}

std::vector<SharedPointChi2> sharedPointChi2(const Store& store) {
  return sharedPointChi2(store, movedMeasurements(store));
}

std::vector<SharedPointChi2> sharedPointChi2(const Store& store, const MovedMeasurements& moved) {
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  const int nf2 = store.cf2i.NF2;
  const int ndataset = store.cf2i.NDATASET;
  const bool extraction = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  const bool xf3 = decimalDigit(store.cf2i.IAVMETH, 1) == 1;
  std::vector<double> weightSum(static_cast<std::size_t>(nf2) + 1, 0.0);
  for (int ds = 1; ds <= ndataset; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) != 0) weightSum[static_cast<std::size_t>(pt)] += 1 / square(f.TOTUCEXP(pt, ds));
    }
  }
  // Every data set's sums are its own: the data sets are shared out among threads.
  std::vector<SharedPointChi2> sums(static_cast<std::size_t>(std::max(ndataset, 0)));
  forEachPiece(ndataset, [&](int firstSet, int endSet) {
    for (int ds = firstSet + 1; ds <= endSet; ++ds) {
      SharedPointChi2& sum = sums[static_cast<std::size_t>(ds - 1)];
      sum.dataSet = ds;
      const std::vector<int>& points = moved.points[std::size_t(ds - 1)];
      const std::vector<double>& values = moved.moved[std::size_t(ds - 1)];
      for (std::size_t k = 0; k < points.size(); ++k) {
        const int pt = points[k];
        if (f.NMEASF2(pt) < 2) continue;
        double predicted = res.AVE(pt);
        if (extraction) predicted -= f.FLCOEXP(pt, ds) * double{res.AVE(nf2 + pt)};
        if (xf3) {
          const double charge = store.cf2i.IREASET(ds) == 615 ? 1.0 : -1.0;
          predicted -= charge * f.F3COEXP(pt, ds) * double{res.AVE((extraction ? 2 : 1) * nf2 + pt)};
        }
        const double variance = square(f.TOTUCEXP(pt, ds));
        sum.chi2 += square(predicted - values[k]) / variance;
        if (xf3) {
          sum.expected += 1 - blockLeverage(store, pointBlock(store, pt), pt, ds);
        } else {
          sum.expected += 1 - 1 / (variance * weightSum[static_cast<std::size_t>(pt)]);
        }
        ++sum.points;
      }
    }
  });
  return sums;
}

void warnImplausibleChi2(const Store& store, const std::vector<SharedPointChi2>& perDataSet, Printer& out) {
  for (const SharedPointChi2& d : perDataSet) {
    // Written as a negated comparison so that a NaN is skipped as well as 0, which could not serve
    // as divisor below.
    if (d.points < kMinSharedPoints || !(d.expected > 0)) continue;
    // With xF3 a data set can fix its points' parameters alone: less than one
    // degree of freedom left says nothing about its errors.
    if (decimalDigit(store.cf2i.IAVMETH, 1) == 1 && d.expected < 1) continue;
    const double ratio = d.chi2 / d.expected;
    // A chi2 of 2 where 50 is expected gives 0.04 and is reported as errors too large; 300 gives 6
    // and is reported as too small.
    if (ratio >= 0.05 && ratio <= 5) continue;
    // Data set numbers above NF2FILES have no input file to take a name from.
    const std::string name =
        d.dataSet <= store.input.NF2FILES ? std::string(store.input.F2FILES(d.dataSet).trimmed()) : "a toy copy";
    warn(out, "data set " + std::to_string(d.dataSet) + " (" + name + ") has chi2", static_cast<float>(d.chi2),
         "where", static_cast<float>(d.expected), "is expected at its", d.points,
         "points shared with other data sets: the errors look", ratio < 0.05 ? "too large" : "too small",
         "(check the PERCENT flags)");
  }
}

double shiftPenalty(const Store& store) {
  double sum = 0;
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) sum += square(store.cf2out.SHIFT(j));
  return sum;
}

// Check 0 takes the first measurement found at each point and zero shifts, without using the
// generator. Later checks draw values between 1.4 and 1.6 and shifts between -1 and 1: a deviate
// of 0.75 gives 1.55 or 0.5. Points are drawn before shifts, and changing that order changes every
// later check point.
void drawCheckPoint(const Store& store, int ick, SolutionArrays& work) {
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  if (ick == 0) {
    for (int pt = 1; pt <= nf2; ++pt) {
      work.f2ran(pt) = 0;
      for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
        if (store.cf2.F2EXP(pt, ds) != 0) {
          work.f2ran(pt) = store.cf2.F2EXP(pt, ds);
          break;
        }
      }
    }
    for (int j = 1; j <= nsys; ++j) work.sysran(j) = 0;
    return;
  }
  for (int pt = 1; pt <= nf2; ++pt) work.f2ran(pt) = 1.5 + 0.2 * (work.checkGenerator.next() - 0.5);
  for (int j = 1; j <= nsys; ++j) work.sysran(j) = 2.0 * (work.checkGenerator.next() - 0.5);
}

// The three sums agree when the solution is consistent. At the minimum both expansions reduce to
// chi2Data while the direct sum includes the squared shifts, so chi2Data must contain the shift
// penalty too.
Chi2CheckRow chi2CheckRow(const Store& store, Vec diag, Mat corr, double chi2Data,
                          SolutionArrays& work) {
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  Vec fpar = work.f2ran;
  Vec t = work.sysran;
  Vec rotatedOffset = work.sysran2;
  const auto offset = [&](int j) { return t(j) - res.SHIFT(j); };

  // Projects the offsets onto the eigenvectors, the columns of box2, for use with corr2 and www,
  // which belong to that basis.
  for (int k = 1; k <= nsys; ++k) {
    double sum = 0;
    for (int j = 1; j <= nsys; ++j) sum += work.box2(j, k) * offset(j);
    rotatedOffset(k) = sum;
  }

  Chi2CheckRow row;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      const double moved = shifted(store, pt, ds, [t](int j) { return t(j); });
      row.direct += square((moved - fpar(pt)) / f.TOTUCEXP(pt, ds));
    }
  }
  for (int j = 1; j <= nsys; ++j) row.direct += square(t(j));

  row.averaged = chi2Data;
  row.rotated = chi2Data;
  for (int pt = 1; pt <= nf2; ++pt) {
    double delta1 = 0;
    // Moving the sources away from their fitted shifts moves the best value of each point along:
    // with one source, corr 2, diag 4 and offset 0.5, delta1 is -0.25.
    for (int j = 1; j <= nsys; ++j) delta1 -= corr(j, pt) * offset(j);
    delta1 /= diag(pt);
    double delta2 = 0;
    for (int k = 1; k <= nsys; ++k) delta2 -= work.corr2(k, pt) * rotatedOffset(k);
    delta2 /= diag(pt);
    const double eunc2 = square(res.EUNC(pt));
    row.averaged += square(res.AVE(pt) + delta1 - fpar(pt)) / eunc2;
    row.rotated += square(res.AVE(pt) + delta2 - fpar(pt)) / eunc2;
  }
  // With the points' response already in delta1, the reduced matrix box3 adds the cost of the
  // offsets themselves.
  for (int j = 1; j <= nsys; ++j) {
    for (int k = 1; k <= nsys; ++k) row.averaged += offset(j) * work.box3(j, k) * offset(k);
  }
  // In the eigenbasis that matrix is diagonal, so the double sum becomes one sum weighted by the
  // eigenvalues.
  for (int k = 1; k <= nsys; ++k) row.rotated += square(rotatedOffset(k)) * work.www(k);
  return row;
}

void printChi2Check(const Store& store, Printer& out, Vec diag, Mat corr, double chi2Data,
                    SolutionArrays& work) {
  static const Format kHeader("(A4,3A16,2A16)");
  static const Format kRow("(I4,3E16.6,2E16.6)");
  out.free(" ");
  out.free("Check Chi2 for several points");
  out.free(" ");
  out.write(kHeader, " Check ", " Std Chi2 ", "Ave1 Chi2 ", "Ave2 Chi2 ", "Ave1/Std-1 ",
            "Ave2/Std-1 ");
  // The upper bound is included, so ICHECK = 0 still prints the row of check 0.
  for (int ick = 0; ick <= store.cf2i.ICHECK; ++ick) {
    drawCheckPoint(store, ick, work);
    const Chi2CheckRow row = chi2CheckRow(store, diag, corr, chi2Data, work);
    out.write(kRow, ick, row.direct, row.averaged, row.rotated,
              relativeDifference(row.averaged, row.direct), relativeDifference(row.rotated, row.direct));
  }
}

}  // namespace corvane
