// The Chebyshev expansions on synthetic members whose values are known
// exactly: a series linear in t at every node, scaling as a power of Q2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/cross_sections.hpp"
#include "theory/expansions.hpp"
#include "theory/table_file.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// The second argument is the order, not the number of coefficients: the four entries go with 3,
// and order 0 has to return the first entry unchanged.
TEST(ChebyshevSum, EveryCoefficientAtFullWeight) {
  // 1 + 2t + 3t^2 = 2.5 T0 + 2 T1 + 1.5 T2; T3 = 4t^3 - 3t adds a cubic.
  const double c[] = {2.5, 2.0, 1.5, 0.25};
  for (double t : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
    EXPECT_NEAR(chebyshevSum(c, 3, t), 1 + 2 * t + 3 * t * t + 0.25 * (4 * t * t * t - 3 * t), 1e-14) << t;
  }
  // A convention that gives the first coefficient half weight would return 1.25 here.
  EXPECT_EQ(chebyshevSum(c, 0, 0.4), 2.5);
}

// One point with its expectation: either the analytic value within a tolerance or, with zero set,
// exactly 0.
struct ExpansionCase {
  const char* name;
  float x, q2;
  bool zero;  // outside the domain
};

class ExpansionValue : public testing::TestWithParam<ExpansionCase> {
 protected:
  // gtest calls this once before the first case, so the files are written and parsed a single time
  // and the cases share one read-only grid.
  static void SetUpTestSuite() { grid_ = loadExpansionGrid(writeSyntheticTables("expansions") / "f2nchiq200.dat"); }
  static ExpansionGrid grid_;
};
ExpansionGrid ExpansionValue::grid_;

TEST_P(ExpansionValue, MatchesTheSyntheticFunction) {
  const ExpansionCase& c = GetParam();
  const float value = evaluateExpansion(grid_, c.x, c.q2);
  if (c.zero) {
    EXPECT_EQ(value, 0.0f);
  } else {
    // The tolerance is relative because a float rounds at about 6e-8 of its value and the files
    // carry coefficients to nine significant digits.
    EXPECT_NEAR(value, syntheticStructureFunction(Expansion::f2nchiq200, c.x, c.q2),
                2e-6 * std::fabs(value) + 1e-12);
  }
}

// The domain is open below and closed above: Q2 in (4, 71000], x in (1.1e-5, 0.97]. The points
// beyond an edge are very close to it: floats near 71000 are 1/128 apart, so 71000.01f is the next
// one up. Since 0.97f lies slightly above the decimal 0.97, the case XMaxIsEvaluated fails if x is
// compared with the limit in double.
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
  const std::vector<double> nodes = {4.0, 100.0, 71000.0};
  // One coefficient per node is a series of order 0, constant in t, so only the interpolation in
  // Q2 and the factor (1-x)^1.5 / log10 Q2 remain. A value g < 0 is encoded as -70 - ln(-g): -2
  // becomes about -70.69 at each node, and decoding returns -2.
  writeText(dir / "negative.dat", expansionText(nodes, {{-2.0}, {-2.0}, {-2.0}}));
  // The points tested lie between 4 and 100; the third node is there because a table has to reach
  // 71000.
  writeText(dir / "change.dat", expansionText(nodes, {{1.0}, {-1.0}, {-1.0}}));
  writeText(dir / "zero.dat", expansionText(nodes, {{std::exp(-30.0)}, {0.0}, {0.0}}));
  const float x = 0.1f;
  const float scale = std::pow(1.0f - x, 1.5f);
  EXPECT_NEAR(evaluateExpansion(loadExpansionGrid(dir / "negative.dat"), x, 50.0f),
              -2.0 * scale / std::log10(50.0), 1e-5);
  // Half-way in ln Q2 between +1 (code 0) and -1 (code -70) the code is -35.
  const float middle = std::sqrt(4.0f * 100.0f);
  const float change = evaluateExpansion(loadExpansionGrid(dir / "change.dat"), x, middle);
  // exp(-35) is about 6e-16, far below the bound. The absolute value is taken because rounding of
  // the code to either side of -35 decides the sign.
  EXPECT_LT(std::fabs(change), 1e-14f);
  // From ln g = -30 at Q2 = 4 to the zero code -35 at Q2 = 100.
  const float toZero = evaluateExpansion(loadExpansionGrid(dir / "zero.dat"), x, middle);
  // Dividing out the scale and multiplying by log10 Q2 gives back the bare exponential, whose
  // logarithm is the interpolated code (-30 - 35) / 2 = -32.5.
  EXPECT_NEAR(std::log(toZero * std::log10(middle) / scale), -32.5, 1e-3);
}

