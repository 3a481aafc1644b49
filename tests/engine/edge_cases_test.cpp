// Edge cases of the averaging engine: sources without data, points with one
// measurement, the chi2 check, passes, eigen files, degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "engine/arrays.hpp"
#include "engine/check_generator.hpp"
#include "engine/chi2.hpp"
#include "engine/fillarrays.hpp"
#include "engine/fitf2.hpp"
#include "engine/toblockdiag.hpp"
#include "problems.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

using testing::ProblemShape;

// One pass of assembly and solution with the arrays kept for inspection.
struct Engine {
  // Kept as members so that a test can read the assembled arrays in eq beside the solved ones in
  // work once solve() has returned.
  std::unique_ptr<NormalEquations> eq = std::make_unique<NormalEquations>();
  std::unique_ptr<SolutionArrays> work = std::make_unique<SolutionArrays>();

  // The order matters: toblockdiag takes the eight arrays that fillarrays has just filled from the
  // store, and leaves its results in work and in the store. A test may call this again on the same
  // engine, as the non-reporting pass test does.
  void solve(Store& store, Printer& out) {
    fillarrays(store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
    toblockdiag(store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst,
                eq->dflst, *work);
  }
};

// Writes one measurement into the tables; gamma[0] is the shift of source 1, gamma[1] that of
// source 2, and sources beyond the vector are left untouched. The caller sets NF2, NDATASET and
// NSYSTOT. Use each point and data set pair once, because a second call overwrites the values but
// still raises NMEASF2, and give a value other than 0, which the dense sums below take as no
// measurement.
void addMeasurement(Store& store, int pt, int ds, float m, float sigma, std::vector<float> gamma = {}) {
  store.cf2.F2EXP(pt, ds) = m;
  store.cf2.TOTUCEXP(pt, ds) = sigma;
  store.cf2.STAEXP(pt, ds) = 0.5f * sigma;
  store.cf2.FLCOEXP(pt, ds) = 0.3f;
  for (std::size_t j = 0; j < gamma.size(); ++j) store.cf2.SYSEXP(static_cast<int>(j) + 1, pt, ds) = gamma[j];
  ++store.cf2.NMEASF2(pt);
}

// Reads one row per line and ends a row at the first field that is not a number, so a blank line
// gives an empty row. A file that can not be opened gives no rows at all, which is why the callers
// check the number of rows before they index into them.
std::vector<std::vector<double>> readNumbers(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    rows.emplace_back();
    for (double x; fields >> x;) rows.back().push_back(x);
  }
  return rows;
}

// The 8 is the number of sources; the test of the unused source relies on it when it expects the
// name src8 in the table of shifts.
const ProblemShape kShared{"Shared", 31, 5, 40, 8, 0.5, false, false};

class EngineEdge : public testing::EngineDirectory {};

TEST_F(EngineEdge, NoSourcesGiveThePlainWeightedMean) {
  auto store = std::make_unique<Store>();
  store->cf2i.NF2 = 1;
  store->cf2i.NDATASET = 2;
  addMeasurement(*store, 1, 1, 1.0f, 0.1f);
  addMeasurement(*store, 1, 2, 1.3f, 0.2f);
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);

  // Weights 100 and 25: (100·1.0 + 25·1.3)/125, error 1/sqrt(125).
  EXPECT_NEAR(store->cf2out.AVE(1), 1.06, 1e-6);
  EXPECT_NEAR(store->cf2out.EUNC(1), std::sqrt(1.0 / 125), 1e-7);
  EXPECT_EQ(store->cf2out.ECOR(1), 0.0f);
  // Without sources nothing is added to the uncorrelated error, so the two must agree exactly and
  // not just within a tolerance.
  EXPECT_EQ(store->cf2out.ETOT(1), store->cf2out.EUNC(1));
  EXPECT_EQ(testing::countLines(text.str(), "Fitted systematics:"), 1);
  // (0.06/0.1)^2 + (0.24/0.2)^2, one degree of freedom.
  EXPECT_NE(text.str().find("Chi2 EXCLUDING systematics=    1.8000"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("TOTAL Chi2/ndf=    1.8000/   1"), std::string::npos) << text.str();
}

