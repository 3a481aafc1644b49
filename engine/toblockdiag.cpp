#include "engine/toblockdiag.hpp"

#include <cmath>
#include <exception>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

#include "engine/chi2.hpp"
#include "engine/couplings.hpp"
#include "engine/diagonalise.hpp"
#include "engine/failures.hpp"
#include "engine/linear_algebra.hpp"
#include "engine/statistical_errors.hpp"
#include "results/averaged_table.hpp"
#include "results/flxf3proc.hpp"
#include "results/outf2.hpp"
#include "results/output_file.hpp"
#include "results/result_tables.hpp"
#include "results/writef2fl.hpp"
#include "run/parallel.hpp"

namespace corvane {
namespace {

// The span is right only because the first index of a Mat runs through contiguous memory, so a
// column is one unbroken stretch of doubles.
std::span<const double> column(Mat a, int k, int n) { return {a.at(1, k), static_cast<std::size_t>(n)}; }
std::span<const double> entries(Vec v, int from, int n) { return {v.at(from), static_cast<std::size_t>(n)}; }

void printBoxColumns(Printer& out, int nsys, Mat box) {
  static const Format kColumn("(10F8.4)");
  for (int k = 1; k <= nsys; ++k) out.write(kColumn, column(box, k, nsys));
}

void printSystem(const Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box,
                 Mat corrt) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  out.free("in toblock");
  printBoxColumns(out, nsys, box);
  out.free(entries(last, 1, nsys + npar));
  out.free(entries(diag, 1, npar));
  out.free("corrT:");
  for (int p = 1; p <= npar; ++p) out.free(column(corrt, p, nsys));
  out.free("corr:");
  for (int p = 1; p <= npar; ++p) out.free(column(corr, p, nsys));
}

// The negated comparison also catches NaN. This has to run before the elimination, which divides
// by diag, and before computeErrors takes sqrt(1 / diag(p)).
void checkDiagonal(const Store& store, Vec diag) {
  for (int p = 1; p <= store.cf2i.NPAR; ++p) {
    if (!(diag(p) > 0) || !std::isfinite(diag(p))) failParameterWithoutInformation(store, p, diag(p));
  }
}

// box -> M = B - sum_p corrt(.,p) corr(.,p)^T / diag(p), and the reduced
// right-hand side of the sources. A parameter reaches only the sources of the
// data sets that measure it; zero couplings are skipped.
void eliminateParameters(const Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box,
                         const CouplingLists& rows) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  if (store.cdebug.IDEBUG > 4) {
    for (int p = 1; p <= npar; ++p) {
      for (int j = 1; j <= nsys; ++j) out.free(p, j, -corr(j, p) / diag(p));
    }
  }
  eliminateCouplings(corr, rows, diag, last, npar, nsys, box);
}

void solveSources(const Store& store, Printer& out, Vec last, Mat box) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  // On success the solution replaces the right-hand side from last(npar + 1) on and the inverse
  // replaces box. The dump comes before the status is acted on, so it also appears for a failed
  // solve.
  const int status = solveAndInvertSpd(nsys, box, last.at(npar + 1));
  if (store.cdebug.IDEBUG > 4) {
    out.free(status);
    printBoxColumns(out, nsys, box);
    out.free(entries(last, npar + 1, nsys));
  }
  if (status != 0) failSourceSolve(store, status);
}

void reportShifts(Store& store, Printer& out, Vec last, Mat box) {
  static const Format kShift("(i3,'  ',A32,2F10.4)");
  const int npar = store.cf2i.NPAR;
  out.free(" ");
  out.free("Fitted systematics:");
  out.free(" ");
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) {
    // box holds the inverse by now, so its diagonal gives the variances of the shifts. The shifts
    // are printed from last because SHIFT is filled only after this report.
    store.cf2outd.SHIFTERR(j) = std::sqrt(box(j, j));
    const Text132 name(store.cn.SYSNAM(j).beforeFirstBlank());
    out.write(kShift, j, name, last(npar + j), store.cf2outd.SHIFTERR(j));
  }
}

