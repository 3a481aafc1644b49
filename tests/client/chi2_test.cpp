// The χ² of a theory against a loaded block: the closed forms of small tables,
// and the m × m system against an independent dense computation.
#include "client/covariance.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/gram.hpp"
#include "client_files.hpp"
#include "dense_reference.hpp"

namespace corvane::client {
namespace {

using testing::denseReference;
using testing::fixture;
using testing::ScratchFile;

// With theory equal to data every residual is exactly zero, so the comparison needs no tolerance.
// The check on the number of points matters because an empty table also gives 0 and would let the
// test pass without computing anything.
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
  // Traced for theory 3: without a source (3 - 2)² / 0.5² = 4, with it 1 / (0.25 + 2.25) = 0.4.
  // Theory 1 with the source gives 1 / (0.25 + 0.25) = 2; scaling the correlated error by the data
  // instead would give 0.8, so this row tells the two conventions apart.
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
    // These theories, like d, e and s, are exact in binary, so rounding to 4-byte floats costs
    // nothing and the tolerance can be this tight.
    EXPECT_NEAR(table.chi2(theory), c.want, 1e-12 * c.want);
    EXPECT_NEAR(table.chi2Dense(theory), c.want, 1e-12 * c.want);
  }
}

// A reaction that the file does not hold yields an empty table rather than an error, and the empty
// theory then matches its zero points.
TEST(Chi2, MissingReactionGivesZero) {
  const AveragedTable table(fixture("three_reactions.dat"), 10515);
  EXPECT_EQ(table.points(), 0);
  EXPECT_EQ(table.chi2({}), 0.0);
}

TEST(Chi2, TheoryIsTakenAsFourByteFloats) {
  const AveragedTable table(fixture("one_point_source.dat"), 615);
  // Neighbouring floats near 3 lie about 2.4e-7 apart, so an offset of 1e-9 vanishes in the
  // conversion and both results must be identical.
  const double t = 3.0 + 1e-9;  // rounds to 3.0f
  EXPECT_EQ(table.chi2(std::vector<double>{t}), table.chi2(std::vector<double>{3.0}));
}

TEST(Chi2, UnusableInputsFailWithAMessage) {
  // The block is built by hand with one point, and its theory has one value too, so only the zero
  // error can cause the failure.
  Block zeroError;
  zeroError.points = 1;
  zeroError.x = zeroError.y = zeroError.q2 = {1.0f};
  zeroError.value = {2.0f};
  zeroError.uncorrelated = {0.0f};
  const AveragedTable onePoint(fixture("one_point.dat"), 615);
  // Positions in the messages count from 1. The value 1e39 is finite as a double but exceeds the
  // largest float, about 3.4e38.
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
    // Both procedures must reject the same input with the same words. Only ClientError is caught
    // here; another exception type would fail the test.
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

// Draws a block whose values (0.2 to 1.7) and uncorrelated errors (0.5 to 1.5 times the typical
// size) stay away from zero, so no variance vanishes. The generator is taken by reference, so
// successive calls give different blocks.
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
    // Correlated errors are stored point by point with the source index fastest: with 3 sources,
    // those of point index 2 start at entry 6. They take both signs.
    for (int k = 0; k < shape.sources; ++k) {
      b.correlated.push_back(static_cast<float>(shape.correlated) * (2.0f * unit(random) - 1.0f));
    }
  }
  return b;
}

class Woodbury : public ::testing::TestWithParam<Shape> {};