// The errors are a power of two so that the expected value has no rounding: the weight is 2^18 =
// 262144 and each term 0.25 x 262144 = 65536. With four decimals 131072.0000 takes 11 characters,
// one more than the 10 of the usual field seen in the test above, so a wider form is expected for
// chi2 and for the degrees of freedom.
TEST_F(EngineEdge, ChiSquareBeyondItsPrintedFieldIsShownWhole) {
  auto store = std::make_unique<Store>();
  store->cf2i.NF2 = 1;
  store->cf2i.NDATASET = 2;
  addMeasurement(*store, 1, 1, 1.0f, 0.001953125f);  // 2^-9, exact
  addMeasurement(*store, 1, 2, 2.0f, 0.001953125f);
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);

  // Each measurement 0.5 = 256 errors from the mean: 2 x 256^2.
  EXPECT_NE(text.str().find("Chi2 EXCLUDING systematics=     131072.0000\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("TOTAL Chi2/ndf=     131072.0000/         1\n"), std::string::npos) << text.str();
}

// A source that no measurement depends on has just its own penalty term, 1 on the diagonal and 0
// elsewhere in its row. Its shift, error, eigenvalue and eigenvector therefore follow without
// rounding, and most checks here are exact.
TEST_F(EngineEdge, UnusedSourceIsFittedToZeroWithUnitErrorAndUnitEigenvector) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, kShared);
  const int unused = store->cf2i.NSYSTOT;  // no data set uses the last source
  std::ostringstream text;
  Printer out(text);
  Engine engine;
  engine.solve(*store, out);

  EXPECT_EQ(store->cf2out.SHIFT(unused), 0.0f);
  EXPECT_EQ(store->cf2outd.SHIFTERR(unused), 1.0);
  char line[80];
  std::snprintf(line, sizeof line, "%3d  %-32s%10.4f%10.4f\n", unused, "src8", 0.0, 1.0);
  EXPECT_NE(text.str().find(line), std::string::npos) << "name cut at its first blank:\n" << text.str();

  const SolutionArrays& w = *engine.work;
  // The eigenvectors are ordered by eigenvalue, so the column that belongs to the unused source is
  // not known beforehand. It is found by its non-zero component; the count then proves that no
  // other eigenvector mixes with this source.
  int found = 0;
  for (int k = 1; k <= unused; ++k) {
    if (w.box2(unused, k) == 0) continue;
    ++found;
    EXPECT_EQ(w.www(k), 1.0);
    EXPECT_EQ(w.box2(unused, k), 1.0);
    for (int j = 1; j < unused; ++j) EXPECT_EQ(w.box2(j, k), 0.0) << "component " << j;
    // The rotated coupling of this source to each averaged value must vanish too, or the source
    // would add to the correlated errors.
    for (int p = 1; p <= store->cf2i.NPAR; ++p) EXPECT_EQ(w.corr2(k, p), 0.0) << "parameter " << p;
  }
  EXPECT_EQ(found, 1);
}

// With one data set each average can follow its measurement whatever the shifts are, so the
// penalty alone decides them: they stay at 0 with error 1. The correlated error of a point is then
// the quadratic sum of its shifts over the sources.
TEST_F(EngineEdge, OneMeasurementPerPointReproducesTheInput) {
  auto store = std::make_unique<Store>();
  ProblemShape single{"Single", 32, 1, 12, 4, 1.0, false, false};
  testing::fillRandomProblem(*store, single);
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);

  const Cf2& f = store->cf2;
  for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
    SCOPED_TRACE("grid point " + std::to_string(pt));
    EXPECT_FLOAT_EQ(store->cf2out.AVE(pt), f.F2EXP(pt, 1));
    EXPECT_FLOAT_EQ(store->cf2out.EUNC(pt), f.TOTUCEXP(pt, 1));
    double sum = 0;
    for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) sum += double{f.SYSEXP(j, pt, 1)} * f.SYSEXP(j, pt, 1);
    EXPECT_NEAR(store->cf2out.ECOR(pt), std::sqrt(sum), 1e-6 * store->cf2out.ETOT(pt));
  }
  for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
    EXPECT_NEAR(store->cf2out.SHIFT(j), 0.0, 1e-6);
    EXPECT_NEAR(store->cf2outd.SHIFTERR(j), 1.0, 1e-6);
  }
  // 12 measurements less 12 averaged points leave 0 degrees of freedom, and the line must still be
  // printed in order.
  EXPECT_NE(text.str().find("TOTAL Chi2/ndf=    0.0000/   0"), std::string::npos) << text.str();

  const auto map = readNumbers("output/chi2map.dat");
  ASSERT_EQ(static_cast<int>(map.size()), store->cf2i.NF2);
  for (const auto& record : map) {
    ASSERT_EQ(record.size(), 7u);
    EXPECT_EQ(record[1], 1) << "one measurement at the point";
    EXPECT_EQ(record[4], 0) << "no pull without a second measurement";
    EXPECT_NEAR(record[6], record[5], 1e-5) << "moved by shifts of zero";
  }
}

