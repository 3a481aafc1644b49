// Error rescaling between passes: each option on one measurement with
// hand-computed results, the failures on unusable estimates, and the passes
// of the driver with the rescaling between them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/fitf2.hpp"
#include "engine/statrecalc.hpp"
#include "engine/toblockdiag.hpp"
#include "problems.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Options for one rescaling. The sign of nstatadj picks the estimate the errors are scaled to:
// positive takes the measurement moved by the shifts, negative the average. The cases name the
// members that differ from these defaults, and designated initialisers must keep the declaration
// order.
struct Settings {
  int nstatadj = 1;
  bool sqrtStat = false;
  bool sqrtStat2 = false;
  bool constStat = false;
  bool useRelative = false;
  // Bit 0 stands for the uncorrelated error and bit k for source k, so 0b101 rescales the
  // uncorrelated error and source 2. An unflagged source then keeps its current error: source 1
  // stays at 0.1 and does not go back to the 0.02 as read.
  unsigned relative = 0;  // bit k set: RELATIVE(k) true
  bool logave = false;
};

// Measurement (1,1) as read: STAORIG 0.03, UNCEXP 0.04, TOTUCORIG 0.05,
// SYSORIG (0.02, 0.01). Its current errors differ from those (an earlier pass
// rescaled them): STAEXP 0.5, TOTUCEXP 0.6, SYSEXP (0.1, 0.05); with SHIFT
// (1, 2) the shifts move it by 0.2. Data set 2 has nothing at the point
// (TOTUCORIG 0) but holds marker values that must stay.
std::unique_ptr<Store> oneMeasurement(const Settings& s, float m, float ave, std::vector<float> shift) {
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  Cf2& f = store->cf2;
  i.NF2 = 1;
  i.NDATASET = 2;
  i.NSYSTOT = 2;
  // Reaction, Q2 and x identify the grid point in the failure message; UnusableEstimate expects
  // exactly these values in its text.
  i.IREAF2(1) = 615;
  f.Q2F2(1) = 12;
  f.XF2(1) = 0.002f;
  i.LSQRTSTAT = s.sqrtStat;
  i.LSQRTSTAT2 = s.sqrtStat2;
  i.LCONSTSTAT = s.constStat;
  store->cstat.NSTATADJ = s.nstatadj;
  store->cstat.USERELATIVE = s.useRelative;
  store->cstat.LOGAVE = s.logave;
  // The shift binds tighter than the mask, so this tests bit k. The loop covers index 0 for the
  // uncorrelated error and one index for each of the two sources.
  for (int k = 0; k <= 2; ++k) store->cstat.RELATIVE(k) = (s.relative >> k & 1u) != 0;
  f.F2EXP(1, 1) = m;
  // The errors as read are consistent: 0.03 and 0.04 in quadrature give the 0.05 of TOTUCORIG.
  f.STAORIG(1, 1) = 0.03f;
  f.UNCEXP(1, 1) = 0.04f;
  f.TOTUCORIG(1, 1) = 0.05f;
  f.SYSORIG(1, 1, 1) = 0.02f;
  f.SYSORIG(2, 1, 1) = 0.01f;
  // These values reveal which set of errors is used. Scaling the current total by 1.25 would give
  // 0.75, while scaling the one as read gives the expected 0.0625. The shifts, however, act
  // through the current SYSEXP: 1 * 0.1 + 2 * 0.05 = 0.2, where SYSORIG would give 0.04.
  f.STAEXP(1, 1) = 0.5f;
  f.TOTUCEXP(1, 1) = 0.6f;
  f.SYSEXP(1, 1, 1) = 0.1f;
  f.SYSEXP(2, 1, 1) = 0.05f;
  // TOTUCORIG(1,2) is not assigned, so the pair counts as empty because a new Store starts at
  // zero.
  f.STAEXP(1, 2) = f.TOTUCEXP(1, 2) = f.SYSEXP(1, 1, 2) = 7;
  store->cf2out.AVE(1) = ave;
  // The vector must hold two entries, one per source; indexing does not check this.
  store->cf2out.SHIFT(1) = shift[0];
  store->cf2out.SHIFT(2) = shift[1];
  return store;
}

// Input for oneMeasurement and the errors statrecalc has to leave behind. Expected values of 0.5,
// 0.6, 0.1 and 0.05 mean that the current error was left alone; 0.03, 0.05, 0.02 and 0.01 mean a
// return to the values as read.
struct RescaleCase {
  const char* name;
  Settings settings;
  float m, ave;
  std::vector<float> shift;
  // With sqrtStat and the average as estimate, 0.9 / 0.8 = 1.125 takes the source errors from 0.02
  // and 0.01 to 0.0225 and 0.01125 and the uncorrelated part from 0.04 to 0.045. The statistical
  // error grows by sqrt(1.125) instead, and totuc is the quadratic sum of the two parts.
  double stat, totuc, sys1, sys2;  // expected STAEXP, TOTUCEXP, SYSEXP(1..2) of (1,1)
};