// The members' series are summed side by side, those of lower order padded;
// every value must be the one of the plain definition, bit for bit: each
// node's series by chebyshevSum, the signed logarithm interpolated in ln Q2.
float plainExpansion(const ExpansionGrid& grid, float x, float q2) {
  // A Q2 on a node belongs to the interval below it: with nodes 4, 50, 900 the value 50 gives m =
  // 0. There is no range check, so q2 must lie above the first node and not above the last, or m
  // and m + 1 index outside the grid.
  const auto m = static_cast<std::size_t>(std::lower_bound(grid.q2.begin(), grid.q2.end(), double{q2}) - grid.q2.begin() - 1);
  // The logarithm is rounded to float before the double arithmetic; keeping it in double would
  // change the last bits of the result.
  const double logX = static_cast<float>(std::log10(x));
  // Maps log10 x linearly to -1 at x = 1.1e-5 and +1 at x = 0.97, the interval on which the
  // Chebyshev polynomials are used.
  const double t = (2.0 * logX - std::log10(1.1e-5) - std::log10(0.97)) / (std::log10(0.97) - std::log10(1.1e-5));
  const auto code = [&](std::size_t node) {
    // The coefficients of all nodes lie in one array; first[node] is where a series begins and
    // first[node + 1] where it ends, so the order is their difference less one.
    const double g = chebyshevSum(grid.coefficients.data() + grid.first[node], grid.first[node + 1] - grid.first[node] - 1, t);
    return g > 0.0 ? std::log(g) : g < 0.0 ? -70.0 - std::log(-g) : -35.0;
  };
  const double g0 = code(m), g1 = code(m + 1);
  // Slope and intercept are each rounded to float, and the intercept is taken at the upper node.
  // Anchoring the line at the lower node is equal in exact arithmetic but not bit for bit.
  const float a = static_cast<float>((g1 - g0) / std::log(grid.q2[m + 1] / grid.q2[m]));
  const float b = static_cast<float>(g1 - static_cast<double>(a) * grid.lnQ2[m + 1]);
  const float c = a * std::log(q2) + b;
  // Codes below -35 stand for negative values: -70.69 decodes to -exp(0.69), about -2.
  const float value = c < -35.0f ? -std::exp(-70.0f - c) : std::exp(c);
  return std::pow(1.0f - x, 1.5f) * value / std::log10(q2);
}