// Compares three ways to compute chi2 at the same drawn point. The averaged and the rotated forms
// must both fall short of the direct one by the same amount, the penalty of the fitted shifts,
// wherever the point lies.
TEST_F(EngineEdge, ChiSquareCheckDiffersFromTheDirectValueByTheShiftPenalty) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, kShared);
  store->cf2i.ICHECK = 3;
  std::ostringstream text;
  Printer out(text);
  Engine engine;
  engine.solve(*store, out);

  std::ostringstream ignored;
  Printer map(ignored);
  const double chi2Data = chi2WithMap(*store, map).chi2;
  const double penalty = shiftPenalty(*store);
  // With a penalty near zero the comparisons below would also pass for forms that do not differ at
  // all, so the problem must give shifts that matter.
  ASSERT_GT(penalty, 1e-3) << "a fit with non-zero shifts";
  // A separate set of arrays, because drawCheckPoint and chi2CheckRow get it to work on. The four
  // arrays of the solution are copied in again for each point, so nothing left by one point
  // reaches the next and engine.work stays as solved.
  auto work = std::make_unique<SolutionArrays>();
  for (int ick = 0; ick <= store->cf2i.ICHECK; ++ick) {
    for (int k = 1; k <= store->cf2i.NSYSTOT; ++k) {  // the diagonalised sources of the solution
      work->www(k) = engine.work->www(k);
      for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
        work->box2(j, k) = engine.work->box2(j, k);
        work->box3(j, k) = engine.work->box3(j, k);
      }
      for (int p = 1; p <= store->cf2i.NPAR; ++p) work->corr2(k, p) = engine.work->corr2(k, p);
    }
    drawCheckPoint(*store, ick, *work);
    const Chi2CheckRow row = chi2CheckRow(*store, engine.eq->diag, engine.eq->corr, chi2Data, *work);
    SCOPED_TRACE("check point " + std::to_string(ick));
    EXPECT_NEAR(row.direct - row.averaged, penalty, 1e-5 * row.direct);
    EXPECT_NEAR(row.direct - row.rotated, penalty, 1e-5 * row.direct);
  }
  const auto lines = testing::linesOf(text.str());
  const auto header = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("Std Chi2") != std::string::npos; });
  ASSERT_NE(header, lines.end()) << text.str();
  // The header and the four rows for check points 0 to 3 make five lines; the loop below would
  // otherwise read past the end.
  ASSERT_GE(lines.end() - header, 5);
  // The index of the check point stands in the first four characters of its row.
  for (int ick = 0; ick <= 3; ++ick) EXPECT_EQ(std::stoi(header[ick + 1].substr(0, 4)), ick);
}

// Compares the generator draw by draw with the standard library's engine, so a changed multiplier,
// modulus or start shows up at once. The check points depend on this sequence being the same in
// each run.
TEST(CheckGenerator, IsTheMinimalStandardSequenceFromOne) {
  CheckGenerator generator;
  std::minstd_rand reference;  // x <- 48271·x mod (2^31 - 1), started at 1
  for (int k = 0; k < 10000; ++k) {
    // Divided in double and rounded to float once, as the comparison is exact. States close to the
    // modulus round up to 1.0f, for example 2147483646/2147483647; for those just the open range
    // (0, 1) is required of the generator and not equality.
    const float expected = static_cast<float>(static_cast<double>(reference()) / 2147483647.0);
    const float u = generator.next();
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    if (expected < 1.0f) {
      ASSERT_EQ(u, expected) << "draw " << k;
    }
  }
}

// The starting NSTATADJ and IDEBUG of a run, then how many passes it must make and how many of
// them must print the report.
struct PassCase {
  int nstatadj;
  int idebug;
  int passes;
  int reports;
};

