// The Chebyshev expansions on synthetic members whose values are known
// exactly: a series linear in t at every node, scaling as a power of Q2.
#include <gtest/gtest.h>

#include <cmath>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/cross_sections.hpp"
#include "theory/expansions.hpp"
#include "theory/table_file.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// Tests the chain from a Chebyshev series to a structure function value and the reading of the
// tables behind it. The sum is checked alone against a polynomial, then evaluateExpansion is
// checked on a grid loaded from a synthetic file, including the edges of its domain and the signed
// logarithm used between Q2 nodes. Malformed files must end in a RunFailure whose text names the
// path. The last tests cover a table that is absent when first needed and the choice of the table
// directory.
TEST(ChebyshevSum, EveryCoefficientAtFullWeight) {
  // 1 + 2t + 3t^2 = 2.5 T0 + 2 T1 + 1.5 T2; T3 = 4t^3 - 3t adds a cubic.
  const double c[] = {2.5, 2.0, 1.5, 0.25};
  // Both ends of the interval are included, where the T_n are +1 or -1. At t = 1 the sum is 2.5 +
  // 2 + 1.5 + 0.25 = 6.25.
  for (double t : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
    // The argument 3 is the highest order, not the number of coefficients, which is four. The
    // first coefficient counts fully: halving it, as another common convention does, would give
    // 5.0 at t = 1.
    EXPECT_NEAR(chebyshevSum(c, 3, t), 1 + 2 * t + 3 * t * t + 0.25 * (4 * t * t * t - 3 * t), 1e-14) << t;
  }
  // Order 0 is the smallest series and must return its single coefficient without reading c[1].
  EXPECT_EQ(chebyshevSum(c, 0, 0.4), 2.5);
}

struct ExpansionCase {
  const char* name;
  float x, q2;
  bool zero;  // outside the domain
};

class ExpansionValue : public testing::TestWithParam<ExpansionCase> {
 protected:
  // The grid is loaded once and shared by all cases; evaluating it does not need a TheoryBench.
  static void SetUpTestSuite() { grid_ = loadExpansionGrid(writeSyntheticTables("expansions") / "f2nchiq200.dat"); }
  static ExpansionGrid grid_;
};
ExpansionGrid ExpansionValue::grid_;

TEST_P(ExpansionValue, MatchesTheSyntheticFunction) {
  const ExpansionCase& c = GetParam();
  const float value = evaluateExpansion(grid_, c.x, c.q2);
  if (c.zero) {
    // Exactly zero, not merely small, as callers use 0 to recognise a point outside the
    // expansions.
    EXPECT_EQ(value, 0.0f);
  } else {
    // A relative tolerance of 2e-6 is some seventeen times the float precision of 1.2e-7; the
    // absolute part keeps the limit above zero for tiny values.
    EXPECT_NEAR(value, syntheticStructureFunction(Expansion::f2nchiq200, c.x, c.q2),
                2e-6 * std::fabs(value) + 1e-12);
  }
}