TEST_P(Woodbury, EqualsTheDenseCovarianceComputation) {
  // The seed depends only on the shape, so a failure can be repeated: 7 points and 3 sources give
  // 20240 + 917 + 3 = 21160.
  std::mt19937 random(20240 + GetParam().points * 131 + GetParam().sources);
  std::normal_distribution<double> pull(0.0, 1.0);
  for (int trial = 0; trial < 3; ++trial) {
    const Block block = randomBlock(GetParam(), random);
    std::vector<double> theory;
    for (int i = 0; i < block.points; ++i) {
      // The theory scatters by twice the typical uncorrelated error, which keeps χ² well above
      // zero: for an error of 0.02, a pull of 1 multiplies the value by 1.04.
      theory.push_back(block.value[i] * (1.0 + 2.0 * GetParam().uncorrelated * pull(random)));
    }
    const double want = denseReference(block, theory);
    // The tolerances below are relative to this number and would collapse to nothing if it were
    // zero.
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

// A block beyond 1000 points and 100 sources, written as the program writes it
// (correlated errors on records of 100) and read back: the m × m χ² against
// the dense covariance solved by LAPACK.
TEST(LargeTable, Chi2MatchesTheDenseCovariance) {
  // With 176 sources the errors of a point do not fit one record of 100, so the reader has to
  // continue on a second record.
  const std::string text = testing::generatedTable(3000, 176, 176);
  const ScratchFile file(text);
  const AveragedTable table(file.path(), 615);
  ASSERT_EQ(table.points(), 3000);
  ASSERT_EQ(table.sources(), 176);
  // The last number of the file is the last correlated error of the last point.
  const std::string last = text.substr(text.size() - 9, 8);
  // The 8 characters before the final one are the last number, given in percent: 12.5 would be
  // held as 0.125. A reader that lost its place among the records would end on another value.
  // Dividing in float allows exact equality.
  EXPECT_EQ(table.block().correlatedError(2999, 175), std::strtof(last.c_str(), nullptr) / 100.0f) << last;

  std::mt19937 random(3);
  std::normal_distribution<double> pull(0.0, 0.02);
  std::vector<double> theory = table.data();
  for (double& t : theory) t *= 1.0 + pull(random);
  const double want = testing::denseReferenceLapack(table.block(), theory);
  ASSERT_GT(want, 0.0);
  EXPECT_NEAR(table.chi2(theory), want, 1e-9 * want);
  EXPECT_EQ(table.chi2(table.data()), 0.0);
}

// Every vector width adds the same products in the same order as the scalar
// loop: the Gram matrix, and so the χ², has the same bits on every CPU. The
// widths take the column slabs through every row count the tiles leave over
// at the diagonal (full tiles only, and the shorter tiles below them).
TEST(Gram, EveryVectorWidthGivesTheScalarSumsBitForBit) {
  for (const int width : {kGramTile, 3 * kGramTile, 7 * kGramTile}) {
    SCOPED_TRACE(width);
    const int count = 37;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> g(static_cast<std::size_t>(count) * width), start(static_cast<std::size_t>(width) * width);
    for (double& v : g) v = unit(random);
    for (double& v : start) v = unit(random);
    std::vector<double> want = start;
    for (int k = 0; k < width; ++k) {
      for (int l = k; l < width; ++l) {
        double sum = want[static_cast<std::size_t>(k) * width + l];
        for (int j = 0; j < count; ++j) {
          volatile double term = g[static_cast<std::size_t>(j) * width + k] * g[static_cast<std::size_t>(j) * width + l];
          sum += term;
        }
        want[static_cast<std::size_t>(k) * width + l] = sum;
      }
    }
    for (const VectorWidth level : {VectorWidth::kBaseline, VectorWidth::kAvx2, VectorWidth::kAvx512}) {
      if (static_cast<int>(level) > static_cast<int>(cpuVectorWidth())) continue;
      SCOPED_TRACE(static_cast<int>(level));
      std::vector<double> a = start;
      addGram(a.data(), g.data(), 20, width, level);  // two calls continue the same sums
      addGram(a.data(), g.data() + 20 * width, count - 20, width, level);
      for (int k = 0; k < width; ++k) {
        for (int l = k; l < width; ++l) {
          const std::size_t e = static_cast<std::size_t>(k) * width + l;
          ASSERT_EQ(std::memcmp(&a[e], &want[e], sizeof(double)), 0) << k << ", " << l;
        }
      }
    }
  }
}

TEST(Chi2, DenseProcedureRefusesMatricesBeyondItsLimit) {
  Block block;
  block.points = 40000;
  block.x = block.y = block.q2 = block.value = std::vector<float>(40000, 1.0f);
  block.uncorrelated = std::vector<float>(40000, 0.02f);
  const std::vector<double> theory(40000, 1.01);
  // The m × m system needs no matrix of the points: (0.01 / 0.02)² per point, in floats.
  const double pull = (static_cast<double>(1.01f) - 1.0) / static_cast<double>(0.02f);
  // Each point contributes about 0.5² = 0.25, so the sum is close to 10000. The pull is formed
  // from the rounded floats because their error would exceed the tolerance.
  EXPECT_NEAR(chi2(block, theory), 40000 * pull * pull, 1e-9 * 40000 * pull * pull);
  try {
    chi2Dense(block, theory);
    FAIL() << "no error";
  } catch (const ClientError& error) {
    ASSERT_EQ(error.lines().size(), 2u);
    // The expected text stops before the limit itself, which varies with the address space of the
    // process.
    EXPECT_TRUE(error.lines()[0].starts_with(
        "The dense chi2 procedure needs 25.60 GB for a table of 40000 points and 0 sources, which is more than its "
        "limit of "))
        << error.lines()[0];
  }
  // Two square matrices of doubles are counted, one of points plus sources and one of points
  // alone. Without sources that is 2 * 8 * 40000² bytes, the 25.60 GB in the message above.
  EXPECT_EQ(denseProcedureBytes(40000, 176), 8.0 * (40176.0 * 40176.0 + 40000.0 * 40000.0));
}

TEST(Chi2DeathTest, DenseLimitIsHalfALowerAddressSpaceLimit) {
  rlimit current{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &current), 0);
  const rlim_t twoGiB = rlim_t{2} << 30;
  // Under a limit already below 2 GiB, the value set in the child would raise the limit instead of
  // lowering it.
  if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur < twoGiB) GTEST_SKIP() << "address space already limited";
  EXPECT_EQ(denseProcedureLimit() <= std::uint64_t{8} << 30, true);
  // The limit is lowered in the child process only, so later tests keep theirs. The child reports
  // through its exit status: 0 if 2 GiB of address space gives a dense limit of 1 GiB.
  EXPECT_EXIT(
      {
        rlimit lower = current;
        lower.rlim_cur = twoGiB;
        ::setrlimit(RLIMIT_AS, &lower);
        // _exit: nothing may map memory after the limit (a sanitizer's exit checks would).
        ::_exit(denseProcedureLimit() == std::uint64_t{1} << 30 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::client