class Passes : public testing::EngineDirectory, public ::testing::WithParamInterface<PassCase> {};

// NSTATADJ moves one step toward zero per pass and the pass at zero is the last: 3 runs as 3, 2,
// 1, 0 and -3 as -3, -2, -1, 0, four passes each with one report. In the case with IDEBUG 3 the
// passes 2, 1 and 0 all report.
TEST_P(Passes, CountTowardZeroAndReportOnTheLast) {
  const PassCase c = GetParam();
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, ProblemShape{"Small", 33, 2, 6, 2, 0.8, false, false});
  store->cstat.NSTATADJ = c.nstatadj;
  store->cdebug.IDEBUG = c.idebug;
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);
  EXPECT_EQ(testing::countLines(text.str(), "Total number of SF/X-section points="), c.passes);
  EXPECT_EQ(testing::countLines(text.str(), "Fitted systematics:"), c.reports);
  EXPECT_EQ(testing::countLines(text.str(), "TOTAL Chi2/ndf="), c.reports);
  EXPECT_EQ(store->cstat.NSTATADJ, 0);
}

INSTANTIATE_TEST_SUITE_P(Nstatadj, Passes,
                         ::testing::Values(PassCase{0, 0, 1, 1}, PassCase{3, 0, 4, 1},
                                           PassCase{-3, 0, 4, 1}, PassCase{2, 3, 3, 3}));

TEST_F(EngineEdge, NonReportingPassPrintsNothingButUpdatesAveAndShift) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, kShared);
  store->cstat.NSTATADJ = 1;
  std::ostringstream quiet;
  Printer out(quiet);
  Engine engine;
  engine.solve(*store, out);
  EXPECT_EQ(testing::linesOf(quiet.str()).size(), 1u) << quiet.str();
  // Copied out because the second solve writes its results over the same tables of the store.
  std::vector<float> ave(store->cf2out.AVE.begin(), store->cf2out.AVE.end());
  std::vector<float> shift(store->cf2out.SHIFT.begin(), store->cf2out.SHIFT.end());
  // If the shifts were still zero, the comparison at the end would say nothing about the quiet
  // pass having stored them.
  EXPECT_NE(shift[0], 0.0f);

  store->cstat.NSTATADJ = 0;
  std::ostringstream text;
  Printer report(text);
  engine.solve(*store, report);
  // Compared to the bit. The second solve reuses the arrays the first one filled, so this also
  // fails if old contents are added to instead of being replaced.
  EXPECT_EQ(std::vector<float>(store->cf2out.AVE.begin(), store->cf2out.AVE.end()), ave);
  EXPECT_EQ(std::vector<float>(store->cf2out.SHIFT.begin(), store->cf2out.SHIFT.end()), shift);
}

// Diagnostic printouts appear above their IDEBUG thresholds only.
TEST_F(EngineEdge, DiagnosticLabelsFollowTheirThresholds) {
  const struct {
    const char* label;
    int threshold;
  } kLabels[] = {{"cor", 4}, {"box", 4}, {"last", 4}, {"in toblock", 4}, {"corrT:", 4},
                 {"P:", 2}, {"P-1:", 2}, {"Check:", 2}, {"Systematics correlation matrix:", 0},
                 {"(Reduced) systematics variance matrix:", 0}};
  // The values lie on both sides of each threshold, and 4 tests the boundary itself: labels with
  // threshold 4 must be absent at IDEBUG 4 and present at 5.
  for (int idebug : {0, 1, 3, 4, 5}) {
    auto store = std::make_unique<Store>();
    testing::fillRandomProblem(*store, ProblemShape{"Small", 37, 2, 5, 3, 0.8, false, false});
    store->cdebug.IDEBUG = idebug;
    std::ostringstream text;
    Printer out(text);
    fitf2(*store, out);
    const auto lines = testing::linesOf(text.str());
    for (const auto& l : kLabels) {
      // Whole lines are compared, with their leading blank. A search for a part of a line would
      // find "cor" inside "corrT:" or in the heading of the correlation matrix.
      const bool shown = std::find(lines.begin(), lines.end(), std::string(" ") + l.label) != lines.end();
      EXPECT_EQ(shown, idebug > l.threshold) << l.label << " at IDEBUG " << idebug;
    }
  }
}