TEST(ExpansionMembers, TogetherAndAloneAsThePlainDefinition) {
  const std::filesystem::path dir = freshDirectory("expansion_members");
  const std::vector<double> nodes = {4.0, 50.0, 900.0, 71000.0};
  // One row per member, one order per node. The orders differ between members at the same node,
  // which forces padding, while the last member has equal orders throughout.
  const std::vector<std::vector<int>> orders = {{3, 7, 1, 5}, {0, 2, 9, 4}, {6, 6, 6, 6}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coefficient(-0.4, 0.4);
  std::vector<ExpansionGrid> grids;
  for (std::size_t k = 0; k < orders.size(); ++k) {
    std::vector<std::vector<double>> series;
    for (const int order : orders[k]) {
      series.push_back({k == 1 ? -1.0 : 1.5});  // one member negative throughout
      for (int j = 1; j <= order; ++j) series.back().push_back(coefficient(rng) / j);
    }
    writeText(dir / ("member" + std::to_string(k) + ".dat"), expansionText(nodes, series));
    // Both sides of the later comparison work from this loaded grid, so the rounding of the
    // coefficients in the text file cannot make them differ.
    grids.push_back(loadExpansionGrid(dir / ("member" + std::to_string(k) + ".dat")));
  }
  std::uniform_real_distribution<float> logX(std::log10(1.2e-5f), std::log10(0.97f));
  std::uniform_real_distribution<float> logQ2(std::log10(4.001f), std::log10(71000.0f));
  // Two points at once: each with the point before (of another interval and
  // order, mostly), and every tenth with a point outside the domain.
  float before[2] = {0.5f, 71000.01f};
  for (int point = 0; point < 3000; ++point) {
    const float x = std::pow(10.0f, logX(rng));
    const float q2 = point == 0 ? 50.0f : std::pow(10.0f, logQ2(rng));  // the first on a node
    const std::array<float, 3> together = evaluateExpansions({&grids[0], &grids[1], &grids[2]}, x, q2);
    // The result is indexed by point first and member second; both[1] is the current point,
    // both[0] the one before.
    const auto both = evaluateExpansions({&grids[0], &grids[1], &grids[2]}, {before[0], x}, {before[1], q2});
    for (std::size_t k = 0; k < grids.size(); ++k) {
      const float plain = plainExpansion(grids[k], x, q2);
      // Comparing bit patterns is stricter than comparing floats, which would accept -0 for +0.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(evaluateExpansion(grids[k], x, q2)), std::bit_cast<std::uint32_t>(plain))
          << "member " << k << " x " << x << " q2 " << q2;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(together[k]), std::bit_cast<std::uint32_t>(plain))
          << "member " << k << " x " << x << " q2 " << q2;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(both[1][k]), std::bit_cast<std::uint32_t>(plain))
          << "member " << k << " x " << x << " q2 " << q2 << " beside x " << before[0] << " q2 " << before[1];
      // The earlier point may lie outside the domain, where plainExpansion does not apply, so the
      // single evaluation supplies the expected value.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(both[0][k]),
                std::bit_cast<std::uint32_t>(evaluateExpansion(grids[k], before[0], before[1])))
          << "member " << k << " x " << before[0] << " q2 " << before[1] << " beside x " << x << " q2 " << q2;
    }
    // After points 9, 19, 29 and so on the partner gets x = 0.98, above the limit 0.97, so a zero
    // result is formed beside a regular one.
    before[0] = point % 10 == 9 ? 0.98f : x;
    before[1] = q2;
  }
}

struct BadTable {
  const char* name;
  const char* text;
  const char* detail;  // part of the message
};

class ExpansionFile : public testing::TestWithParam<BadTable> {};

TEST_P(ExpansionFile, MalformedTablesStopTheRunNamingThePath) {
  const BadTable& c = GetParam();
  // The directory is emptied for each case, so no table of an earlier case can be read.
  const std::filesystem::path file = freshDirectory("expansion_bad") / "f2nchiq200.dat";
  writeText(file, c.text);
  try {
    loadExpansionGrid(file);
    // Without this a loader that accepts the table would let the test pass, since nothing would be
    // thrown.
    FAIL() << "accepted";
  } catch (const RunFailure& failure) {
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the heading and the path.
    EXPECT_EQ(failure.output().rfind(" Error reading theory table:\n " + file.string() + "\n", 0), 0u)
        << failure.output();
    EXPECT_NE(failure.output().find(c.detail), std::string::npos) << failure.output();
  }
}

// A table is the node count, then for each node its Q2, its order and order + 1 coefficients.
// OrderTooHigh supplies a single coefficient for order 65, so it also requires the order to be
// rejected before the series is read.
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
  // Built outside the try block: constructing the tables on an empty directory must not throw,
  // only the first use of a member.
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
  EXPECT_EQ(tableDirectory(), std::filesystem::current_path() / "relative/tables");
  ::unsetenv("CORVANE_TABLES");
  // With the variable removed the default directory has to contain a real table, so this check
  // depends on the installation and not on the scratch directory.
  EXPECT_TRUE(std::filesystem::exists(tableDirectory() / "f2nchiq200.dat")) << tableDirectory();
}

}  // namespace
}  // namespace corvane