// GoogleTest prints the parameter with this operator when a case fails; without it the output
// would be the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RescaleCase& c) { return os << c.name; }

class Rescaling : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(Rescaling, StartsFromTheValuesAsRead) {
  const RescaleCase& c = GetParam();
  auto store = oneMeasurement(c.settings, c.m, c.ave, c.shift);
  statrecalc(*store);
  const Cf2& f = store->cf2;
  // The tolerance is relative because the store keeps single precision, which rounds at about
  // 6e-8, while the expectations are computed in double.
  EXPECT_NEAR(f.STAEXP(1, 1), c.stat, 1e-6 * c.stat);
  EXPECT_NEAR(f.TOTUCEXP(1, 1), c.totuc, 1e-6 * c.totuc);
  EXPECT_NEAR(f.SYSEXP(1, 1, 1), c.sys1, 1e-6 * c.sys1);
  EXPECT_NEAR(f.SYSEXP(2, 1, 1), c.sys2, 1e-6 * c.sys2);
  EXPECT_EQ(f.STAEXP(1, 2), 7.0f) << "a pair with nothing read is never touched";
  EXPECT_EQ(f.TOTUCEXP(1, 2), 7.0f);
  EXPECT_EQ(f.SYSEXP(1, 1, 2), 7.0f);
}

const double kQuad = std::sqrt(0.03 * 0.03 + 0.04 * 0.04);  // 0.05
// Combines a statistical part with an uncorrelated part. For ConstStat the first stays 0.03 and
// the second becomes 0.04 * 1.25 = 0.05, which gives about 0.0583.
double quad(double a, double b) { return std::sqrt(a * a + b * b); }