// An IOUT value and whether the two eigen files must exist after a solve with it.
struct IoutCase {
  int iout;
  bool files;
};

class EigenFiles : public testing::EngineDirectory, public ::testing::WithParamInterface<IoutCase> {};

// Just the thousands digit counts, and it must be 1: 11000 has the digit 1 and writes the files,
// while 2000 has 2 and does not. Both files must be present or absent together.
TEST_P(EigenFiles, FollowTheThousandsDigitOfIout) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, kShared);
  store->cdebug.IOUT = GetParam().iout;
  std::ostringstream text;
  Printer out(text);
  Engine engine;
  engine.solve(*store, out);
  const int n = store->cf2i.NSYSTOT;
  ASSERT_EQ(std::filesystem::exists("output/eigvalues.dat"), GetParam().files);
  ASSERT_EQ(std::filesystem::exists("output/eigvectors.dat"), GetParam().files);
  if (!GetParam().files) return;

  const auto values = readNumbers("output/eigvalues.dat");
  const auto vectors = readNumbers("output/eigvectors.dat");
  ASSERT_EQ(static_cast<int>(values.size()), n);
  ASSERT_EQ(static_cast<int>(vectors.size()), n);
  for (int k = 1; k <= n; ++k) {
    ASSERT_EQ(values[k - 1].size(), 1u);
    EXPECT_NEAR(values[k - 1][0], engine.work->www(k), 1e-7 * engine.work->www(k));
    if (k > 1) {
      EXPECT_LE(values[k - 2][0], values[k - 1][0]) << "ascending";
    }
    ASSERT_EQ(static_cast<int>(vectors[k - 1].size()), n);
    // Each line of the file is one eigenvector, that is a column of box2, so line k is compared
    // with box2(j, k) over j.
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(vectors[k - 1][j - 1], engine.work->box2(j, k), 1e-8);
  }
}

// 11000 shows that higher digits are ignored, which a plain comparison of IOUT with 1000 would get
// wrong.
INSTANTIATE_TEST_SUITE_P(Iout, EigenFiles,
                         ::testing::Values(IoutCase{1000, true}, IoutCase{2000, false}, IoutCase{0, false},
                                           IoutCase{11000, true}));