// The lower limits are excluded and the upper ones included: Q2 = 4 and x = 1.1e-5 give zero, Q2 =
// 71000 and x = 0.97 are evaluated. The values just outside, such as 71000.01 and 0.9700001, are
// far enough away to remain distinct floats.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpansionValue,
    testing::Values(ExpansionCase{"BetweenNodes", 0.01f, 30.0f, false},
                    ExpansionCase{"UpperInterval", 0.3f, 5000.0f, false},
                    ExpansionCase{"OnTheMiddleNode", 0.001f, 100.0f, false},
                    ExpansionCase{"JustAboveQ2Min", 0.2f, 4.0001f, false},
                    ExpansionCase{"Q2MaxIsEvaluated", 0.5f, 71000.0f, false},
                    ExpansionCase{"XMaxIsEvaluated", 0.97f, 50.0f, false},
                    ExpansionCase{"Q2MinIsZero", 0.01f, 4.0f, true},
                    ExpansionCase{"AboveQ2MaxIsZero", 0.01f, 71000.01f, true},
                    ExpansionCase{"XMinIsZero", 1.1e-5f, 50.0f, true},
                    ExpansionCase{"AboveXMaxIsZero", 0.9700001f, 50.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The signed logarithm: negative series stay negative; a sign change between
// the nodes passes through magnitudes near e^-35; a zero series encodes -35.
TEST(ExpansionSign, NegativeZeroAndChangingSeries) {
  const std::filesystem::path dir = freshDirectory("expansion_sign");
  // One coefficient per node makes each series constant in x, so the interpolation in Q2 can be
  // studied alone.
  const std::vector<double> nodes = {4.0, 100.0, 71000.0};
  writeText(dir / "negative.dat", expansionText(nodes, {{-2.0}, {-2.0}, {-2.0}}));
  writeText(dir / "change.dat", expansionText(nodes, {{1.0}, {-1.0}, {-1.0}}));
  writeText(dir / "zero.dat", expansionText(nodes, {{std::exp(-30.0)}, {0.0}, {0.0}}));
  const float x = 0.1f;
  // The decoded series g enters the result as g (1 - x)^1.5 / log10(Q2). For g = -2 at x = 0.1 and
  // Q2 = 50 that is -2 * 0.8538 / 1.699, about -1.005.
  const float scale = std::pow(1.0f - x, 1.5f);
  EXPECT_NEAR(evaluateExpansion(loadExpansionGrid(dir / "negative.dat"), x, 50.0f),
              -2.0 * scale / std::log10(50.0), 1e-5);
  // Half-way in ln Q2 between +1 (code 0) and -1 (code -70) the code is -35.
  const float middle = std::sqrt(4.0f * 100.0f);
  const float change = evaluateExpansion(loadExpansionGrid(dir / "change.dat"), x, middle);
  // e^-35 is about 6e-16 and the prefactor is below 1, so 1e-14 leaves room for rounding while a
  // plain linear interpolation of large values would fail.
  EXPECT_LT(std::fabs(change), 1e-14f);
  // From ln g = -30 at Q2 = 4 to the zero code -35 at Q2 = 100.
  const float toZero = evaluateExpansion(loadExpansionGrid(dir / "zero.dat"), x, middle);
  // Undoes the prefactor to get back to the interpolated logarithm, which half-way is (-30 - 35) /
  // 2 = -32.5.
  EXPECT_NEAR(std::log(toZero * std::log10(middle) / scale), -32.5, 1e-3);
}

struct BadTable {
  const char* name;
  const char* text;
  const char* detail;  // part of the message
};

// Takes the whole file contents from the case, so one test body serves all kinds of damage.
class ExpansionFile : public testing::TestWithParam<BadTable> {};

TEST_P(ExpansionFile, MalformedTablesStopTheRunNamingThePath) {
  const BadTable& c = GetParam();
  const std::filesystem::path file = freshDirectory("expansion_bad") / "f2nchiq200.dat";
  writeText(file, c.text);
  try {
    loadExpansionGrid(file);
    // Reached when no exception was thrown; without it an accepted file would pass the test
    // silently.
    FAIL() << "accepted";
  } catch (const RunFailure& failure) {
    // The message must begin with the path, whereas the detail checked next may stand anywhere
    // after it.
    EXPECT_EQ(failure.output().rfind(" Error reading theory table:\n " + file.string() + "\n", 0), 0u)
        << failure.output();
    EXPECT_NE(failure.output().find(c.detail), std::string::npos) << failure.output();
  }
}

// A file gives the number of nodes, then for each node its Q2, the order n and n + 1 coefficients.
// "2, 4 0 1, 71000 0 1" would be valid, and each case breaks one rule: order at most 64, rising
// Q2, last node reaching 71000, enough numbers, finite numbers, nothing left over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpansionFile,
    testing::Values(BadTable{"OrderTooHigh", "2\n4 65 1\n71000 0 1\n", "order of a series 65 is outside 0..64"},
                    BadTable{"Decreasing", "3\n4 0 1\n100 0 1\n50 0 1\n", "increasing"},
                    BadTable{"NotCovering", "2\n4 0 1\n70000 0 1\n", "71000"},
                    BadTable{"Short", "2\n4 1 1\n", "the file ends where a series coefficient"},
                    BadTable{"Word", "2\n4 0 one\n71000 0 1\n", "'one' is not a finite number"},
                    BadTable{"Trailing", "2\n4 0 1\n71000 0 1 7\n", "unexpected data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TheoryTablesDirectory, MissingMemberNamesItsFullPath) {
  // Stands outside the try block: an empty directory is no error until a table is asked for, here
  // by structureFunction.
  TheoryBench bench(freshDirectory("empty"));
  try {
    structureFunction(bench.theory(), Expansion::w3cphiq200, 0.1f, 10.0f);
    FAIL() << "no table, no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.output(), " Can not open theory table:\n " +
                                    (bench.tables.directory() / "w3cphiq200.dat").string() + "\n");
  }
}

TEST(TheoryTablesDirectory, EnvironmentSettingWinsAndIsMadeAbsolute) {
  ::setenv("CORVANE_TABLES", "relative/tables", 1);
  // A relative setting is resolved against the current directory, so a message naming a table
  // shows its full path.
  EXPECT_EQ(tableDirectory(), std::filesystem::current_path() / "relative/tables");
  ::unsetenv("CORVANE_TABLES");
  // With the variable removed again the default directory must hold the real tables. Removing it
  // also keeps the setting from reaching later tests in the same process.
  EXPECT_TRUE(std::filesystem::exists(tableDirectory() / "f2nchiq200.dat")) << tableDirectory();
}

}  // namespace
}  // namespace corvane
