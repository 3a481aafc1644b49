#include "heavyquark/coefficients.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace corvane {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Dilog, KnownValues) {
  const double ln2 = std::log(2.0);
  struct Row {
    double x, li2;
  };
  const Row rows[] = {
      {0.0, 0.0},
      {0.25, 0.2676526390827326},
      {0.3, 0.326129510075476},
      {0.5, kPi * kPi / 12.0 - ln2 * ln2 / 2.0},
      {0.9, 1.2997147230049588},
      {1.0, kPi * kPi / 6.0},
      {-0.5, -0.4484142069236462},
      {-1.0, -kPi * kPi / 12.0},
      {-2.0, -1.4367463668836809},
      {1.5, 2.3743952702724805},  // real parts above 1
      {2.0, kPi * kPi / 4.0},
      {3.0, 2.3201804233130984},
  };
  for (const Row& row : rows) EXPECT_NEAR(dilog(row.x), row.li2, 1e-12) << "x = " << row.x;
}

TEST(Locate, EdgesAndNodes) {
  const std::vector<double> xx = {1, 2, 3, 4, 5};
  struct Row {
    double x;
    int j;
  };
  const Row rows[] = {{0.5, 0}, {1.0, 0}, {1.5, 1}, {2.0, 1}, {2.5, 2},
                      {4.999, 4}, {5.0, 4}, {5.5, 5}};
  for (const Row& row : rows) EXPECT_EQ(locate(xx, row.x), row.j) << "x = " << row.x;
  const std::vector<double> flat = {3, 3, 3};
  const std::vector<double> descending = {5, 4, 3};
  EXPECT_EQ(locate(flat, 4.0), 0);
  EXPECT_EQ(locate(descending, 4.0), 0);
  EXPECT_EQ(locate(std::vector<double>{7.0}, 8.0), 0);
}

// The leading-order gluon functions against the textbook z-space forms of
// photon-gluon fusion, c2 and cL of F = x·(αs/π)·e²·∫dy/y c(x/y, m²/Q²) g(y):
// ξ/π · c(η, ξ) = 4 z c(z, 1/ξ) at z = 1/(1 + 4(1+η)/ξ).
double textbookLog(double z, double zeta, double& beta) {
  beta = std::sqrt(1.0 - 4.0 * zeta * z / (1.0 - z));
  return std::log((1.0 + beta) / (1.0 - beta));
}
double textbookC2(double z, double zeta) {
  double b = 0;
  const double l = textbookLog(z, zeta, b);
  return 0.5 * ((z * z + (1 - z) * (1 - z) + 4 * zeta * z * (1 - 3 * z) - 8 * zeta * zeta * z * z) * l +
                b * (8 * z * (1 - z) - 1 - 4 * zeta * z * (1 - z)));
}
double textbookCL(double z, double zeta) {
  double b = 0;
  const double l = textbookLog(z, zeta, b);
  return -4 * zeta * z * z * l + 2 * b * z * (1 - z);
}

TEST(LeadingOrder, AgreesWithTextbookPhotonGluonFusion) {
  for (double xi : {0.01, 0.5, 4.9, 60.0, 3000.0}) {
    for (double eta : {1e-4, 0.3, 2.0, 45.0, 1e4}) {
      const double z = 1.0 / (1.0 + 4.0 * (1.0 + eta) / xi);
      const double c2 = 4.0 * z * textbookC2(z, 1.0 / xi);
      const double cl = 4.0 * z * textbookCL(z, 1.0 / xi);
      EXPECT_NEAR(xi / kPi * (ctg0(eta, xi) + clg0(eta, xi)), c2, 1e-9 * std::abs(c2))
          << eta << " " << xi;
      EXPECT_NEAR(xi / kPi * clg0(eta, xi), cl, 1e-7 * std::abs(cl)) << eta << " " << xi;
    }
  }
}

