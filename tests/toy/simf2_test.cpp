/*
 * Runs simf2 on small stores that hold one data set and checks the toy data sets it appends.
 * singleDataSet fills data set 1 and the control values, runSimf2 captures the printed text, and
 * the tests then read the toys back from the same store. Toy t lands in data set t + 1, and data
 * set d numbers its sources from 10(d - 1) + 1, a layout that the index arithmetic in the tests
 * relies on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/fatal.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"
#include "toy/normal.hpp"
#include "toy/ranmar.hpp"
#include "toy/simf2.hpp"

namespace corvane {
namespace {

// One data set of `points` grid points and `sources` sources, with values,
// uncorrelated and correlated errors that differ from point to point.
std::unique_ptr<Store> singleDataSet(int points, int sources, int nsim, int seed) {
  // Indices start at 1, with the data set last and the source first in SYSEXP. Source 2 at point
  // 3, for instance, gets 0.01 * 5 = 0.05.
  auto store = std::make_unique<Store>();
  Cf2i& i = store->cf2i;
  Cf2& f = store->cf2;
  i.NDATASET = 1;
  i.NF2 = points;
  i.NSYSTOT = sources;
  store->csim.NSIM = nsim;
  store->csim.ISEED = seed;
  for (int p = 1; p <= points; ++p) {
    f.F2EXP(p, 1) = 1.0f + 0.1f * p;
    f.TOTUCEXP(p, 1) = f.TOTUCORIG(p, 1) = 0.02f * p;
    f.STAEXP(p, 1) = 0.01f * p;
    for (int k = 1; k <= sources; ++k) {
      f.SYSEXP(k, p, 1) = f.SYSORIG(k, p, 1) = 0.01f * static_cast<float>(k + p);
    }
  }
  return store;
}

// A refused run throws out of this helper and its text is lost, so the refusal test builds its own
// printer.
std::string runSimf2(Store& store) {
  std::ostringstream text;
  Printer out(text);
  simf2(store, out);
  return text.str();
}

TEST(Simf2, TwoToysOfThreeSourcesCarryTheirOwnSources) {
  auto store = singleDataSet(4, 3, 2, 17);
  EXPECT_EQ(runSimf2(*store), " SIMULATE INPUT TABLES\n");
  // Each toy takes a block of ten source numbers even if the input uses fewer: 3 + 2 * 10 = 23,
  // with sources 11 to 13 for data set 2 and 21 to 23 for data set 3.
  EXPECT_EQ(store->cf2i.NSYSTOT, 23);
  EXPECT_EQ(store->cf2i.NDATASET, 3);
  const Cf2& f = store->cf2;
  for (int d = 2; d <= 3; ++d) {
    for (int p = 1; p <= 4; ++p) {
      // A toy keeps the relative errors of data set 1, so one ratio of values must scale both the
      // uncorrelated and the correlated errors.
      const double scale = f.F2EXP(p, d) / f.F2EXP(p, 1);
      EXPECT_NE(f.F2EXP(p, d), f.F2EXP(p, 1));
      EXPECT_FLOAT_EQ(f.TOTUCEXP(p, d), static_cast<float>(f.TOTUCEXP(p, 1) * scale));
      EXPECT_EQ(f.TOTUCORIG(p, d), f.TOTUCEXP(p, d));
      EXPECT_EQ(f.STAEXP(p, d), 0.0f);
      for (int k = 1; k <= 23; ++k) {
        const bool own = k > 10 * (d - 1) && k <= 10 * (d - 1) + 3;
        const int source = own ? k - 10 * (d - 1) : 0;
        const float expected = own ? static_cast<float>(f.SYSEXP(source, p, 1) * scale) : 0.0f;
        EXPECT_FLOAT_EQ(f.SYSEXP(k, p, d), expected) << "d=" << d << " p=" << p << " k=" << k;
        EXPECT_EQ(f.SYSORIG(k, p, d), f.SYSEXP(k, p, d));
      }
    }
  }
  for (int k = 4; k <= 10; ++k) EXPECT_EQ(f.SYSEXP(k, 1, 1), 0.0f);
}

// The draws come source shifts first, then point fluctuations, toy after toy,
// from one sequence started with ISEED.
TEST(Simf2, ToysFollowTheSeededSequenceInDrawOrder) {
  auto store = singleDataSet(5, 2, 3, 2026);
  runSimf2(*store);
  Ranmar uniform = Ranmar::fromSeed(2026);
  NormalDeviates normal(uniform);
  const Cf2& f = store->cf2;
  for (int t = 1; t <= 3; ++t) {
    // These two draws must stay ahead of the point loop and in this order, since one draw more or
    // less shifts all later comparisons.
    const double g1 = normal.next();
    const double g2 = normal.next();
    for (int p = 1; p <= 5; ++p) {
      const double v = f.F2EXP(p, 1) + f.TOTUCEXP(p, 1) * normal.next() + f.SYSEXP(1, p, 1) * g1 +
                       f.SYSEXP(2, p, 1) * g2;
      EXPECT_FLOAT_EQ(f.F2EXP(p, t + 1), static_cast<float>(v)) << "t=" << t << " p=" << p;
    }
  }
}

TEST(Simf2, SameSeedSameToysOtherSeedOtherToys) {
  auto first = singleDataSet(6, 2, 4, 17);
  auto again = singleDataSet(6, 2, 4, 17);
  auto other = singleDataSet(6, 2, 4, 18);
  runSimf2(*first);
  runSimf2(*again);
  runSimf2(*other);
  for (int d = 2; d <= 5; ++d) {
    for (int p = 1; p <= 6; ++p) {
      EXPECT_EQ(first->cf2.F2EXP(p, d), again->cf2.F2EXP(p, d));
      EXPECT_NE(first->cf2.F2EXP(p, d), other->cf2.F2EXP(p, d));
    }
  }
}

TEST(Simf2, PointWithoutFluctuationKeepsValueAndErrors) {
  auto store = singleDataSet(3, 2, 2, 17);
  Cf2& f = store->cf2;
  // With the uncorrelated error and both sources at zero the shift vanishes, so the value is
  // compared exactly.
  f.TOTUCEXP(2, 1) = 0.0f;
  f.SYSEXP(1, 2, 1) = f.SYSEXP(2, 2, 1) = 0.0f;
  f.SYSEXP(1, 3, 1) = 0.0f;  // point 3 keeps one source: it does fluctuate
  runSimf2(*store);
  for (int d = 2; d <= 3; ++d) {
    EXPECT_EQ(f.F2EXP(2, d), f.F2EXP(2, 1));
    EXPECT_EQ(f.TOTUCEXP(2, d), 0.0f);
    EXPECT_EQ(f.SYSEXP(10 * (d - 1) + 1, 2, d), 0.0f);
    EXPECT_NE(f.F2EXP(3, d), f.F2EXP(3, 1));
  }
}

// One refused input: the settings that go into the store and a piece of the text that the failure
// must carry.
struct Refusal {
  const char* name;
  int dataSets, sources, nsim, seed;
  int zeroPoint;  // grid point whose value is set to 0, or 0 for none
  const char* message;
};

// PrintToStringParamName builds the test names through this operator, so each name must be unique
// and hold only letters, digits and underscores.
std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class Simf2Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(Simf2Refusal, StopsWithMessageAndLeavesStoreAlone) {
  const Refusal& r = GetParam();
  auto store = singleDataSet(3, r.sources, r.nsim, r.seed);
  store->cf2i.NDATASET = r.dataSets;
  if (r.zeroPoint > 0) store->cf2.F2EXP(r.zeroPoint, 1) = 0.0f;
  std::ostringstream text;
  Printer out(text);
  try {
    simf2(*store, out);
    FAIL() << "simf2 did not stop";
  } catch (const RunFailure& failure) {
    // The heading is printed before the stop, while the reason travels in the exception and not
    // through the printer.
    EXPECT_EQ(text.str(), " SIMULATE INPUT TABLES\n");
    EXPECT_NE(failure.output().find(r.message), std::string::npos) << failure.output();
    EXPECT_NE(failure.output().find(" Aborting\n"), std::string::npos) << failure.output();
  }
  EXPECT_EQ(store->cf2i.NDATASET, r.dataSets);
  EXPECT_EQ(store->cf2i.NSYSTOT, r.sources);
  // Data set 2 was never filled here, so a value other than zero would show that a toy was written
  // before the stop.
  EXPECT_EQ(store->cf2.F2EXP(1, 2), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Simf2Refusal,
    ::testing::Values(
        Refusal{"TwoDataSets", 2, 3, 1, 17, 0, " Currently implemented for 1 input dataset only\n"},
        Refusal{"SharedSources", 1, 11, 1, 17, 0, "NSYSTOT = 11 exceeds the 10 sources"},
        Refusal{"ZeroValue", 1, 2, 1, 17, 2, "value 0 at grid point 2"},
        Refusal{"NegativeSeed", 1, 2, 1, -1, 0, "ISEED = -1 outside"}),
    ::testing::PrintToStringParamName());

// More toys than the initial tables hold (61 data sets, 602 sources): the
// tables grow and the last toy is a scaled copy with sources of its own.
TEST(Simf2, ToysBeyondTheInitialSizesGrowTheTables) {
  auto store = singleDataSet(3, 2, 60, 0);
  std::ostringstream text;
  Printer out(text);
  simf2(*store, out);
  EXPECT_EQ(store->cf2i.NDATASET, 61);
  EXPECT_EQ(store->cf2i.NSYSTOT, 602);
  const Cf2& f = store->cf2;
  for (int p = 1; p <= 3; ++p) {
    const float scale = f.F2EXP(p, 61) / f.F2EXP(p, 1);
    for (int k = 1; k <= 2; ++k) {
      ASSERT_NE(f.SYSEXP(k, p, 1), 0.0f) << "data set 1 kept through the growth";
      EXPECT_FLOAT_EQ(f.SYSEXP(600 + k, p, 61), f.SYSEXP(k, p, 1) * scale) << "point " << p << " source " << k;
      EXPECT_EQ(f.SYSEXP(k, p, 61), 0.0f);
    }
  }
}

// Over many toys, the pulls of the toy values against data set 1 (by the
// total error of the point) are standard normal: mean 0 and width 1 within
// five standard errors, at every point.
TEST(Simf2, PullsOfManyToysAreStandardNormal) {
  constexpr int kPoints = 3;
  constexpr int kSources = 2;
  constexpr int kToys = 14;  // 2 + 10·14 = 142 sources of 150
  constexpr int kRuns = 300;
  std::vector<double> sum(kPoints + 1, 0.0), sumSquares(kPoints + 1, 0.0);
  auto store = singleDataSet(kPoints, kSources, kToys, 0);
  const Cf2& f = store->cf2;
  for (int run = 0; run < kRuns; ++run) {
    // simf2 raises both counts, and it accepts one input data set only, so they must go back to
    // the input state before each run.
    store->cf2i.NDATASET = 1;
    store->cf2i.NSYSTOT = kSources;
    store->csim.ISEED = 1000 + 7919 * run;
    runSimf2(*store);
    for (int d = 2; d <= kToys + 1; ++d) {
      for (int p = 1; p <= kPoints; ++p) {
        // Point 1 has 0.02^2 + 0.02^2 + 0.03^2 = 0.0017, so its pull is the shift divided by about
        // 0.041.
        double variance = static_cast<double>(f.TOTUCEXP(p, 1)) * f.TOTUCEXP(p, 1);
        for (int k = 1; k <= kSources; ++k) variance += static_cast<double>(f.SYSEXP(k, p, 1)) * f.SYSEXP(k, p, 1);
        const double pull = (f.F2EXP(p, d) - f.F2EXP(p, 1)) / std::sqrt(variance);
        sum[p] += pull;
        sumSquares[p] += pull * pull;
      }
    }
  }
  // With 14 * 300 = 4200 toys the limits are about 0.077 for the mean and 0.055 for the width.
  const double n = kToys * kRuns;
  for (int p = 1; p <= kPoints; ++p) {
    const double mean = sum[p] / n;
    const double width = std::sqrt(sumSquares[p] / n - mean * mean);
    EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n)) << "point " << p;
    EXPECT_NEAR(width, 1.0, 5.0 / std::sqrt(2.0 * n)) << "point " << p;
  }
}

}  // namespace
}  // namespace corvane
