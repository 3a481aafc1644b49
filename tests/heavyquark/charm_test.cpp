/*
 * Checks the charm structure functions from the outside in: f2char's results and the shared state
 * it leaves behind, then f2h and flh against an independent numerical integral, and finally the
 * reader for the remainder tables. The structure-function tests work through globals, namely the
 * colour factors in group(), the parameters in parf2c() and the redirected printer. A test that
 * wants particular colour factors must therefore set them before each call.
 */
#include "heavyquark/charm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "capture.hpp"
#include "heavyquark/f2char.hpp"
#include "run/fatal.hpp"
#include "synthetic_inputs.hpp"

namespace corvane {
namespace {

// Has to equal the mass f2char uses, since p.m2 is compared exactly; 4·1.43² = 8.1796 gives the
// 18.1796 expected at Q² = 10.
constexpr double kMass = 1.43;

// SetUp installs the synthetic inputs and an emptied output buffer before each test, but it does
// not reset group(), so colour factors carry over from one test to the next.
class Charm : public testing::Test {
 protected:
  void SetUp() override {
    test::useSyntheticCharmInputs();
    test::captureHeavyQuarkOutput();
  }
};

TEST_F(Charm, AboveThePairThresholdIsExactlyZero) {
  // x·(1 + 4m²/Q²) ≥ 1; at Q² = 10 the limit is x = 0.55006...
  const float points[][2] = {{10.0f, 0.5501f}, {10.0f, 0.9f}, {2.0f, 0.3f}, {10.0f, 1.0f}};
  // For example, Q² = 2 and x = 0.3 give 0.3·(1 + 8.1796/2) = 1.527, above 1, so no momentum
  // fraction is left to integrate over.
  for (const auto& p : points) EXPECT_EQ(f2char(p[0], p[1], 1e5f), 0.0f) << p[0] << " " << p[1];
  EXPECT_GT(f2char(10.0f, 0.55f, 1e5f), 0.0f);
}

TEST_F(Charm, DoesNotDependOnTheCentreOfMassEnergy) {
  const float value = f2char(20.0f, 0.01f, 101200.0f);
  EXPECT_GT(value, 0.0f);
  EXPECT_EQ(f2char(20.0f, 0.01f, 90000.0f), value);
  EXPECT_EQ(f2char(20.0f, 0.01f, 0.0f), value);
}

TEST_F(Charm, SetsScalesMassChargeAndColourFactors) {
  // Deliberately wrong factors, so the checks on group() below pass only if f2char overwrites
  // them.
  group() = ColourFactors{1, 1, 1};
  f2char(10.0f, 0.01f, 1e5f);
  const HeavyQuarkParameters& p = parf2c();
  EXPECT_NEAR(p.muF2, 18.1796, 1e-12);  // μF = sqrt(18.1796) GeV
  EXPECT_EQ(p.muR2, p.muF2);
  EXPECT_EQ(p.q2, 10.0);
  EXPECT_EQ(p.x, static_cast<double>(0.01f));
  EXPECT_EQ(p.m2, kMass * kMass);
  EXPECT_NEAR(p.e2, 4.0 / 9.0, 1e-15);
  EXPECT_EQ(group().ca, 3.0);
  EXPECT_EQ(group().cf, 4.0 / 3.0);
  EXPECT_EQ(group().tf, 0.5);
}

TEST_F(Charm, GluonFractionsBelowTheGridWarnOnEveryEvaluation) {
  auto& out = test::captureHeavyQuarkOutput();
  // a = x·(1 + 4m²/Q²) = 6.6e-6 lies below the grid's first x knot 1e-5.
  EXPECT_GT(f2char(100.0f, 6e-6f, 1e5f), 0.0f);
  std::istringstream lines(out.str());
  std::string line;
  int warnings = 0;
  // The prefix check applies to each captured line, and the final count keeps empty output from
  // passing unnoticed.
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("  WARNING:   X  VALUE IS OUT OF RANGE   x= .", 0), 0u) << line;
    ++warnings;
  }
  EXPECT_GT(warnings, 0);
}

TEST(AlphaS, TwoLoopRunningWithThreeFlavours) {
  // 4π/(9L)·(1 − 64 ln L/(81 L)), L = ln(μ²/0.407²)
  const double l = std::log(100.0 / (0.407 * 0.407));
  EXPECT_NEAR(alpha_s(10.0), 4 * std::numbers::pi / (9 * l) * (1 - 64 * std::log(l) / (81 * l)), 1e-10);
  EXPECT_GT(alpha_s(2.0), alpha_s(10.0));
}

// The textbook leading-order forms, F = (αs/π)·e²·x·∫_a^1 dy/y c(x/y, m²/Q²)·g(y)
// with the gluon number density g = (x·g)/y.
double textbook(bool longitudinal, double z, double zeta) {
  // The root is real only for z ≤ 1/(1 + 4·zeta); the caller's y ≥ a guarantees that, with b = 0
  // at y = a.
  const double b = std::sqrt(1.0 - 4.0 * zeta * z / (1.0 - z));
  const double l = std::log((1.0 + b) / (1.0 - b));
  if (longitudinal) return -4 * zeta * z * z * l + 2 * b * z * (1 - z);
  return 0.5 * ((z * z + (1 - z) * (1 - z) + 4 * zeta * z * (1 - 3 * z) - 8 * zeta * zeta * z * z) * l +
                b * (8 * z * (1 - z) - 1 - 4 * zeta * z * (1 - z)));
}

