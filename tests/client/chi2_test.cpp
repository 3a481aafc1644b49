// The χ² of a theory against a loaded block: the closed forms of small tables,
// and the m × m system against an independent dense computation.
#include "client/covariance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client_files.hpp"
#include "dense_reference.hpp"

namespace corvane::client {
namespace {

using testing::denseReference;
using testing::fixture;

TEST(Chi2, TheoryEqualToTheDataGivesZero) {
  for (const int reaction : {515, 615, 3615}) {
    const AveragedTable table(fixture("three_reactions.dat"), reaction);
    ASSERT_GT(table.points(), 0);
    EXPECT_EQ(table.chi2(table.data()), 0.0) << reaction;
    EXPECT_EQ(table.chi2Dense(table.data()), 0.0) << reaction;
  }
}

struct OnePoint {
  const char* file;
  double theory;
  double want;
};

// d = 2, e = 0.5/2 = 0.25; with a source s = 50% = 0.5.
TEST(Chi2, OnePointFormulas) {
  const double d = 2.0, e = 0.25, s = 0.5;
  const OnePoint cases[] = {
      {"one_point.dat", 3.0, std::pow(3.0 - d, 2) / std::pow(e * d, 2)},
      {"one_point.dat", 1.5, std::pow(1.5 - d, 2) / std::pow(e * d, 2)},
      {"one_point_source.dat", 3.0, std::pow(3.0 - d, 2) / (std::pow(e * d, 2) + std::pow(s * 3.0, 2))},
      // The correlated error scales with the theory, not with the data.
      {"one_point_source.dat", 1.0, std::pow(1.0 - d, 2) / (std::pow(e * d, 2) + std::pow(s * 1.0, 2))},
  };
  for (const OnePoint& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " theory " + std::to_string(c.theory));
    const AveragedTable table(fixture(c.file), 615);
    const std::vector<double> theory{c.theory};
    EXPECT_NEAR(table.chi2(theory), c.want, 1e-12 * c.want);
    EXPECT_NEAR(table.chi2Dense(theory), c.want, 1e-12 * c.want);
  }
}

TEST(Chi2, MissingReactionGivesZero) {
  const AveragedTable table(fixture("three_reactions.dat"), 10515);
  EXPECT_EQ(table.points(), 0);
  EXPECT_EQ(table.chi2({}), 0.0);
}

TEST(Chi2, TheoryIsTakenAsFourByteFloats) {
  const AveragedTable table(fixture("one_point_source.dat"), 615);
  const double t = 3.0 + 1e-9;  // rounds to 3.0f
  EXPECT_EQ(table.chi2(std::vector<double>{t}), table.chi2(std::vector<double>{3.0}));
}

TEST(Chi2, UnusableInputsFailWithAMessage) {
  Block zeroError;
  zeroError.points = 1;
  zeroError.x = zeroError.y = zeroError.q2 = {1.0f};
  zeroError.value = {2.0f};
  zeroError.uncorrelated = {0.0f};
  const AveragedTable onePoint(fixture("one_point.dat"), 615);
  const struct {
    const char* what;
    Block block;
    std::vector<double> theory;
    std::string message;
  } cases[] = {
      {"zero uncorrelated error", zeroError, {3.0}, "Failed with covar ifail= -1"},
      {"theory too short", onePoint.block(), {}, "The theory has 0 values for a table of 1 points"},
      {"theory not finite", onePoint.block(), {NAN}, "Theory value 1 (nan) is not a finite 4-byte float"},
      {"theory beyond a float", onePoint.block(), {1e39},
       "Theory value 1 (1e+39) is not a finite 4-byte float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto* chi2 : {&client::chi2, &client::chi2Dense}) {
      try {
        chi2(c.block, c.theory);
        ADD_FAILURE() << "no error";
      } catch (const ClientError& error) {
        EXPECT_EQ(error.what(), c.message);
      }
    }
  }
}


struct Shape {
  int points;
  int sources;
  double uncorrelated;  // typical relative uncorrelated error
  double correlated;    // typical relative correlated error
};

void PrintTo(const Shape& s, std::ostream* out) {
  *out << s.points << " points, " << s.sources << " sources, e " << s.uncorrelated << ", s "
       << s.correlated;
}

Block randomBlock(const Shape& shape, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Block b;
  b.points = shape.points;
  b.sources = shape.sources;
  for (int i = 0; i < shape.points; ++i) {
    b.x.push_back(1e-3f + unit(random));
    b.y.push_back(unit(random));
    b.q2.push_back(1.0f + 100.0f * unit(random));
    b.value.push_back(0.2f + 1.5f * unit(random));
    b.uncorrelated.push_back(static_cast<float>(shape.uncorrelated) * (0.5f + unit(random)));
    for (int k = 0; k < shape.sources; ++k) {
      b.correlated.push_back(static_cast<float>(shape.correlated) * (2.0f * unit(random) - 1.0f));
    }
  }
  return b;
}

class Woodbury : public ::testing::TestWithParam<Shape> {};

TEST_P(Woodbury, EqualsTheDenseCovarianceComputation) {
  std::mt19937 random(20240 + GetParam().points * 131 + GetParam().sources);
  std::normal_distribution<double> pull(0.0, 1.0);
  for (int trial = 0; trial < 3; ++trial) {
    const Block block = randomBlock(GetParam(), random);
    std::vector<double> theory;
    for (int i = 0; i < block.points; ++i) {
      theory.push_back(block.value[i] * (1.0 + 2.0 * GetParam().uncorrelated * pull(random)));
    }
    const double want = denseReference(block, theory);
    ASSERT_GT(want, 0.0);
    EXPECT_NEAR(chi2(block, theory), want, 1e-10 * want) << "trial " << trial;
    EXPECT_NEAR(chi2Dense(block, theory), want, 1e-10 * want) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(RandomTables, Woodbury,
                         ::testing::Values(Shape{1, 0, 0.02, 0.0}, Shape{1, 1, 0.02, 0.05},
                                           Shape{7, 3, 0.02, 0.02}, Shape{40, 1, 0.01, 0.03},
                                           Shape{60, 100, 0.02, 0.01},  // more sources than points
                                           Shape{300, 20, 0.01, 0.02},
                                           // correlated errors dominate: the two terms nearly cancel
                                           Shape{200, 5, 0.001, 0.1},
                                           Shape{400, 100, 0.02, 0.005}));

}  // namespace
}  // namespace corvane::client
