// F2/FL extraction: the decoupled block solution against the dense solution
// of the full normal equations, and the rules that freeze FL and xF3.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/fitf2.hpp"
#include "problems.hpp"
#include "results/flxf3proc.hpp"
#include "results/point_blocks.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Squared centre-of-mass energies of three beam settings (GeV^2).
constexpr double kEnergies[] = {101200, 63250, 50600};

// The factor f in front of FL in F2 - f·FL, worked out in double and narrowed to float for
// FLCOEXP. At y = 0.5 it is 0.25 / 1.25 = 0.2, at y = 0.8 it is 0.64 / 1.04 = 0.615; this spread
// in y is what separates FL from F2.
float flCoefficient(double y) { return static_cast<float>(y * y / (1 + (1 - y) * (1 - y))); }

struct ExtractionCase {
  const char* name;
  int points;
  int energies;       // data sets, one per energy
  int oneYEvery;      // every n-th point is measured at the first energy only (0: none)
  float ymaxave;      // YMAXAVE of the reaction
  // Passed on as LFLLIMITS. The dense solution then adds one term per point that pulls FL towards
  // R/(1+R)·F2; with RAVERAGE and RERROR at 0.5 both the ratio and its width are 1/3. That term
  // determines FL even where there is one measurement.
  bool softLimits;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ExtractionCase& c) { return os << c.name; }

// Reduced cross sections F2 - f·FL with 2 % uncorrelated errors, one
// normalisation source per energy and one source shared by all.
// Returns, per grid point, whether its FL is frozen by construction.
std::vector<bool> fillExtraction(Store& store, const ExtractionCase& c) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  i.NF2 = c.points;
  i.NDATASET = c.energies;
  // Sources 1 to c.energies belong to one data set each; the extra one acts on all of them.
  i.NSYSTOT = c.energies + 1;
  i.IAVMETH = 1;
  i.NREACT = 1;
  i.RLIST(1) = 615;
  i.YMAXAVE(1) = c.ymaxave;
  store.cflconst.LFLLIMITS = c.softLimits;
  store.cflconst.RAVERAGE = 0.5f;
  store.cflconst.RERROR = 0.5f;
  std::vector<bool> frozen;
  for (int pt = 1; pt <= c.points; ++pt) {
    const double q2 = 5.0 * pt;
    // At the first energy y = 0.85 / (1 + 0.1·(pt % 3)), that is 0.85, 0.77 or 0.71 for remainders
    // 0, 1 and 2. A limit of 0.8 therefore falls between neighbouring points.
    const double x = q2 / (0.85 * kEnergies[0]) * (1 + 0.1 * (pt % 3));  // y near 0.8 at the top energy
    f.Q2F2(pt) = static_cast<float>(q2);
    f.XF2(pt) = static_cast<float>(x);
    i.IREAF2(pt) = 615;
    const double f2 = 1.2 - 0.01 * pt, fl = 0.3;
    const bool oneY = c.oneYEvery > 0 && pt % c.oneYEvery == 0;
    for (int ds = 1; ds <= (oneY ? 1 : c.energies); ++ds) {
      const double y = q2 / (kEnergies[ds - 1] * x);
      const float flc = flCoefficient(y);
      const double sigma = 0.02 * f2;
      // A zero F2EXP means "not measured" to denseSolution and measurementCount, so values must
      // stay nonzero, and data sets skipped at a one-y point are simply left unset.
      f.F2EXP(pt, ds) = static_cast<float>(f2 - flc * fl + sigma * normal(rng));
      f.TOTUCEXP(pt, ds) = static_cast<float>(sigma);
      f.STAEXP(pt, ds) = static_cast<float>(0.7 * sigma);
      f.FLCOEXP(pt, ds) = flc;
      // Source ds is filled in data set ds alone. The shared source below varies with y, so it
      // does not act as one more plain normalisation.
      f.SYSEXP(ds, pt, ds) = static_cast<float>(0.015 * f2);
      f.SYSEXP(c.energies + 1, pt, ds) = static_cast<float>(0.01 * f2 * (1 - y));
      // YMAXF2 is only raised and NMEASF2 only incremented, so the caller has to pass a fresh
      // store; leftovers from another problem would distort both.
      f.YMAXF2(pt) = std::max(f.YMAXF2(pt), static_cast<float>(y));
      ++f.NMEASF2(pt);
    }
    // One measurement cannot tell F2 from FL, so without soft limits its FL is frozen; the y limit
    // applies in either case. In SoftLimitsAndYmaxave, points 4 and 8 have just the first energy,
    // y = 0.77 and 0.71, and freeze at 0.8, while point 12 with y = 0.85 is fitted.
    frozen.push_back((oneY && !c.softLimits) || f.YMAXF2(pt) < c.ymaxave);
  }
  return frozen;
}