TEST_F(EngineEdge, EigenDecompositionOfOneSourceAndOfTwoSourcesActingTogether) {
  std::ostringstream text;
  Printer out(text);
  {
    auto store = std::make_unique<Store>();
    testing::fillRandomProblem(*store, ProblemShape{"OneSource", 34, 3, 10, 1, 0.8, false, false});
    Engine engine;
    engine.solve(*store, out);
    EXPECT_EQ(engine.work->box2(1, 1), 1.0) << "P = (1), largest component positive";
    // box is read after the solution here, not as fillarrays assembled it; the single eigenvalue
    // must be the reciprocal of what it then holds.
    EXPECT_NEAR(engine.work->www(1), 1 / engine.eq->box(1, 1), 1e-12 * engine.work->www(1));
  }
  {
    auto store = std::make_unique<Store>();
    store->cf2i.NF2 = 4;
    store->cf2i.NDATASET = 2;
    store->cf2i.NSYSTOT = 2;
    for (int pt = 1; pt <= 4; ++pt) {
      // Both sources shift data set 1 by the same amount and data set 2 by nothing, so the data
      // depend on the two shifts through their sum alone.
      addMeasurement(*store, pt, 1, 1.0f + 0.1f * pt, 0.05f, {0.02f, 0.02f});
      addMeasurement(*store, pt, 2, 1.05f + 0.1f * pt, 0.04f);
    }
    Engine engine;
    engine.solve(*store, out);
    // Only the sum is constrained by the data; the difference has just its penalty.
    EXPECT_NEAR(engine.work->www(1), 1.0, 1e-9);
    // Per point the weights 400 and 625 combine to 400 x 625/1025 = 243.9, and times 0.02 x 0.02
    // over four points this gives 0.39. The reduced matrix is thus 1.39 on the diagonal and 0.39
    // beside it, with eigenvalue 1 for the difference and about 1.78 for the sum.
    EXPECT_GT(engine.work->www(2), 1.5);
    // The difference is the vector (1, -1)/sqrt(2). Its overall sign is left open here, and the
    // next check asks just for opposite components.
    EXPECT_NEAR(std::fabs(engine.work->box2(1, 1)), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(engine.work->box2(1, 1), -engine.work->box2(2, 1), 1e-9);
  }
}

// The source sums skip zero shifts; they must equal the plain sums over all
// sources, to the bit. The source block of a data set whose rows carry most of
// its sources is summed as products of shifts scaled by 1/sigma, so there it
// stays within a few units in the last place of the sums of |terms|.
TEST_F(EngineEdge, SparseAssemblyEqualsTheDenseSums) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, ProblemShape{"Sparse", 35, 10, 60, 30, 0.3, false, false});
  std::ostringstream text;
  Printer out(text);
  auto eq = std::make_unique<NormalEquations>();
  // Only the assembly is run, so the arrays are compared as fillarrays left them, before the
  // solution can work on them.
  fillarrays(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);

  const int nsys = store->cf2i.NSYSTOT, nf2 = store->cf2i.NF2;
  auto box = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{nsys, nsys});
  auto boxScale = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{nsys, nsys});
  auto corr = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{nsys, nf2});
  std::vector<double> lastSources(static_cast<std::size_t>(nsys));
  const Cf2& f = store->cf2;
  // The terms are added data set by data set and by grid point within each, since a sum in
  // floating point depends on its order and corr and last are compared exactly. Adding the terms
  // of zero shifts does not change a sum, so leaving them out must give equal values.
  for (int ds = 1; ds <= store->cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      const double sigma = f.TOTUCEXP(pt, ds);
      const double w = 1.0 / (sigma * sigma);
      for (int j = 1; j <= nsys; ++j) {
        const double gj = f.SYSEXP(j, pt, ds);
        (*corr)(j, pt) -= gj * w;
        lastSources[static_cast<std::size_t>(j - 1)] -= gj * double{f.F2EXP(pt, ds)} * w;
        for (int k = 1; k <= nsys; ++k) {
          (*box)(j, k) += gj * double{f.SYSEXP(k, pt, ds)} * w;
          (*boxScale)(j, k) += std::fabs(gj * double{f.SYSEXP(k, pt, ds)} * w);
        }
      }
    }
  }
  // The penalty gives each source 1 on the diagonal, added after the data terms.
  for (int j = 1; j <= nsys; ++j) {
    (*box)(j, j) += 1;
    (*boxScale)(j, j) += 1;
    // In last the nf2 averaged values come first, so source j stands at nf2 + j.
    ASSERT_EQ(eq->last(nf2 + j), lastSources[static_cast<std::size_t>(j - 1)]) << "source " << j;
    for (int k = 1; k <= nsys; ++k) {
      // The bound is relative to the sum of the absolute terms, because terms of opposite sign can
      // cancel and leave an element far smaller than its rounding error.
      ASSERT_LE(std::fabs(eq->box(j, k) - (*box)(j, k)), 1e-13 * (*boxScale)(j, k)) << j << "," << k;
    }
    for (int pt = 1; pt <= nf2; ++pt) ASSERT_EQ(eq->corr(j, pt), (*corr)(j, pt)) << j << "," << pt;
  }
}

// One way to make a valid problem unusable: spoil changes the filled store, and message is a piece
// of text that the failure must contain.
struct DegenerateCase {
  const char* name;
  std::function<void(Store&)> spoil;
  const char* message;
};

// Lets the test framework print a case by its name; without it the parameter would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const DegenerateCase& c) { return os << c.name; }

class DegenerateInput : public testing::EngineDirectory,
                        public ::testing::WithParamInterface<DegenerateCase> {};

TEST_P(DegenerateInput, EndsTheRunWithAMessage) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, ProblemShape{"Valid", 36, 3, 8, 3, 1.0, false, false});
  GetParam().spoil(*store);
  std::ostringstream text;
  Printer out(text);
  try {
    fitf2(*store, out);
    FAIL() << "the run went on";
  } catch (const RunFailure& failure) {
    EXPECT_NE(failure.output().find(GetParam().message), std::string::npos) << failure.output();
  }
}

const float kNan = std::nanf("");
const float kInf = INFINITY;