double textbookIntegral(bool longitudinal, double x, double q2, double mu) {
  // Simpson's rule in u with y = a + (1 − a)·u², which smooths the √ threshold.
  const double a = x * (1.0 + 4.0 * kMass * kMass / q2);
  const int n = 20000;
  double sum = 0;
  // The end points are left out: the factor u vanishes at u = 0, and the term at y = 1 is counted
  // as zero. Simpson's weights 4, 2, 4 need n to be even.
  for (int k = 1; k < n; ++k) {
    const double u = static_cast<double>(k) / n;
    const double y = a + (1 - a) * u * u;
    const double g = partonDensities().evaluate(y, mu)[kGluon] / y;
    // The factor 2·(1 − a)·u is dy/du from the substitution.
    const double f = textbook(longitudinal, x / y, kMass * kMass / q2) * g / y * 2 * (1 - a) * u;
    sum += (k % 2 ? 4.0 : 2.0) * f;
  }
  return alpha_s(mu) / std::numbers::pi * (4.0 / 9.0) * x * sum / (3.0 * n);
}

TEST_F(Charm, LeadingOrderAgreesWithDirectIntegrationOfTheTextbookForm) {
  // With CA = CF = 0 only the leading-order term survives.
  for (const auto& p : {std::pair{1e-3, 20.0}, std::pair{0.02, 8.0}, std::pair{3e-4, 300.0}}) {
    const auto [x, q2] = p;
    const double mu = std::sqrt(q2 + 4 * kMass * kMass);
    // Calls f2h directly because f2char would put back its own colour factors; they are set again
    // before flh so both start alike.
    group() = ColourFactors{0.0, 0.0, 0.5};
    const double f2 = f2h(x, q2, mu, mu, kMass, 2.0 / 3.0);
    group() = ColourFactors{0.0, 0.0, 0.5};
    const double fl = flh(x, q2, mu, mu, kMass, 2.0 / 3.0);
    EXPECT_NEAR(f2, textbookIntegral(false, x, q2, mu), 2e-5 * f2) << x << " " << q2;
    EXPECT_NEAR(fl, textbookIntegral(true, x, q2, mu), 2e-5 * fl) << x << " " << q2;
  }
}

TEST_F(Charm, NextToLeadingOrderTermsEnterWithTheColourFactors) {
  const double x = 1e-3, q2 = 20.0, mu = std::sqrt(q2 + 4 * kMass * kMass);
  group() = ColourFactors{0.0, 0.0, 0.5};
  const double lo = f2h(x, q2, mu, mu, kMass, 2.0 / 3.0);
  group() = ColourFactors{};
  const double full = f2h(x, q2, mu, mu, kMass, 2.0 / 3.0);
  EXPECT_NE(full, lo);
  // The tolerance is relative and loose because f2char takes its arguments in single precision.
  EXPECT_NEAR(static_cast<double>(f2char(20.0f, 1e-3f, 1e5f)), full, 1e-6 * full);
}

TEST(RemainderTables, FileLayoutHasEtaFastest) {
  std::istringstream in("# comment\n" + [] {
    std::string text;
    for (int n = 0; n < kEtaNodes * kXiNodes; ++n) text += std::to_string(n) + (n % 73 == 72 ? "\n" : " ");
    return text;
  }());
  RemainderGrids grids;
  parseRemainderTable(in, "t.dat", htq_l, grids);
  EXPECT_EQ(grids.at(htq_l, 1, 1), 0.0);
  EXPECT_EQ(grids.at(htq_l, 2, 1), 1.0);
  EXPECT_EQ(grids.at(htq_l, 1, 2), 73.0);
  // Value n lands at eta node n % 73 + 1 and xi node n / 73 + 1, so the last one is 48·73 + 72 =
  // 3576.
  EXPECT_EQ(grids.at(htq_l, 73, 49), 3576.0);
  EXPECT_EQ(grids.at(hlg_ca, 2, 1), 0.0);
}

TEST(RemainderTables, SyntheticDirectoryRoundTrips) {
  const RemainderGrids grids = readRemainderGrids(test::syntheticTableDirectory().string());
  // log10 η = 0, log10 ξ = 0 is η node 37, ξ node 19.
  for (int k = 0; k < kRemainderTables; ++k)
    EXPECT_DOUBLE_EQ(grids.at(k, 37, 19), test::syntheticRemainder(k, 0.0, 0.0));
  EXPECT_NEAR(grids.interpolate(hbtq_h, 1.0, 1.0), test::syntheticRemainder(hbtq_h, 0.0, 0.0), 1e-12);
}

TEST(RemainderTables, BadOrMissingFilesEndTheRunNamingThem) {
  // Returns an empty string when nothing is thrown, which then fails the comparison with the
  // expected message.
  const auto failure = [](const std::string& text) {
    std::istringstream in(text);
    RemainderGrids grids;
    try {
      parseRemainderTable(in, "t.dat", 0, grids);
    } catch (const RunFailure& f) {
      return f.output();
    }
    return std::string();
  };
  EXPECT_EQ(failure("1 2 3\n"), " Can not read heavy-quark grid file:\n t.dat\n line 1: fewer than 73 x 49 values\n");
  EXPECT_EQ(failure("1 2 x3\n"), " Can not read heavy-quark grid file:\n t.dat\n line 1: not a number\n");
  std::string tooMany;
  // The <= writes 73·49 + 1 = 3578 values, one more than the table holds.
  for (int n = 0; n <= kEtaNodes * kXiNodes; ++n) tooMany += "1 ";
  EXPECT_EQ(failure(tooMany), " Can not read heavy-quark grid file:\n t.dat\n line 1: more than 73 x 49 values\n");
  try {
    readRemainderGrids("/nonexistent");
    FAIL() << "no failure";
  } catch (const RunFailure& f) {
    EXPECT_EQ(f.output(), " Can not open heavy-quark grid file:\n /nonexistent/hlg_ca.dat\n");
  }
}

}  // namespace
}  // namespace corvane
