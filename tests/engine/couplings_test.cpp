// The correlated variances c^T V c of the parameters, those with the same
// coupled sources summed side by side, the elimination's blocked runs and the
// rotation of the couplings: bit for bit the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/couplings.hpp"

namespace corvane {
namespace {

using Matrix = Table<double, 2>;

constexpr int kSources = 9;
constexpr int kParameters = 60;

// Runs of parameters with one source list, of 3, 10 (a side-by-side group of
// 8 and two more), 9 with every source, alternating lists, 20 with every
// source (a group of 16 and four more), 8 at the end of the range; the values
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
    else if (p <= 52) list = all;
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

// The elimination: runs of parameters whose two lists are one list go
// through the blocked kernel, the others through the lists, in parameter
// order. Runs: sparse lists, 100 dense, sparse, 70 dense with another list,
// 50 of the first list (too short a run), 16 where the two lists differ,
// 64 dense, sparse, and a dense run long enough to be laid out in several
// chunks at the end.
constexpr int kEliminated = 20;
constexpr int kEliminating = 1400;

std::vector<int> listOf(int p, std::mt19937& rng) {
  std::vector<int> wide, narrow;
  for (int j = 1; j <= kEliminated; ++j) {
    if (j % 3 != 0) wide.push_back(j);
    if (j % 2 == 0) narrow.push_back(j);
  }
  if ((p > 10 && p <= 110) || (p > 210 && p <= 340) || p > 360) return wide;
  if (p > 140 && p <= 210) return narrow;
  std::vector<int> list;
  std::uniform_int_distribution<int> pick(0, 2);
  for (int j = 1; j <= kEliminated; ++j) {
    if (pick(rng) == 0) list.push_back(j);
  }
  return list;
}

struct Equations {
  Matrix corr{{kEliminated, kEliminating}}, corrt{{kEliminated, kEliminating}}, box{{kEliminated, kEliminated}};
  Table<double, 1> diag{{kEliminating}}, last{{kEliminating + kEliminated}};
};

void fillEquations(Equations& e) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> exponent(-5, 5);
  const auto value = [&] { return (rng() % 2 != 0 ? 1 : -1) * std::pow(10.0, exponent(rng)); };
  for (int p = 1; p <= kEliminating; ++p) {
    const std::vector<int> list = listOf(p, rng);
    for (const int j : list) {
      e.corr(j, p) = value();
      // From 261 to 276 corrt carries one source fewer than corr.
      if (!(p > 260 && p <= 276 && j == list.front())) e.corrt(j, p) = value();
    }
    e.diag(p) = 1 + std::fabs(value());
    e.last(p) = value();
  }
  for (int j = 1; j <= kEliminated; ++j) {
    e.last(kEliminating + j) = value();
    for (int k = 1; k <= kEliminated; ++k) e.box(k, j) = value();
  }
}

void plainElimination(Equations& e) {
  for (int p = 1; p <= kEliminating; ++p) {
    for (int j = 1; j <= kEliminated; ++j) {
      if (e.corr(j, p) == 0) continue;
      const double coef = -e.corr(j, p) / e.diag(p);
      for (int k = 1; k <= kEliminated; ++k) {
        if (e.corrt(k, p) != 0) e.box(k, j) += e.corrt(k, p) * coef;
      }
      e.last(kEliminating + j) += e.last(p) * coef;
    }
  }
}

TEST(EliminateCouplings, BlockedRunsGiveThePlainLoopsBits) {
  Equations want;
  fillEquations(want);
  plainElimination(want);
  for (const char* threads : {"1", "3"}) {
    for (const char* width : {"sse2", "avx2"}) {
      SCOPED_TRACE(std::string(threads) + " threads, " + width);
      setenv("CORVANE_THREADS", threads, 1);
      setenv("CORVANE_SIMD", width, 1);
      Equations e;
      fillEquations(e);
      eliminateCouplings(e.corr, CouplingLists(e.corrt, kEliminated, kEliminating), e.diag, e.last, kEliminating,
                         kEliminated, e.box);
      unsetenv("CORVANE_THREADS");
      unsetenv("CORVANE_SIMD");
      EXPECT_EQ(std::memcmp(e.box.begin(), want.box.begin(), want.box.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(e.last.begin(), want.last.begin(), want.last.size() * sizeof(double)), 0);
    }
  }
}

// corr2(k,p) = sum over j ascending of corrt(j,p)·P(j,k), from zero.
Matrix plainRotation(const Matrix& corrt, const Matrix& rotation, int nsys, int npar) {
  Matrix corr2({nsys, npar});
  for (int p = 1; p <= npar; ++p) {
    for (int k = 1; k <= nsys; ++k) {
      double sum = 0;
      for (int j = 1; j <= nsys; ++j) {
        if (corrt(j, p) != 0) sum += corrt(j, p) * rotation(j, k);
      }
      corr2(k, p) = sum;
    }
  }
  return corr2;
}

// Neighbouring parameters with lists of different lengths, an odd and an
// even number of parameters, and blocks of rows of corr2 full and narrower
// (9 and 20 sources): the plain loop's bits.
TEST(RotateCouplings, GivesThePlainLoopsBits) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-1, 1);
  Matrix few({kSources, kParameters});
  fillCouplings(few, rng);
  Equations many;
  fillEquations(many);
  for (const auto& [corrt, nsys, count] : {std::tuple{&few, kSources, kParameters}, std::tuple{&many.corrt, kEliminated, kEliminating}}) {
    Matrix rotation({nsys, nsys});
    for (int j = 1; j <= nsys; ++j) {
      for (int k = 1; k <= nsys; ++k) rotation(j, k) = uniform(rng) * std::pow(10.0, 3 * uniform(rng));
    }
    for (const int npar : {count, count - 1}) {
      const Matrix want = plainRotation(*corrt, rotation, nsys, npar);
      for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::to_string(nsys) + " sources, " + std::to_string(npar) + " parameters, " + threads +
                     " threads");
        setenv("CORVANE_THREADS", threads, 1);
        Matrix corr2({nsys, npar});
        rotateCouplings(CouplingLists(*corrt, nsys, npar), rotation, nsys, npar, corr2);
        unsetenv("CORVANE_THREADS");
        EXPECT_EQ(std::memcmp(corr2.begin(), want.begin(), want.size() * sizeof(double)), 0);
      }
    }
  }
}

}  // namespace
}  // namespace corvane