TEST(Threshold, TermsAtEtaZero) {
  const double xi = 2.0;
  const double t = 1.0 / (1.0 + xi / 4.0);
  EXPECT_EQ(ctg0(0.0, xi), 0.0);
  EXPECT_EQ(clg0(0.0, xi), 0.0);
  EXPECT_EQ(thrshf_l(0.0, xi), 0.0);
  EXPECT_EQ(thrsha_l(0.0, xi), 0.0);
  EXPECT_EQ(thrshb_l(0.0, xi), 0.0);
  EXPECT_EQ(thrshb_t(0.0, xi), 0.0);
  EXPECT_NEAR(thrshf_t(0.0, xi), 0.07957747154594243 * t * kPi * kPi / 2.0, 1e-12);
  EXPECT_NEAR(thrsha_t(0.0, xi), -0.07957747154594243 * t * kPi * kPi / 4.0, 1e-12);
  // thrshf_t does not depend on η.
  EXPECT_EQ(thrshf_t(5.0, xi), thrshf_t(0.0, xi));
}

TEST(Asymptotic, AuxiliaryFunctionsAgainstDirectForms) {
  // fii's dilogarithm argument w = (1 − r/s)/2 lies in (0, 1/2) for every ξ;
  // the identity Li2(w) + Li2(1−w) = ζ2 − ln w ln(1−w) checks both branches.
  for (double xi : {1e-3, 1.0, 4.0, 1e5}) {
    const double r = std::sqrt(xi), s = std::sqrt(xi + 4.0);
    const double w = (1.0 - r / s) / 2.0;
    EXPECT_GT(w, 0.0);
    EXPECT_LT(w, 0.5);
    EXPECT_NEAR(dilog(w) + dilog(1.0 - w), kPi * kPi / 6.0 - std::log(w) * std::log(1.0 - w), 1e-13);
    EXPECT_NEAR(fjj(xi), 4.0 / (r * s) * std::log((s + r) / (s - r)), 1e-14 * fjj(xi));
    EXPECT_TRUE(std::isfinite(fii(xi)));
  }
}

// Remainder grids filled with a biquadratic polynomial in (log10 η, log10 ξ),
// different for every table: three-node quadratic interpolation reproduces it
// up to the 8-decimal rounding of the node values (offsets of a few 1e-9).
double polynomial(int k, double a, double b) {
  return (k + 1) * (1.0 + 0.3 * a - 0.02 * a * a) * (0.5 - 0.1 * b + 0.03 * b * b) + 0.01 * k * a * b;
}

class SyntheticGrids : public testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < kRemainderTables; ++k)
      for (int i = 1; i <= kEtaNodes; ++i)
        for (int j = 1; j <= kXiNodes; ++j)
          grids.at(k, i, j) = polynomial(k, -6.0 + (i - 1) / 6.0, -3.0 + (j - 1) / 6.0);
  }
  RemainderGrids grids;
};

TEST_F(SyntheticGrids, QuadraticInterpolationIsExactInsideAndEdgeValuedOutside) {
  struct Row {
    double eta, xi;   // evaluation point
    double a, b;      // expected (log10 η, log10 ξ) of the value returned
  };
  const Row rows[] = {
      {1.0, 1.0, 0.0, 0.0},              // a node
      {0.037, 250.0, std::log10(0.037), std::log10(250.0)},
      {2e-6, 2e-3, std::log10(2e-6), std::log10(2e-3)},  // first cells: clamped stencils
      {8e5, 8e4, std::log10(8e5), std::log10(8e4)},      // last cells
      {0.0, 1.0, -6.0, 0.0},             // η = 0 takes the first η node
      {1e-9, 1e-5, -6.0, -3.0},          // below both grids
      {1e8, 1e7, 6.0, 5.0},              // above both grids
  };
  for (const Row& row : rows) {
    const auto all = grids.interpolate(etaStencil(row.eta), xiStencil(row.xi));
    for (int k = 0; k < kRemainderTables; ++k) {
      const double expected = polynomial(k, row.a, row.b);
      EXPECT_NEAR(all[k], expected, 1e-8 * std::abs(expected)) << row.eta << " " << row.xi << " " << k;
      EXPECT_EQ(grids.interpolate(k, row.eta, row.xi), all[k]);
    }
  }
}

TEST_F(SyntheticGrids, SliceAtOneXiEqualsDirectInterpolation) {
  for (double xi : {1e-4, 2.7, 3e5}) {
    const RemainderSlice slice = grids.slice(xiStencil(xi));
    for (double eta : {0.0, 3e-6, 0.04, 1.0, 77.0, 5e7})
      EXPECT_EQ(slice.at(etaStencil(eta)), grids.interpolate(etaStencil(eta), xiStencil(xi)));
  }
}

