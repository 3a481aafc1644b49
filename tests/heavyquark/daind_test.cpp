#include "heavyquark/daind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "capture.hpp"

namespace corvane {
namespace {

struct Case {
  const char* name;
  std::function<double(double)> f;
  double a, b, exact;
};

// The 21-point rule is exact for polynomials of degree ≤ 31, its embedded
// 10-point rule for degree ≤ 19: their difference vanishes and the first
// estimate is accepted.
class PolynomialTest : public testing::TestWithParam<Case> {};

TEST_P(PolynomialTest, FirstRuleAcceptedAfter21Evaluations) {
  const Case& c = GetParam();
  int calls = 0;
  const auto counted = [&](double t) {
    ++calls;
    EXPECT_GT(t, std::min(c.a, c.b));
    EXPECT_LT(t, std::max(c.a, c.b));
    return c.f(t);
  };
  int kount = 0;
  double est = 0;
  const double result = daind(c.a, c.b, counted, 1e-5, 2, 10000, kount, est);
  EXPECT_EQ(kount, 21);
  EXPECT_EQ(calls, 21);
  EXPECT_NEAR(result, c.exact, 1e-10 * std::abs(c.exact));
  EXPECT_LE(est, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Daind, PolynomialTest,
    testing::Values(Case{"constant", [](double) { return 2.5; }, -1.0, 3.0, 10.0},
                    Case{"cubic", [](double t) { return t * t * t - t; }, 0.0, 2.0, 2.0},
                    Case{"degree19", [](double t) { return std::pow(t, 19); }, 0.0, 1.0, 0.05},
                    Case{"reversed", [](double t) { return 3.0 * t * t; }, 2.0, 0.0, -8.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Daind, PeakedIntegrandIsBisectedToTheRequestedAccuracy) {
  // A Lorentzian of width 0.01 at 0.3: the first rule misses it badly.
  const auto peak = [](double t) { return 1.0 / ((t - 0.3) * (t - 0.3) + 1e-4); };
  const double exact = 100.0 * (std::atan(70.0) + std::atan(30.0));
  int kount = 0;
  double est = 0;
  const double result = daind(0.0, 1.0, peak, 1e-8, 2, 10000, kount, est);
  EXPECT_GT(kount, 21);
  EXPECT_EQ((kount - 21) % 42, 0);
  EXPECT_LE(est, 1e-8);
  EXPECT_NEAR(result, exact, 1e-7 * exact);
}

TEST(Daind, OnEqualErrorsTheRightHalfIsBisectedFirst) {
  // An even integrand on [−1, 1]: both halves have the same error estimate, so
  // the right half keeps the parent's slot, is ranked ahead of the left one
  // and is bisected next.
  std::vector<double> nodes;
  const auto even = [&](double t) {
    nodes.push_back(t);
    return 1.0 / (t * t + 1e-3);
  };
  int kount = 0;
  double est = 0;
  daind(-1.0, 1.0, even, 1e-10, 2, 200, kount, est);
  ASSERT_GE(nodes.size(), 105u);
  for (std::size_t k = 63; k < 105; ++k) EXPECT_GT(nodes[k], 0.0) << k;
}

TEST(Daind, ExactlyZeroIntegralPrintsTheMessageAndKeepsAnAbsoluteEstimate) {
  auto& out = test::captureHeavyQuarkOutput();
  int kount = 0;
  double est = -1;
  const double result = daind(-1.0, 1.0, [](double t) { return std::sin(5.0 * t); }, 1e-5, 2, 10000,
                              kount, est);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(kount, 21);
  EXPECT_EQ(est, 0.0);
  EXPECT_EQ(out.str(), " **** AIND=0.**** EST NOT CALCULATED\n");
}

TEST(Daind, RelativeRequestFallsBackToAbsoluteForTinyIntegrals) {
  // √t is not a polynomial: the first rule's error is about 1e-5 of the integral.
  const auto root = [](double t) { return std::sqrt(t); };
  const auto tinyRoot = [](double t) { return 1e-12 * std::sqrt(t); };
  int kount = 0;
  double est = 0;
  daind(0.0, 1.0, root, 1e-7, 2, 10000, kount, est);
  EXPECT_GT(kount, 21);
  // 1e-7 · 6.7e-13 is below 2.3e-16: the request becomes est ≤ 1e-7 absolute.
  const double tiny = daind(0.0, 1.0, tinyRoot, 1e-7, 2, 10000, kount, est);
  EXPECT_EQ(kount, 21);
  EXPECT_NEAR(tiny, 2.0 / 3.0 * 1e-12, 1e-16);
  // Key 1 is absolute from the start; any other key acts as 1.
  daind(0.0, 1.0, root, 1e-3, 1, 10000, kount, est);
  EXPECT_EQ(kount, 21);
  daind(0.0, 1.0, root, 1e-3, 7, 10000, kount, est);
  EXPECT_EQ(kount, 21);
}

TEST(Daind, ExhaustedBudgetReturnsTheCurrentSumSilently) {
  auto& out = test::captureHeavyQuarkOutput();
  const auto singular = [](double t) { return 1.0 / std::sqrt(t); };
  const double exact = 2.0;
  int kount = 0;
  double est = 0;
  const double coarse = daind(0.0, 1.0, singular, 1e-12, 2, 100, kount, est);
  EXPECT_EQ(kount, 105);  // 21 + 2 bisections: the budget is checked after each
  EXPECT_GT(est, 1e-12);
  EXPECT_NEAR(coarse, exact, 0.1 * exact);
  EXPECT_EQ(out.str(), "");

  const double fine = daind(0.0, 1.0, singular, 1e-12, 2, 10000, kount, est);
  EXPECT_EQ(kount, 10017);  // 238 bisections, the most the slots allow
  EXPECT_GT(est, 1e-12);
  EXPECT_LT(std::abs(fine - exact), std::abs(coarse - exact));
  EXPECT_EQ(out.str(), "");
}

double exponential(double t) { return std::exp(t); }

TEST(Daind, PlainFunctionIsAccepted) {
  int kount = 0;
  double est = 0;
  EXPECT_NEAR(daind(0.0, 1.0, exponential, 1e-10, 2, 10000, kount, est), std::exp(1.0) - 1.0, 1e-11);
  EXPECT_NEAR(daind(0.0, 1.0, &exponential, 1e-10, 2, 10000, kount, est), std::exp(1.0) - 1.0, 1e-11);
}

}  // namespace
}  // namespace corvane