// AVE from the parameter rows with the shifts rounded to single precision.
void backSubstitute(Store& store, Vec diag, Vec last, Mat corrt) {
  const int nsys = store.cf2i.NSYSTOT;
  const auto& shift = store.cf2out.SHIFT;
  for (int p = 1; p <= store.cf2i.NPAR; ++p) {
    // For last(p) = 10, diag(p) = 4 and one source with corrt 2 and shift 0.5, AVE is (10 - 0.5 *
    // 2) / 4 = 2.25.
    double rhs = last(p);
    for (int j = 1; j <= nsys; ++j) rhs -= shift(j) * corrt(j, p);
    store.cf2out.AVE(p) = static_cast<float>(rhs / diag(p));
  }
}

void computeErrors(Store& store, Printer& out, Vec diag, Vec dfl, Mat v, SolutionArrays& work,
                   const CouplingLists& rows) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  const bool dump = store.cdebug.IDEBUG > 3;
  Cf2out& res = store.cf2out;
  const std::vector<double> variance = correlatedVariances(rows, v, nsys, npar);
  for (int p = 1; p <= npar; ++p) {
    const double ecor = std::sqrt(variance[static_cast<std::size_t>(p - 1)]) / diag(p);
    const double eunc = std::sqrt(1 / diag(p));
    res.ECOR(p) = static_cast<float>(ecor);
    res.EUNC(p) = static_cast<float>(eunc);
    res.ETOT(p) = static_cast<float>(std::sqrt(ecor * ecor + eunc * eunc));
    if (dump) out.free(p, res.ECOR(p));
  }
  statisticalErrors(store, dfl);
  if (!dump) return;
  for (int p = 1; p <= npar; ++p) {
    double sum = 0;
    for (int k = 1; k <= nsys; ++k) sum += work.corr2(k, p) * work.corr2(k, p) / (diag(p) * diag(p) * work.www(k));
    out.free(std::sqrt(sum));
  }
}

// Values and errors of the grid points back from logarithms; the couplings
// scale with the value so that per-source effects divided by AVE stay relative.
void returnFromLogarithms(Store& store, Mat corr, Mat corr2) {
  Cf2out& res = store.cf2out;
  const int nsys = store.cf2i.NSYSTOT;
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    // An error on the logarithm times the value is the error on the linear scale: AVE = ln 2 with
    // ETOT = 0.05 becomes 2 with 0.1. A second call would exponentiate again, so this may run only
    // once per solution.
    const float value = std::exp(res.AVE(pt));
    res.AVE(pt) = value;
    res.EUNC(pt) *= value;
    res.ESTAT(pt) *= value;
    res.ECOR(pt) *= value;
    res.ETOT(pt) *= value;
    for (int k = 1; k <= nsys; ++k) corr2(k, pt) *= value;
    for (int j = 1; j <= nsys; ++j) corr(j, pt) *= value;
  }
}

void printChi2Lines(Printer& out, double chi2Data, double penalty, int ndf, int nf2) {
  static const Format kData("('Chi2 EXCLUDING systematics=',F10.4)");
  static const Format kTotal("('TOTAL Chi2/ndf=',F10.4,'/',i4)");
  static const Format kDataWide("('Chi2 EXCLUDING systematics=',F16.4)");
  static const Format kTotalWide("('TOTAL Chi2/ndf=',F16.4,'/',i10)");
  out.free(" ");
  out.writeWhole(kData, kDataWide, chi2Data);
  out.free(" ");
  // A data chi2 of 12 with penalty 3, ndf 20 and nf2 8 prints as 15 / 12, one degree of freedom
  // going to each averaged point.
  out.writeWhole(kTotal, kTotalWide, chi2Data + penalty, ndf - nf2);
  out.free(" ");
}