class ReportingPasses : public testing::EngineDirectory {};

// The test opens output/f2fl.dat by a relative path and needs the directory fixture; that base is
// already a test fixture, so the parameter comes from WithParamInterface rather than
// TestWithParam.
class Extraction : public testing::EngineDirectory, public ::testing::WithParamInterface<ExtractionCase> {};

TEST_P(Extraction, MatchesTheFullNormalEquationsWithFrozenFlHeldAtZero) {
  const ExtractionCase& c = GetParam();
  auto store = std::make_unique<Store>();
  const std::vector<bool> frozen = fillExtraction(*store, c);
  // Solved before fitf2 receives the store by non-const reference, so the expected numbers rest on
  // the inputs alone.
  const testing::DenseSolution want = testing::denseSolution(*store, frozen);
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);

  const int nf2 = store->cf2i.NF2;
  const Cf2out& res = store->cf2out;
  // Parameters 1..nf2 are F2 and nf2+1..2·nf2 the FL of the same points, in the same order.
  ASSERT_EQ(store->cf2i.NPAR, 2 * nf2);
  int fitted = 0;
  for (int p = 1; p <= 2 * nf2; ++p) {
    const std::size_t k = static_cast<std::size_t>(p - 1);
    SCOPED_TRACE("parameter " + std::to_string(p));
    // Agreement is measured against the total error. For an error of 0.02 this is 4e-8, finer than
    // the float spacing of 1.2e-7 near 1.2, hence the extra relative term for AVE below.
    const double tolerance = 2e-6 * want.etot[k];
    EXPECT_NEAR(res.AVE(p), want.ave[k], tolerance + 1e-6 * std::fabs(want.ave[k]));
    EXPECT_NEAR(res.EUNC(p), want.eunc[k], tolerance);
    EXPECT_NEAR(res.ECOR(p), want.ecor[k], tolerance);
    EXPECT_NEAR(res.ETOT(p), want.etot[k], tolerance);
    EXPECT_NEAR(res.ESTAT(p), want.estat[k], 2e-6 * want.estat[k]);
    if (p <= nf2) continue;
    if (frozen[k - static_cast<std::size_t>(nf2)]) {
      // A frozen FL is left with the equation 1·FL = 0, untied to any source: value 0, errors 1,
      // no correlated part. No rounding enters, so the comparison is exact.
      EXPECT_EQ(res.AVE(p), 0.0f);
      EXPECT_EQ(res.EUNC(p), 1.0f);
      EXPECT_EQ(res.ESTAT(p), 1.0f);
      EXPECT_EQ(res.ECOR(p), 0.0f);
    } else {
      ++fitted;
    }
  }
  for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
    const std::size_t k = static_cast<std::size_t>(j - 1);
    // A shift can lie near zero, so its tolerance has an absolute floor; the error is positive and
    // is compared relatively.
    EXPECT_NEAR(res.SHIFT(j), want.shift[k], 1e-5 * (1 + std::fabs(want.shift[k]))) << "source " << j;
    EXPECT_NEAR(store->cf2outd.SHIFTERR(j), want.shiftErr[k], 1e-6 * want.shiftErr[k]) << "source " << j;
  }

  // The structure-function table: a frozen FL takes no degree of freedom.
  const std::string printed = text.str();
  EXPECT_NEAR(testing::numberAfter(printed, "chi2/dof (no systematics)   ="), want.chi2Data, 0.006);
  EXPECT_NEAR(testing::numberAfter(printed, "chi2/dof (with systematics) ="), want.chi2Total, 0.006);
  const std::string line = printed.substr(printed.find("chi2/dof (no systematics)"));
  // The search starts at 10 to pass the slash inside "chi2/dof" at position 4 and stop at the one
  // before the number of degrees of freedom.
  const int ndf = std::stoi(line.substr(line.find('/', 10) + 1));
  // In SomePointsAtOneY, 4 points have one measurement and 8 have three: 28 measurements, minus 12
  // F2, minus 8 fitted FL, leaves 8.
  EXPECT_EQ(ndf, testing::measurementCount(*store) - nf2 - fitted);
  std::ifstream table("output/f2fl.dat");
  int rows = 0;
  for (std::string row; std::getline(table, row);) ++rows;
  EXPECT_EQ(rows, nf2);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, Extraction,
    ::testing::Values(ExtractionCase{"TwoEnergies", 12, 2, 0, 0.0f, false},
                      ExtractionCase{"ThreeEnergies", 15, 3, 0, 0.0f, false},
                      ExtractionCase{"SomePointsAtOneY", 12, 3, 3, 0.0f, false},
                      ExtractionCase{"YmaxaveFreezesLowY", 12, 3, 0, 0.8f, false},
                      ExtractionCase{"SoftLimitsDetermineOneY", 12, 3, 3, 0.0f, true},
                      ExtractionCase{"SoftLimitsAndYmaxave", 12, 2, 4, 0.8f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The table is written on the reporting pass only, or on every pass above IDEBUG 2.
TEST_F(ReportingPasses, WriteTheStructureFunctionTable) {
  // Pairs of IDEBUG and expected tables: with NSTATADJ at 2 there are three passes, of which the
  // last alone reports at IDEBUG 0.
  for (const auto& [idebug, tables] : {std::pair{0, 1}, std::pair{3, 3}}) {
    auto store = std::make_unique<Store>();
    fillExtraction(*store, ExtractionCase{"TwoEnergies", 6, 2, 0, 0.0f, false});
    store->cstat.NSTATADJ = 2;
    store->cdebug.IDEBUG = idebug;
    std::ostringstream text;
    Printer out(text);
    fitf2(*store, out);
    EXPECT_EQ(testing::countLines(text.str(), "Correlation of systematics"), tables) << "IDEBUG " << idebug;
    EXPECT_EQ(testing::countLines(text.str(), "chi2/dof (with systematics)"), tables) << "IDEBUG " << idebug;
  }
}

// One grid point with two reactions in the list, assembled and decoupled.
struct FreezeCase {
  const char* name;
  std::vector<float> flCoefficients;  // one measurement per entry
  float ymaxf2;
  int reactionPosition;  // RLIST entry of the point's reaction: YMAXAVE 0.3 (1) or 0.9 (2)
  bool frozen;
};

std::ostream& operator<<(std::ostream& os, const FreezeCase& c) { return os << c.name; }

class Freezing : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(Freezing, FrozenFlRowReadsZeroAndLeavesTheF2RowAsAssembled) {
  const FreezeCase& c = GetParam();
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  i.NF2 = 1;
  i.NSYSTOT = 2;
  i.IAVMETH = 1;
  i.NREACT = 2;
  i.RLIST(1) = 515;
  i.RLIST(2) = 615;
  i.YMAXAVE(1) = 0.3f;
  i.YMAXAVE(2) = 0.9f;
  i.IREAF2(1) = i.RLIST(c.reactionPosition);
  i.NDATASET = static_cast<int>(c.flCoefficients.size());
  // Set by hand and independent of the coefficients, so the y limit and the rule on distinct
  // coefficients can be tried separately.
  store->cf2.YMAXF2(1) = c.ymaxf2;
  for (int ds = 1; ds <= i.NDATASET; ++ds) {
    store->cf2.F2EXP(1, ds) = 1.0f - 0.1f * ds;
    store->cf2.TOTUCEXP(1, ds) = 0.02f;
    store->cf2.STAEXP(1, ds) = 0.015f;
    store->cf2.FLCOEXP(1, ds) = c.flCoefficients[static_cast<std::size_t>(ds - 1)];
    store->cf2.SYSEXP(1, 1, ds) = 0.01f * ds;
    store->cf2.SYSEXP(2, 1, ds) = 0.005f;
  }
  std::ostringstream text;
  Printer out(text);
  auto eq = std::make_unique<NormalEquations>();
  auto corrt = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{2, 2});
  fillarrays(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  // Kept before flxf3proc overwrites the rows: each reduced row is defined by the other one as
  // assembled, not as already reduced.
  const double a = eq->diag(1), l = eq->diag(2), d = eq->dfl(1), rf = eq->last(1), rl = eq->last(2);
  const double cf[] = {eq->corr(1, 1), eq->corr(2, 1)}, cl[] = {eq->corr(1, 2), eq->corr(2, 2)};
  // corrt is the copy that gets reduced; corr must keep the assembled couplings of a fitted point,
  // as checked at the end.
  for (int s = 1; s <= 2; ++s) {
    for (int p = 1; p <= 2; ++p) (*corrt)(s, p) = eq->corr(s, p);
  }
  flxf3proc(*store, out, eq->diag, eq->last, eq->corr, *corrt, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);

  if (c.frozen) {
    EXPECT_EQ(eq->diag(2), 1.0);
    EXPECT_EQ(eq->diagst(2), 1.0);
    EXPECT_EQ(eq->last(2), 0.0);
    EXPECT_EQ(eq->dfl(1), 0.0);
    EXPECT_EQ(eq->dflst(1), 0.0);
    // Exact equality: with FL held at zero nothing may be subtracted from the F2 row, not even a
    // rounding-sized amount.
    EXPECT_EQ(eq->diag(1), a);
    EXPECT_EQ(eq->last(1), rf);
    for (int s = 1; s <= 2; ++s) {
      EXPECT_EQ(eq->corr(s, 2), 0.0);
      EXPECT_EQ((*corrt)(s, 2), 0.0);
      EXPECT_EQ((*corrt)(s, 1), cf[s - 1]);
    }
    return;
  }
  // Both rows combined with the other as assembled.
  EXPECT_NEAR(eq->diag(1), a - d * d / l, 1e-12 * a);
  // Weights are 1/0.02² = 2500, so coefficients 0.1 and 0.5 give a = 5000, d = -1500, l = 650 and
  // a reduced FL diagonal of 650 - 450 = 200. Two coefficients of 0.4 give 800 - 800 = 0, which is
  // why that case freezes.
  EXPECT_NEAR(eq->diag(2), l - d * d / a, 1e-12 * l);
  EXPECT_NEAR(eq->last(1), rf - d / l * rl, 1e-12 * std::fabs(rf));
  // The terms nearly cancel, about -1225 + 0.3·4250 = 50, so the tolerance follows the size of the
  // terms and not of the result.
  EXPECT_NEAR(eq->last(2), rl - d / a * rf, 1e-12 * std::fabs(rf));
  for (int s = 1; s <= 2; ++s) {
    EXPECT_NEAR((*corrt)(s, 1), cf[s - 1] - d / l * cl[s - 1], 1e-12 * std::fabs(cf[s - 1]));
    EXPECT_NEAR((*corrt)(s, 2), cl[s - 1] - d / a * cf[s - 1], 1e-12 * std::fabs(cf[s - 1]));
    EXPECT_EQ(eq->corr(s, 1), cf[s - 1]);
    EXPECT_EQ(eq->corr(s, 2), cl[s - 1]);
  }
}

// The limit is strict: a YMAXF2 equal to it is still fitted. A value of 0.5 passes the first
// reaction's 0.3 but not the second's 0.9, so the limit must be looked up by the point's own
// reaction. The last two cases lie above 0.9 and freeze for lack of two different coefficients.
INSTANTIATE_TEST_SUITE_P(
    Rule, Freezing,
    ::testing::Values(FreezeCase{"TwoYAboveTheLimit", {0.1f, 0.5f}, 0.5f, 1, false},
                      FreezeCase{"YmaxAtTheLimitIsFitted", {0.1f, 0.5f}, 0.3f, 1, false},
                      FreezeCase{"YmaxBelowTheLimit", {0.1f, 0.5f}, 0.29f, 1, true},
                      FreezeCase{"LimitOfTheSecondReaction", {0.1f, 0.5f}, 0.5f, 2, true},
                      FreezeCase{"OneMeasurement", {0.5f}, 0.95f, 2, true},
                      FreezeCase{"TwoMeasurementsAtOneY", {0.4f, 0.4f}, 0.95f, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduced FL diagonal l - d^2/a against the threshold 1e-10.
TEST(FreezingThreshold, ReducedDiagonalBelowOneInTenBillionFreezes) {
  auto store = std::make_unique<Store>();
  store->cf2i.NF2 = 1;
  // Set here because fillarrays, which the other tests run first, is not called.
  store->cf2i.NPAR = 2;
  store->cf2i.IAVMETH = 1;
  store->cf2i.NREACT = 1;
  store->cf2i.RLIST(1) = 615;
  store->cf2i.IREAF2(1) = 615;
  std::ostringstream text;
  Printer out(text);
  for (const auto& [excess, frozen] : {std::pair{0.9e-10, true}, std::pair{1.1e-10, false}}) {
    auto eq = std::make_unique<NormalEquations>();
    auto corrt = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{1, 2});
    eq->diag(1) = eq->diagst(1) = 1;
    // With a = 1 and d = -1 the reduced diagonal is (1 + excess) - 1 = excess. Double rounding
    // near 1 is about 2e-16, far too small to move 0.9e-10 or 1.1e-10 across the threshold.
    eq->diag(2) = eq->diagst(2) = 1 + excess;
    eq->dfl(1) = eq->dflst(1) = -1;
    // Nonzero, so that a cleared right-hand side reveals the freeze; a fitted row keeps 0.5
    // because the F2 side is zero.
    eq->last(2) = 0.5;
    flxf3proc(*store, out, eq->diag, eq->last, eq->corr, *corrt, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
    EXPECT_EQ(eq->last(2) == 0, frozen) << "excess " << excess;
    EXPECT_EQ(eq->diag(2) == 1, frozen) << "excess " << excess;
  }
}

// The members of a point block that the data cannot determine, with xF3.
struct FreezingCase {
  const char* name;
  int iavmeth;
  std::vector<std::pair<int, int>> measurements;  // (reaction, energy index)
  float ymaxave;
  bool flFrozen, xf3Frozen;
};

std::ostream& operator<<(std::ostream& os, const FreezingCase& c) { return os << c.name; }

class Xf3Freezing : public ::testing::TestWithParam<FreezingCase> {};

TEST_P(Xf3Freezing, FreezesWhatThePointCannotDetermine) {
  const FreezingCase& c = GetParam();
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  i.IAVMETH = c.iavmeth;
  i.NF2 = 1;
  i.NREACT = 2;
  i.RLIST(1) = 615;
  i.RLIST(2) = 515;
  i.YMAXAVE(1) = c.ymaxave;
  i.IREAF2(1) = 615;
  i.NDATASET = static_cast<int>(c.measurements.size());
  // These give y = 0.198, 0.316 and 0.395 at the three energies, all below the 0.9 used by
  // BelowTheYLimit.
  const double q2 = 10, x = 0.0005;
  for (int d = 1; d <= i.NDATASET; ++d) {
    const auto [reaction, energy] = c.measurements[std::size_t(d - 1)];
    const double y = q2 / (kEnergies[energy] * x);
    i.IREASET(d) = reaction;
    store->cf2.F2EXP(1, d) = 1.0f;
    store->cf2.TOTUCEXP(1, d) = store->cf2.STAEXP(1, d) = 0.02f;
    store->cf2.FLCOEXP(1, d) = flCoefficient(y);
    // The coefficient carries no charge sign; the two reactions differ only through IREASET.
    store->cf2.F3COEXP(1, d) = static_cast<float>((1 - (1 - y) * (1 - y)) / (1 + (1 - y) * (1 - y)));
    store->cf2.YMAXF2(1) = std::max(store->cf2.YMAXF2(1), static_cast<float>(y));
  }
  const PointBlock block = pointBlock(*store, 1);
  EXPECT_FALSE(block.frozen[kMemberF2]);
  // IAVMETH 10 extracts no FL, so flFrozen has no meaning in those cases.
  if (c.iavmeth == 11) {
    EXPECT_EQ(block.frozen[kMemberFl], c.flFrozen);
  }
  EXPECT_EQ(block.frozen[kMemberXf3], c.xf3Frozen);
}

// FL needs two energies and xF3 needs both reactions, each independently of the other. The y limit
// freezes FL but leaves xF3 fitted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Xf3Freezing,
    ::testing::Values(
        FreezingCase{"BothChargesTwoEnergies", 11, {{615, 0}, {515, 0}, {615, 1}}, 0.0f, false, false},
        FreezingCase{"BothChargesOneEnergy", 11, {{615, 0}, {515, 0}}, 0.0f, true, false},
        FreezingCase{"PositronsTwoEnergies", 11, {{615, 0}, {615, 1}}, 0.0f, false, true},
        FreezingCase{"OneMeasurement", 11, {{515, 2}}, 0.0f, true, true},
        FreezingCase{"BelowTheYLimit", 11, {{615, 0}, {515, 0}, {615, 2}}, 0.9f, true, false},
        FreezingCase{"WithoutFlBothCharges", 10, {{515, 0}, {615, 0}}, 0.0f, false, false},
        FreezingCase{"WithoutFlElectronsOnly", 10, {{515, 0}, {515, 1}}, 0.0f, false, true}),
    [](const ::testing::TestParamInfo<FreezingCase>& info) { return std::string(info.param.name); });

TEST(FlDecoupling, DumpAboveIdebugThreeAndUnlistedReactionEndsTheRun) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, testing::ProblemShape{"Fl", 42, 2, 3, 2, 1.0, true, false});
  auto eq = std::make_unique<NormalEquations>();
  auto corrt = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{kMaxSources, kMaxParameters});
  std::ostringstream ignored;
  Printer quiet(ignored);
  fillarrays(*store, quiet, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  for (int idebug : {3, 4}) {
    store->cdebug.IDEBUG = idebug;
    std::ostringstream text;
    Printer out(text);
    // The second round works on rows the first has already reduced, so the number of lines and the
    // heading are checked, not the printed values.
    flxf3proc(*store, out, eq->diag, eq->last, eq->corr, *corrt, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
    const auto lines = testing::linesOf(text.str());
    // A heading plus 12 lines for 6 parameters (F2 and FL at 3 points) and 2 sources.
    ASSERT_EQ(lines.size(), idebug > 3 ? 1u + 6 * 2 : 0u) << text.str();
    if (idebug > 3) {
      EXPECT_EQ(lines[0], " syst. chec:");
    }
  }
  // RLIST holds 615 alone, so point 2 has no y limit to look up and the run must end with a
  // message naming it.
  store->cf2i.IREAF2(2) = 3515;
  try {
    flxf3proc(*store, quiet, eq->diag, eq->last, eq->corr, *corrt, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
    FAIL() << "the run went on";
  } catch (const RunFailure& failure) {
    EXPECT_NE(failure.output().find("grid point 2 has the reaction 3515, which is not in RLIST"), std::string::npos)
        << failure.output();
  }
}

}  // namespace
}  // namespace corvane
