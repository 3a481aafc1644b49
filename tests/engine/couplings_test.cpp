// The correlated variances c^T V c of the parameters, those with the same
// coupled sources summed side by side: bit for bit the plain double loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/couplings.hpp"

namespace corvane {
namespace {

using Matrix = Table<double, 2>;

constexpr int kSources = 9;
constexpr int kParameters = 40;

// Runs of parameters with one source list, of 3, 10 (one side-by-side group
// and two more), 9 with every source, 8 at the end of the range; the values
// span twelve orders of magnitude so that any other order of the terms shows.
void fillCouplings(Matrix& corrt, std::mt19937& rng) {
  std::uniform_real_distribution<double> exponent(-6, 6);
  std::uniform_int_distribution<int> sign(0, 1);
  const std::vector<int> listA{1, 3, 4, 7, 9}, listB{2, 5}, all{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int p = 1; p <= kParameters; ++p) {
    std::vector<int> list;
    if (p <= 3) list = {p, p + 4};
    else if (p <= 13) list = listA;
    else if (p <= 22) list = all;
    else if (p <= 32) list = p % 2 == 0 ? listA : listB;  // alternating: no group
    else list = listA;
    for (const int j : list) corrt(j, p) = (sign(rng) != 0 ? 1 : -1) * std::pow(10.0, exponent(rng));
  }
}

double plainVariance(const Matrix& corrt, const Matrix& v, int p) {
  double sum = 0;
  for (int j = 1; j <= kSources; ++j) {
    if (corrt(j, p) == 0) continue;
    for (int k = 1; k <= kSources; ++k) {
      if (corrt(k, p) != 0) sum += corrt(j, p) * corrt(k, p) * v(j, k);
    }
  }
  return sum;
}

TEST(CorrelatedVariances, SideBySideGivesThePlainLoopsBits) {
  std::mt19937 rng(7);
  Matrix corrt({kSources, kParameters});
  Matrix v({kSources, kSources});
  fillCouplings(corrt, rng);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int j = 1; j <= kSources; ++j) {
    for (int k = j; k <= kSources; ++k) v(j, k) = v(k, j) = j == k ? 2 + uniform(rng) : uniform(rng);
  }
  for (const char* threads : {"1", "3"}) {
    setenv("CORVANE_THREADS", threads, 1);
    const std::vector<double> got = correlatedVariances(CouplingLists(corrt, kSources, kParameters), v, kSources,
                                                        kParameters);
    unsetenv("CORVANE_THREADS");
    ASSERT_EQ(got.size(), std::size_t{kParameters});
    for (int p = 1; p <= kParameters; ++p) {
      const double want = plainVariance(corrt, v, p);
      const double value = got[std::size_t(p) - 1];
      EXPECT_EQ(std::memcmp(&value, &want, sizeof want), 0)
          << threads << " threads, parameter " << p << ": " << value << " against " << want;
    }
  }
}

}  // namespace
}  // namespace corvane