// m = 0.8 moved by the shifts: e = 1.0 (scal 1.25); the average 0.9: scal
// 1.125; the average in the measurement's frame 0.9 - 0.2 = 0.7: ratio 0.875.
INSTANTIATE_TEST_SUITE_P(
    Options, Rescaling,
    ::testing::Values(
        RescaleCase{"ZeroShiftsReturnToAsReadSqrtStat", {.nstatadj = 1, .sqrtStat = true}, 0.8f, 0.9f, {0, 0},
                    0.03, kQuad, 0.02, 0.01},
        RescaleCase{"ZeroShiftsReturnToAsReadConstStat", {.nstatadj = 1, .constStat = true}, 0.8f, 0.9f, {0, 0},
                    0.03, kQuad, 0.02, 0.01},
        RescaleCase{"ZeroShiftsReturnToAsReadNeitherOption", {.nstatadj = 1}, 0.8f, 0.9f, {0, 0},
                    0.5, 0.05, 0.02, 0.01},
        RescaleCase{"UseRelativeWithoutFlagsChangesNothing", {.nstatadj = -1, .useRelative = true}, 0.8f, 0.9f,
                    {1, 2}, 0.5, 0.6, 0.1, 0.05},
        RescaleCase{"UnusedEstimateMayBeNegative", {.nstatadj = -1, .useRelative = true}, 0.8f, -0.9f, {1, 2},
                    0.5, 0.6, 0.1, 0.05},
        RescaleCase{"FourPercentBelowTheAverage", {.nstatadj = -1, .sqrtStat = true}, 0.96f, 1.0f, {0, 0},
                    0.03 / std::sqrt(0.96), quad(0.03 / std::sqrt(0.96), 0.04 / 0.96), 0.02 / 0.96, 0.01 / 0.96},
        RescaleCase{"MovedByShifts", {.nstatadj = 1}, 0.8f, 0.9f, {1, 2}, 0.5, 0.0625, 0.025, 0.0125},
        RescaleCase{"ToTheAverage", {.nstatadj = -1}, 0.8f, 0.9f, {1, 2}, 0.5, 0.05625, 0.0225, 0.01125},
        RescaleCase{"SqrtStatToTheAverage", {.nstatadj = -1, .sqrtStat = true}, 0.8f, 0.9f, {1, 2},
                    0.03 * std::sqrt(1.125), quad(0.03 * std::sqrt(1.125), 0.045), 0.0225, 0.01125},
        RescaleCase{"SqrtStat2ToTheAverage", {.nstatadj = -1, .sqrtStat = true, .sqrtStat2 = true}, 0.8f, 0.9f,
                    {1, 2}, 0.03 * std::sqrt(0.875), quad(0.03 * std::sqrt(0.875), 0.045), 0.0225, 0.01125},
        RescaleCase{"SqrtStat2MovedByShiftsUsesTheSameFrame", {.nstatadj = 1, .sqrtStat = true, .sqrtStat2 = true},
                    0.8f, 0.9f, {1, 2}, 0.03 * std::sqrt(0.875), quad(0.03 * std::sqrt(0.875), 0.05), 0.025,
                    0.0125},
        RescaleCase{"ConstStat", {.nstatadj = 1, .constStat = true}, 0.8f, 0.9f, {1, 2},
                    0.03, quad(0.03, 0.05), 0.025, 0.0125},
        RescaleCase{"SqrtStatWinsOverConstStat", {.nstatadj = 1, .sqrtStat = true, .constStat = true}, 0.8f, 0.9f,
                    {1, 2}, 0.03 * std::sqrt(1.25), quad(0.03 * std::sqrt(1.25), 0.05), 0.025, 0.0125},
        RescaleCase{"RelativeUncorrelatedAndSecondSource", {.nstatadj = 1, .useRelative = true, .relative = 0b101},
                    0.8f, 0.9f, {1, 2}, 0.5, 0.0625, 0.1, 0.0125},
        RescaleCase{"RelativeFirstSourceOnlyWithSqrtStat",
                    {.nstatadj = 1, .sqrtStat = true, .useRelative = true, .relative = 0b010}, 0.8f, 0.9f, {1, 2},
                    0.03 * std::sqrt(1.25), quad(0.03 * std::sqrt(1.25), 0.04), 0.025, 0.05},
        // Logarithms: the statistical error, relative, follows sqrt(A/v) of the values.
        RescaleCase{"LogarithmsToTheAverage", {.nstatadj = -1, .sqrtStat = true, .logave = true}, std::log(0.8f),
                    std::log(0.9f), {1, 2}, 0.03 * 0.8 * std::sqrt(0.9 / 0.8) / 0.9,
                    quad(0.03 * 0.8 * std::sqrt(0.9 / 0.8) / 0.9, 0.04), 0.1, 0.05},
        RescaleCase{"LogarithmsMovedByShiftsChangeNothing", {.nstatadj = 1, .sqrtStat = true, .logave = true},
                    std::log(0.8f), std::log(0.9f), {1, 2}, 0.5, 0.6, 0.1, 0.05},
        RescaleCase{"LogarithmsWithoutSqrtStatChangeNothing", {.nstatadj = -1, .logave = true}, std::log(0.8f),
                    std::log(0.9f), {1, 2}, 0.5, 0.6, 0.1, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// The measured value is 0.8 in each case, so settings, average and shifts alone decide which
// estimate is used and why it fails.
struct FailureCase {
  const char* name;
  Settings settings;
  // A NaN average has to fail too. It compares false with any number, so a check for values at or
  // below zero would let it through.
  float ave;
  std::vector<float> shift;
  // A part of the expected text, with the name of the estimate and its value.
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class UnusableEstimate : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnusableEstimate, EndsTheRunNamingTheMeasurement) {
  const FailureCase& c = GetParam();
  auto store = oneMeasurement(c.settings, 0.8f, c.ave, c.shift);
  // A try block is used because the text carried by the exception is examined. If statrecalc
  // returns normally, FAIL records the error and leaves the test.
  try {
    statrecalc(*store);
    FAIL() << "the run went on";
  } catch (const RunFailure& failure) {
    const std::string& text = failure.output();
    const char* const where = " Can not rescale the errors:\n Data set 1, grid point 1 (Q2=12, x=0.002, reaction 615):\n";
    EXPECT_NE(text.find(where), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

// The shift of -10 moves the value by -10 * 0.1 = -1, from 0.8 to -0.2. In the last case m +
// shifts = 1.0 would be usable, but the root needs the average in the measurement's frame, 0.1 -
// 0.2 = -0.1. The blank after "AVE = 0 " keeps the text from matching a value such as 0.5.
INSTANTIATE_TEST_SUITE_P(
    Estimates, UnusableEstimate,
    ::testing::Values(
        FailureCase{"NegativeAverage", {.nstatadj = -1}, -0.5f, {1, 2},
                    "the estimate AVE = -0.5 of the measured value 0.8"},
        FailureCase{"ZeroAverageUnderTheRoot", {.nstatadj = -1, .sqrtStat = true}, 0.0f, {1, 2},
                    "the estimate AVE = 0 "},
        FailureCase{"NanAverage", {.nstatadj = -1}, std::nanf(""), {1, 2}, "AVE = nan"},
        FailureCase{"ShiftedBelowZero", {.nstatadj = 1}, 0.9f, {-10, 0}, "the estimate m + shifts = -0.2"},
        FailureCase{"AverageBelowItsShiftedFrame", {.nstatadj = 1, .sqrtStat = true, .sqrtStat2 = true}, 0.1f,
                    {1, 2}, "AVE - shifts = -0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A random problem whose errors as read are its current errors.
std::unique_ptr<Store> rescalableProblem(int nstatadj) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, testing::ProblemShape{"Rescaled", 51, 4, 20, 5, 0.7, false, false});
  Cf2& f = store->cf2;
  for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
    for (int ds = 1; ds <= store->cf2i.NDATASET; ++ds) {
      const float sigma = f.TOTUCEXP(pt, ds), s = f.STAEXP(pt, ds);
      f.TOTUCORIG(pt, ds) = sigma;
      f.STAORIG(pt, ds) = s;
      // The uncorrelated part is what remains of the total once the statistical part is taken out
      // in quadrature: 0.05 and 0.03 leave 0.04. It needs STAEXP no larger than TOTUCEXP,
      // otherwise the root is NaN.
      f.UNCEXP(pt, ds) = std::sqrt(sigma * sigma - s * s);
      for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) f.SYSORIG(j, pt, ds) = f.SYSEXP(j, pt, ds);
    }
  }
  store->cf2i.LSQRTSTAT = true;
  store->cstat.NSTATADJ = nstatadj;
  return store;
}

class RescalingPasses : public testing::EngineDirectory, public ::testing::WithParamInterface<int> {};

// The driver's result equals solving, rescaling with the sign of the pass
// and moving NSTATADJ toward 0, |NSTATADJ| times, then the reporting solve.
TEST_P(RescalingPasses, RescaleBetweenPassesWithTheSignOfEachPass) {
  const int n = GetParam();
  // The driven, manual and single runs each build their own problem, because solving and rescaling
  // change the store. The exact comparisons need the three to start out identical.
  auto driven = rescalableProblem(n);
  std::ostringstream text;
  Printer out(text);
  fitf2(*driven, out);
  // A start of 3 solves at 3, 2, 1 and 0, hence one solve more than there are rescalings.
  EXPECT_EQ(testing::countLines(text.str(), "Total number of SF/X-section points="), std::abs(n) + 1);

  auto manual = rescalableProblem(n);
  auto eq = std::make_unique<NormalEquations>();
  auto work = std::make_unique<SolutionArrays>();
  std::ostringstream ignored;
  Printer quiet(ignored);
  // The counter moves toward 0 from either side, for example -3, -2, -1, 0. The loop ends from
  // inside, after the solve at 0 and before another rescaling, so the final averages belong to the
  // errors last set.
  for (int pass = n;; pass += pass > 0 ? -1 : 1) {
    manual->cstat.NSTATADJ = pass;
    NormalEquations& e = *eq;
    fillarrays(*manual, quiet, e.diag, e.last, e.corr, e.box, e.dfl, e.dxf3, e.diagst, e.dflst);
    toblockdiag(*manual, quiet, e.diag, e.last, e.corr, e.box, e.dfl, e.dxf3, e.diagst, e.dflst, *work);
    if (pass == 0) break;
    // Has to follow the solve, as it takes AVE and SHIFT of this pass as the estimate, and the
    // sign of NSTATADJ set above decides between them.
    statrecalc(*manual);
  }
  // With NSTATADJ at 0 there is one solve and no rescaling, which serves as the control for the
  // check at the end.
  auto single = rescalableProblem(0);
  fitf2(*single, quiet);
  bool rescaled = false;
  for (int p = 1; p <= driven->cf2i.NPAR; ++p) {
    // Equality is exact: the driver is expected to do the same operations in the same order, not
    // just to come close.
    EXPECT_EQ(driven->cf2out.AVE(p), manual->cf2out.AVE(p)) << "parameter " << p;
    EXPECT_EQ(driven->cf2out.ETOT(p), manual->cf2out.ETOT(p)) << "parameter " << p;
    rescaled = rescaled || driven->cf2out.EUNC(p) != single->cf2out.EUNC(p);
  }
  // Without this the comparison would also hold if neither run had rescaled anything.
  EXPECT_TRUE(rescaled) << "the rescaled passes change the errors of the average";
}

// The two signs cover both estimates and both directions of counting.
INSTANTIATE_TEST_SUITE_P(Nstatadj, RescalingPasses, ::testing::Values(3, -3));

}  // namespace
}  // namespace corvane