// chi2, map, check and the tables of a plain average (IAVMETH = 0).
void reportAverage(Store& store, Printer& out, Vec diag, Mat corr, SolutionArrays& work,
                   const MovedMeasurements& moved) {
  OutputFile mapFile("output/chi2map.dat");
  const Chi2Sum sum = chi2WithMap(store, moved, mapFile.printer());
  mapFile.close();
  if (store.cf2i.ICHECK != 0) printChi2Check(store, out, diag, corr, sum.chi2, work);
  if (store.cstat.LOGAVE) returnFromLogarithms(store, corr, work.corr2);
  writeResultTables(store, out);
  printChi2Lines(out, sum.chi2, shiftPenalty(store), sum.ndf, store.cf2i.NF2);
}

// solveDecoupled with the couplings of the parameter rows in corrt, which
// may be corr itself: corrt is read only before anything writes corr.
void solveWithRows(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat corrt, Mat box, Vec dfl,
                   SolutionArrays& work) {
  const int idebug = store.cdebug.IDEBUG;
  const bool reporting = store.cstat.NSTATADJ == 0 || idebug > 2;

  if (idebug > 4) printSystem(store, out, diag, last, corr, box, corrt);
  checkDiagonal(store, diag);
  // The lists of corrt, which stays as it is from here on.
  const CouplingLists rows(corrt, store.cf2i.NSYSTOT, store.cf2i.NPAR);
  eliminateParameters(store, out, diag, last, corr, box, rows);
  if (idebug > 4) {
    printBoxColumns(out, store.cf2i.NSYSTOT, box);
    out.free(entries(last, store.cf2i.NPAR + 1, store.cf2i.NSYSTOT));
  }
  solveSources(store, out, last, box);
  if (reporting) reportShifts(store, out, last, box);
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) {
    store.cf2out.SHIFT(j) = static_cast<float>(last(store.cf2i.NPAR + j));
  }
  backSubstitute(store, diag, last, corrt);
  if (!reporting) return;

  // The moved measurements need only the shifts (and, before the reports
  // return the average from logarithms under LOGAVE, the measurements): they
  // are summed on other threads, a pass over the source tables bound by the
  // memory, while the sources are diagonalised (mostly on one thread) and the
  // errors formed.
  std::exception_ptr movedFailure;
  std::thread moving([&] {
    try {
      work.moved = movedMeasurements(store, recordsUseFittedErrors(store));
    } catch (...) {
      movedFailure = std::current_exception();
    }
  });
  try {
    diagonaliseSources(store, out, box, work, rows);
    computeErrors(store, out, diag, dfl, box, work, rows);
  } catch (...) {
    moving.join();
    throw;
  }
  moving.join();
  if (movedFailure) std::rethrow_exception(movedFailure);
  const MovedMeasurements& moved = work.moved;
  const std::vector<SharedPointChi2> perDataSet = sharedPointChi2(store, moved);
  if (store.cf2i.IAVMETH == 0) reportAverage(store, out, diag, corr, work, moved);
  if (store.cf2i.IAVMETH != 0) writef2fl(store, out, box);
  writeAveragedTables(store, {diag, corr, work.corr2, work.www, box});
  warnImplausibleChi2(store, perDataSet, out);
}

}  // namespace

void solveDecoupled(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                    SolutionArrays& work) {
  solveWithRows(store, out, diag, last, corr, work.corrt, box, dfl, work);
}

void toblockdiag(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                 Vec dxf3, Vec diagst, Vec dflst, SolutionArrays& work) {
  // Without FL or xF3 blocks nothing reduces the couplings of the parameter
  // rows: they are corr as assembled, read in place instead of a copy
  // (megabytes at capacity).
  if (store.cf2i.IAVMETH == 0) {
    solveWithRows(store, out, diag, last, corr, corr, box, dfl, work);
    return;
  }
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      for (int j = 1; j <= nsys; ++j) work.corrt(j, p) = corr(j, p);
    }
  });
  flxf3proc(store, out, diag, last, corr, work.corrt, dfl, dxf3, diagst, dflst);
  solveWithRows(store, out, diag, last, corr, work.corrt, box, dfl, work);
}

}  // namespace corvane