TEST_F(SyntheticGrids, NodeLayoutAndClamps) {
  EXPECT_EQ(etaNodes()[1], -5.83333333);
  EXPECT_EQ(etaNodes()[72], 6.0);
  EXPECT_EQ(xiNodes()[0], -3.0);
  EXPECT_EQ(xiNodes()[48], 5.0);
  // Stencil centres stay two nodes away from the ends.
  EXPECT_EQ(etaStencil(0.0).centre, 2);
  EXPECT_EQ(etaStencil(1e9).centre, 72);
  EXPECT_EQ(xiStencil(1e-9).centre, 2);
  EXPECT_EQ(xiStencil(1e9).centre, 48);
  // The stencil centre is locate's index, clamped to 2 .. n−1.
  for (double a = -6.5; a < 6.5; a += 0.01) {
    const int i = std::clamp(locate(etaNodes(), std::clamp(a, -6.0, 6.0)), 2, kEtaNodes - 1);
    EXPECT_EQ(etaStencil(std::pow(10.0, a)).centre, i) << a;
  }
  for (int j = 0; j < kXiNodes; ++j) {
    const double b = xiNodes()[j];
    EXPECT_EQ(xiStencil(std::pow(10.0, b)).centre,
              std::clamp(locate(xiNodes(), std::log10(std::pow(10.0, b))), 2, kXiNodes - 1));
  }
  // Inside: xx(i) < a ≤ xx(i+1), so a value on a node is centred on the node below it.
  EXPECT_EQ(etaStencil(1.0).centre, 36);
  EXPECT_NEAR(etaStencil(1.0).weight[2], 1.0, 1e-7);
}

TEST_F(SyntheticGrids, NextToLeadingOrderCombinationsUseTheirTables) {
  // With all remainders zero except one table, each combination moves only
  // where that table enters, by its colour factor.
  const double eta = 0.8, xi = 3.0;
  const ColourFactors colour;
  RemainderGrids zero;
  const XiTerms terms(xi);
  const CoefficientSet base = coefficients(eta, terms, zero, colour);
  const double catf = colour.ca * colour.tf, cftf = colour.cf * colour.tf;
  const auto h = grids.interpolate(etaStencil(eta), xiStencil(xi));
  const CoefficientSet full = coefficients(eta, terms, grids, colour);
  EXPECT_NEAR(full.clg1 - base.clg1, catf * h[hlg_ca] + cftf * h[hlg_cf], 1e-12);
  EXPECT_NEAR(full.ctg1 - base.ctg1, catf * h[htg_ca] + cftf * h[htg_cf], 1e-12);
  EXPECT_NEAR(full.clg1l - base.clg1l, catf * h[hblg_ca], 1e-12);
  EXPECT_NEAR(full.ctg1l - base.ctg1l, catf * h[hbtg_ca], 1e-12);
  EXPECT_NEAR(full.clq1 - base.clq1, cftf * h[hlq_h], 1e-12);
  EXPECT_NEAR(full.ctq1 - base.ctq1, cftf * h[htq_h], 1e-12);
  EXPECT_NEAR(full.clq1l - base.clq1l, cftf * h[hblq_h], 1e-12);
  EXPECT_NEAR(full.ctq1l - base.ctq1l, cftf * h[hbtq_h], 1e-12);
  EXPECT_NEAR(full.dlq1, cftf * h[hlq_l], 1e-12);
  EXPECT_NEAR(full.dtq1, cftf * h[htq_l], 1e-12);
  // The analytic parts with zero remainders.
  const double beta = std::sqrt(eta / (1 + eta)), rho = 1 / (1 + eta);
  EXPECT_NEAR(base.clg1, catf * (beta * asymp_l(xi) + rho * thrsha_l(eta, xi)) + cftf * rho * thrshf_l(eta, xi),
              1e-14);
  EXPECT_NEAR(base.ctq1l, cftf * beta * beta * beta * asympb_t(xi), 1e-14);
  EXPECT_EQ(base.dtq1, 0.0);
}

}  // namespace
}  // namespace corvane
