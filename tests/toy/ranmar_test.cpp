/*
 * Compares Ranmar with the published check values, tests that its deviates are exact 24-bit
 * fractions and tries seeds that must be accepted or refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "toy/ranmar.hpp"

namespace corvane {
namespace {

constexpr double kTwo24 = 16777216.0;

// The published check of the algorithm: seeds 1802 and 9373, 20000 numbers
// skipped, the next six times 2^24.
TEST(Ranmar, PublishedCheckValues) {
  const double expected[] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
  Ranmar twoSeeds(1802, 9373);
  // A single seed packs the pair as first times kSeedSplit plus second, so both generators must
  // step through the same sequence.
  Ranmar oneSeed = Ranmar::fromSeed(1802 * Ranmar::kSeedSplit + 9373);
  for (int n = 0; n < 20000; ++n) {
    twoSeeds.next();
    oneSeed.next();
  }
  for (double value : expected) {
    const double u = twoSeeds.next();
    // Exact comparison holds because scaling a double by this power of two changes its exponent
    // and rounds nothing.
    EXPECT_EQ(u * kTwo24, value);
    EXPECT_EQ(oneSeed.next(), u);
  }
}

TEST(Ranmar, DeviatesAreExact24BitFractionsInUnitInterval) {
  Ranmar r = Ranmar::fromSeed(17);
  for (int n = 0; n < 100000; ++n) {
    const double u = r.next();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_EQ(u * kTwo24, std::floor(u * kTwo24));
  }
}

TEST(Ranmar, SeedsOutsideTheirRangesAreRejected) {
  EXPECT_THROW(Ranmar::fromSeed(-1), std::invalid_argument);
  EXPECT_THROW(Ranmar::fromSeed(Ranmar::kMaxSeed + 1), std::invalid_argument);
  EXPECT_THROW(Ranmar(31329, 0), std::invalid_argument);
  EXPECT_THROW(Ranmar(0, 30082), std::invalid_argument);
  EXPECT_NO_THROW(Ranmar::fromSeed(Ranmar::kMaxSeed));
  EXPECT_NO_THROW(Ranmar::fromSeed(0));
}

}  // namespace
}  // namespace corvane
