#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toy/normal.hpp"
#include "toy/ranmar.hpp"

namespace corvane {
namespace {

constexpr int kSample = 1000000;

std::vector<double> sample(int seed) {
  Ranmar uniform = Ranmar::fromSeed(seed);
  NormalDeviates normal(uniform);
  std::vector<double> x(kSample);
  for (double& v : x) v = normal.next();
  return x;
}

double standardNormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Upper quantile of the chi2 distribution by the Wilson-Hilferty approximation.
double chi2Quantile(int dof, double z) {
  const double a = 2.0 / (9.0 * dof);
  return dof * std::pow(1.0 - a + z * std::sqrt(a), 3);
}

// Mean, variance, skewness and excess kurtosis within five standard errors of
// their values for a normal sample of this size.
TEST(NormalDeviates, MomentsOfLargeSample) {
  const std::vector<double> x = sample(4711);
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  for (double v : x) {
    m1 += v;
    m2 += v * v;
    m3 += v * v * v;
    m4 += v * v * v * v;
  }
  const double n = kSample;
  m1 /= n;
  m2 /= n;
  m3 /= n;
  m4 /= n;
  const double tolerance = 5.0 / std::sqrt(n);
  EXPECT_NEAR(m1, 0.0, tolerance);
  EXPECT_NEAR(m2, 1.0, tolerance * std::sqrt(2.0));
  EXPECT_NEAR(m3, 0.0, tolerance * std::sqrt(15.0));
  EXPECT_NEAR(m4 - 3.0, 0.0, tolerance * std::sqrt(96.0));
}

// Pearson chi2 over 0.2-wide bins from -4 to 4 plus both tails, against the
// 1e-4 upper quantile (z = 3.719) of its distribution.
TEST(NormalDeviates, BinnedGoodnessOfFit) {
  const std::vector<double> x = sample(12345);
  constexpr int kInner = 40;
  std::vector<double> edges;
  for (int b = 0; b <= kInner; ++b) edges.push_back(-4.0 + 0.2 * b);
  std::vector<int> counts(kInner + 2, 0);
  for (double v : x) {
    int bin = 0;
    if (v >= edges.back()) {
      bin = kInner + 1;
    } else if (v >= edges.front()) {
      bin = 1 + static_cast<int>((v - edges.front()) / 0.2);
      if (bin > kInner) bin = kInner;
    }
    ++counts[bin];
  }
  double chi2 = 0;
  for (int bin = 0; bin <= kInner + 1; ++bin) {
    const double lo = bin == 0 ? 0.0 : standardNormalCdf(edges[bin - 1]);
    const double hi = bin == kInner + 1 ? 1.0 : standardNormalCdf(edges[bin]);
    const double expected = kSample * (hi - lo);
    chi2 += (counts[bin] - expected) * (counts[bin] - expected) / expected;
  }
  EXPECT_LT(chi2, chi2Quantile(kInner + 1, 3.719)) << "chi2 = " << chi2;
}

}  // namespace
}  // namespace corvane