// The tables are indexed by grid point and then data set, with the source in front for SYSEXP,
// while the messages name the data set first: TOTUCEXP(3, 2) is data set 2, grid point 3. The
// capacity cases raise a count to one more than the limit without filling anything, so the count
// has to be checked before the tables are read that far.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateInput,
    ::testing::Values(
        DegenerateCase{"ZeroTotalError", [](Store& s) { s.cf2.TOTUCEXP(3, 2) = 0; },
                       "Data set 2, grid point 3 (Q2=13, x=0.003, reaction 615):\n TOTUCEXP = 0"},
        DegenerateCase{"NanTotalError", [](Store& s) { s.cf2.TOTUCEXP(5, 1) = kNan; }, "TOTUCEXP = nan"},
        DegenerateCase{"InfiniteStatisticalError", [](Store& s) { s.cf2.STAEXP(2, 3) = kInf; }, "STAEXP = inf"},
        DegenerateCase{"ZeroStatisticalErrorWithFl",
                       [](Store& s) { s.cf2i.IAVMETH = 1; s.cf2.STAEXP(2, 3) = 0; }, "STAEXP = 0"},
        DegenerateCase{"InfiniteValue", [](Store& s) { s.cf2.F2EXP(1, 1) = kInf; }, "F2EXP = inf"},
        DegenerateCase{"NanShift", [](Store& s) { s.cf2.SYSEXP(1, 4, 1) = kNan; }, "SYSEXP = nan"},
        // Of two data sets with shifts that are not finite, the first in order speaks.
        DegenerateCase{"ShiftsNotFiniteInTwoDataSets",
                       [](Store& s) {
                         // Data set 3 fails at grid point 6, before point 7 of data set 2. A scan
                         // ordered by grid point would name data set 3, so the case fixes the data
                         // set as the first key.
                         s.cf2.SYSEXP(1, 6, 3) = kNan;
                         s.cf2.SYSEXP(2, 7, 2) = kInf;
                       },
                       "Data set 2, grid point 7 (Q2=17, x=0.007, reaction 615):\n SYSEXP = inf"},
        DegenerateCase{"PointWithoutMeasurement", [](Store& s) { s.cf2i.NF2 += 1; },
                       "parameter 9 (averaged value of grid point 9"},
        DegenerateCase{"TooManySources", [](Store& s) { s.cf2i.NSYSTOT = 151; },
                       "NSYSTOT = 151 exceeds the capacity 150"},
        DegenerateCase{"MorePointsThanTheTables", [](Store& s) { s.cf2i.NF2 = 5001; },
                       "NF2 = 5001 exceeds the capacity 5000"}),
    [](const auto& info) { return std::string(info.param.name); });

// With millions of shifts the data sets are scanned on several threads at
// the same time; the first failing data set in order still speaks.
TEST_F(EngineEdge, ManyShiftsNotFiniteInTwoDataSetsNameTheFirst) {
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  i.NF2 = 5000;
  i.NDATASET = 4;
  i.NSYSTOT = 100;
  i.NREACT = 1;
  i.RLIST(1) = 615;
  std::vector<int> sources(100);
  std::vector<float> values(100);
  for (int j = 1; j <= 100; ++j) sources[std::size_t(j - 1)] = j;
  for (int pt = 1; pt <= i.NF2; ++pt) {
    store->cf2.Q2F2(pt) = static_cast<float>(10 + pt);
    store->cf2.XF2(pt) = 0.001f;
    i.IREAF2(pt) = 615;
    store->cf2.NMEASF2(pt) = i.NDATASET;
    for (int ds = 1; ds <= i.NDATASET; ++ds) {
      store->cf2.F2EXP(pt, ds) = 1.0f;
      store->cf2.TOTUCEXP(pt, ds) = store->cf2.STAEXP(pt, ds) = 0.02f;
      // The whole row is set again for each data set, so a value spoiled below does not carry over
      // into the next one.
      for (int j = 1; j <= 100; ++j) values[std::size_t(j - 1)] = 0.001f * static_cast<float>(j + ds);
      // Data set 2 fails late, at point 4000, and data set 3 early, at point 10. A thread that
      // scans data set 3 can thus come upon its failure first, and the message must still name
      // data set 2.
      if (ds == 2 && pt == 4000) values[6] = INFINITY;
      if (ds == 3 && pt == 10) values[2] = std::nanf("");
      store->cf2.SYSEXP.assign(pt, ds, sources, values);
    }
  }
  // 5000 points x 4 data sets x 100 sources are exactly 2000000 entries, so a smaller problem here
  // would no longer exercise the scan on several threads.
  ASSERT_GE(store->cf2.SYSEXP.entryCount(), std::size_t{2000000}) << "few enough to be scanned on one thread";
  std::ostringstream text;
  Printer out(text);
  Engine engine;
  std::string failure;
  setenv("CORVANE_THREADS", "3", 1);
  try {
    engine.solve(*store, out);
  } catch (const RunFailure& f) {
    failure = f.output();
  }
  // Reached after a failure too, since the exception is caught above; the thread count must not
  // carry over into the tests that follow.
  unsetenv("CORVANE_THREADS");
  EXPECT_NE(failure.find("Data set 2, grid point 4000 "), std::string::npos) << failure;
  EXPECT_NE(failure.find("SYSEXP = inf"), std::string::npos) << failure;
}

// Work handed to fitf2 runs while the covariance output is written: its
// failure ends the run only after the covariance output ended in order, and
// a failure of the covariance output comes first.
TEST_F(EngineEdge, WorkBesideTheCovarianceOutputFailsAfterIt) {
  struct Case {
    const char* name;
    int iout;
    bool blockCovariance;  // covar.dat cannot be put in place
    bool besideFails;
    const char* failure;   // expected in the message, "" for none
    bool covarianceLines;  // "Get variance matrix" printed
  };
  const Case cases[] = {
      {"BesideFails", 10, false, true, "beside failed", true},
      {"BothFail", 10, true, true, "Can not replace output file: output/covar.dat", false},
      {"WithoutCovariance", 0, false, false, "", false},
      {"BesideFailsWithoutCovariance", 0, false, true, "beside failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, as the case before may have left result files or
    // the blocking directory behind.
    std::filesystem::remove_all("output");
    std::filesystem::create_directory("output");
    // A directory that is not empty stands under the name of the result file, so a finished file
    // can not be moved over it.
    if (c.blockCovariance) std::filesystem::create_directories("output/covar.dat/taken");
    auto store = std::make_unique<Store>();
    testing::fillRandomProblem(*store, ProblemShape{"Valid", 36, 3, 8, 3, 1.0, false, false});
    store->cdebug.IOUT = c.iout;
    std::ostringstream text;
    Printer out(text);
    bool ran = false;
    std::string failure;
    try {
      fitf2(*store, out, [&](const MovedMeasurements&) {
        ran = true;
        if (c.besideFails) fail({"beside failed"});
      });
    } catch (const RunFailure& f) {
      failure = f.output();
    }
    // The work must have run in all four cases, also when no covariance output is asked for (IOUT
    // 0) and when that output fails.
    EXPECT_TRUE(ran);
    if (*c.failure == '\0') {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
    EXPECT_EQ(text.str().find("Get variance matrix") != std::string::npos, c.covarianceLines) << text.str();
  }
}

// Calls the solution directly, without fillarrays, on the matrix with 1 on the diagonal and 2
// beside it, whose eigenvalues are 3 and -1. Elimination leaves 1 for the first source and 1 - 2 x
// 2 = -3 for the second, so the failure belongs to source 2.
TEST_F(EngineEdge, SourceSystemThatIsNotPositiveDefiniteEndsTheRun) {
  auto store = std::make_unique<Store>();
  store->cf2i.NSYSTOT = 2;
  // The message must name the source by the part before the blank, lumi.
  store->cn.SYSNAM(2).assign("lumi norm");
  Engine engine;
  // A copy, so that the matrix can be set by hand while the other arrays come from the engine as
  // constructed.
  Mat box = engine.eq->box;
  box(1, 1) = 1;
  box(1, 2) = box(2, 1) = 2;
  box(2, 2) = 1;
  std::ostringstream text;
  Printer out(text);
  try {
    solveDecoupled(*store, out, engine.eq->diag, engine.eq->last, engine.eq->corr, box,
                   engine.eq->dfl, *engine.work);
    FAIL() << "the run went on";
  } catch (const RunFailure& failure) {
    EXPECT_NE(failure.output().find("not positive definite (at source 2 lumi)"), std::string::npos)
        << failure.output();
  }
}

}  // namespace
}  // namespace corvane
