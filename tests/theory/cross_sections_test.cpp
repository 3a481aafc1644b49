// The reference NC tables and the NC and CC cross sections on synthetic
// tables: bilinear reference values, structure functions known exactly.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/cross_sections.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// GoogleTest calls SetUpTestSuite before it builds the first fixture, so dir_ is set when bench
// reads it. The tables are written once per suite, and the parameterized fixtures derived from
// this class are suites of their own that write them again. Each test gets a new bench.
class CrossSections : public testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new std::filesystem::path(writeSyntheticTables("cross_sections")); }
  // Frees the path object only; the directory is not removed here.
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path* dir_;
  TheoryBench bench{*dir_};
  Theory theory() { return bench.theory(); }
  // The exact value that an interpolated table is held against. The table number is that of
  // ReferenceTable, which the tests cast back from the same int.
  static double reference(int table, float x, float q2) {
    return syntheticReference(table, std::log(x), std::log(q2));
  }
};
std::filesystem::path* CrossSections::dir_ = nullptr;

// The name becomes part of the test's name, so GoogleTest needs it unique and made of letters,
// digits and underscores.
struct ReferencePoint {
  const char* name;
  float x, q2;
};

class ReferenceValue : public CrossSections, public testing::WithParamInterface<ReferencePoint> {};

// Inside the grid the interpolation is exact for the bilinear function; outside
// it extrapolates the edge intervals linearly, which is exact as well.
TEST_P(ReferenceValue, BilinearInLnXAndLnQ2) {
  const ReferencePoint& p = GetParam();
  for (int t = 0; t < kReferenceTableCount; ++t) {
    EXPECT_NEAR(referenceValue(theory(), static_cast<ReferenceTable>(t), p.x, p.q2), reference(t, p.x, p.q2), 2e-6)
        << "table " << t;
  }
}

// All points keep Q2 / x at or below 101200, the largest ratio at which sinehp00k3ms still gives a
// value: 50600 / 0.5 is just that, and 1 / 1.0e-5 = 100000 comes close. Beyond it the result is 0
// and no longer the bilinear function.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceValue,
                         testing::Values(ReferencePoint{"Inside", 0.01f, 50.0f},
                                         ReferencePoint{"OnANode", static_cast<float>(std::exp(-3.0)), 10.0f},
                                         ReferencePoint{"YExactlyOne", 0.5f, 50600.0f},
                                         ReferencePoint{"AboveTheLastQ2Node", 0.9f, 50000.0f},
                                         ReferencePoint{"BelowTheFirstQ2Node", 0.01f, 1.0f},
                                         ReferencePoint{"BelowTheFirstXNode", 1.0e-5f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrossSections, ReferenceIsZeroAboveYOneAtItsEnergy) {
  // Floats near 50600 are 1/256 apart, so 50600.01f does lie above 50600, where the case
  // YExactlyOne still expects the table value.
  EXPECT_EQ(referenceValue(theory(), ReferenceTable::sinehp00k3ms, 0.5f, 50600.01f), 0.0f);
}

// signcpol mixes the helicity tables by (1 +- P)/2 and gives exactly one table at P = +-1.
TEST_F(CrossSections, HelicityMixture) {
  const float x = 0.02f, q2 = 30.0f, s = 1.0e5f;
  const float ehp = referenceValue(theory(), ReferenceTable::sinehp00k3ms, x, q2);
  const float ehn = referenceValue(theory(), ReferenceTable::sinehn00k3ms, x, q2);
  const float php = referenceValue(theory(), ReferenceTable::sinphp00k3ms, x, q2);
  const float phn = referenceValue(theory(), ReferenceTable::sinphn00k3ms, x, q2);
  // The charge picks the pair of tables and the polarization the weights. At +-1 one weight is 0
  // and the other 1, so equality is exact.
  EXPECT_EQ(signcpol(theory(), x, q2, -1.0f, 1.0f, s), ehp);
  EXPECT_EQ(signcpol(theory(), x, q2, -1.0f, -1.0f, s), ehn);
  EXPECT_EQ(signcpol(theory(), x, q2, 1.0f, 1.0f, s), php);
  EXPECT_EQ(signcpol(theory(), x, q2, 1.0f, -1.0f, s), phn);
  // P = 0.4 gives the weights (1 + 0.4) / 2 = 0.7 and (1 - 0.4) / 2 = 0.3; signc on the next line
  // matches P = 0, half of each.
  EXPECT_FLOAT_EQ(signcpol(theory(), x, q2, 1.0f, 0.4f, s), 0.7f * php + 0.3f * phn);
  EXPECT_FLOAT_EQ(signc(theory(), x, q2, -1.0f, s), 0.5f * ehp + 0.5f * ehn);
  // 0 above y = 1 at the caller's s (y = 1.2 here), whatever the tables hold.
  EXPECT_EQ(signcpol(theory(), x, q2, 1.0f, 0.0f, q2 / (1.2f * x)), 0.0f);
}

TEST_F(CrossSections, Signc2AtAndAboveQ2Four) {
  const float x = 0.01f, s = 1.0e5f;
  // Q2 = 4 itself still belongs to the reference tables; the switch to structure functions comes
  // just above it, hence 4.001 below.
  EXPECT_EQ(signc2(theory(), x, 4.0f, 1.0f, s), signc(theory(), x, 4.0f, 1.0f, s));
  const float q2 = 4.001f;
  const float y = q2 / s / x;
  const float yPlus = 1.0f + (1.0f - y) * (1.0f - y);
  const float yMinus = 1.0f - (1.0f - y) * (1.0f - y);
  const double f2 = syntheticStructureFunction(Expansion::f2nchiq200, x, q2);
  const double fl = syntheticStructureFunction(Expansion::flnchiq200, x, q2);
  const double xf3 = syntheticStructureFunction(Expansion::f3nchiq200, x, q2);
  EXPECT_NEAR(signc2(theory(), x, q2, 1.0f, s), f2 - yMinus / yPlus * xf3 - y * y / yPlus * fl, 1e-5);
  // F2 and FL do not depend on the charge and cancel in the difference, which leaves twice the xF3
  // term and checks its sign by itself.
  EXPECT_NEAR(signc2(theory(), x, q2, -1.0f, s) - signc2(theory(), x, q2, 1.0f, s), 2.0 * yMinus / yPlus * xf3,
              1e-6);
  bench.store->cf2i.IRSTUDY = 1;
  EXPECT_NEAR(signc2(theory(), x, q2, 1.0f, s), f2 - yMinus / yPlus * xf3, 1e-5) << "FL dropped";
}

// Two points at once: each value bit for bit that of its own call, for
// either charge and FL setting, points at and below Q2 = 4 (the reference
// tables), at the clamped y and outside the expansions among them.
TEST_F(CrossSections, Signc2OfTwoPointsIsThatOfEachPoint) {
  const float s = 1.0e5f;
  // With s = 1.0e5 the fourth point has y = 99 / 1.0e5 / 0.001 = 0.99, the clamp, and x = 0.99 in
  // the fifth lies outside the expansions. The loops try each ordered pair, a point with itself
  // included, so every kind of point stands in both places beside every other.
  const std::array<std::array<float, 2>, 6> points = {{{0.01f, 30.0f},
                                                       {0.0032f, 4.0f},
                                                       {0.2f, 2500.0f},
                                                       {0.001f, 99.0f},
                                                       {0.99f, 50.0f},
                                                       {0.05f, 3.5f}}};
  for (const float e : {1.0f, -1.0f}) {
    for (const bool dropFl : {false, true}) {
      for (const auto& a : points) {
        for (const auto& b : points) {
          const std::array<float, 2> both = signc2(theory(), {a[0], b[0]}, {a[1], b[1]}, e, s, dropFl);
          // Comparing bits is stricter than comparing floats, which would take 0 and -0 as equal.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(both[0]),
                    std::bit_cast<std::uint32_t>(signc2(theory(), a[0], a[1], e, s, dropFl)))
              << a[0] << " " << a[1] << " beside " << b[0] << " " << b[1];
          EXPECT_EQ(std::bit_cast<std::uint32_t>(both[1]),
                    std::bit_cast<std::uint32_t>(signc2(theory(), b[0], b[1], e, s, dropFl)))
              << b[0] << " " << b[1] << " beside " << a[0] << " " << a[1];
        }
      }
    }
  }
}

TEST_F(CrossSections, Signc2ClampsYAt099AndSigccDoesNot) {
  const float x = 0.001f, q2 = 100.0f;
  // Only s changes in this test, so x, Q2 and with them the structure functions stay fixed, and
  // any difference comes from y. A smaller s means a larger y: 0.995 and even 1.5 must give the
  // value at 0.99.
  const float atClamp = signc2(theory(), x, q2, 1.0f, q2 / (0.99f * x));
  EXPECT_EQ(signc2(theory(), x, q2, 1.0f, q2 / (0.995f * x)), atClamp);
  EXPECT_EQ(signc2(theory(), x, q2, 1.0f, q2 / (1.5f * x)), atClamp);
  EXPECT_NE(sigcc(theory(), x, q2, 1.0f, q2 / (0.995f * x)), sigcc(theory(), x, q2, 1.0f, q2 / (0.99f * x)));
}

// dsigma/dx dQ2 = C GF^2/(2 pi x) (MW^2/(MW^2 + Q2))^2 (Y+ W2 - e Y- xW3 - y^2 WL)/4.
TEST_F(CrossSections, SigccFromTheChargedCurrentMembers) {
  const float x = 0.05f, q2 = 500.0f, s = 1.0e5f;
  // y = 500 / 1.0e5 / 0.05 = 0.1, so Y+ = 1.81 and Y- = 0.19, large enough for the W3 term to
  // count.
  const double y = q2 / s / x;
  const double yPlus = 1 + (1 - y) * (1 - y), yMinus = 1 - (1 - y) * (1 - y);
  const double mw2 = 6465.7686, gf2 = 1.3643875e-10, c = 389383392.0;
  const double propagator = c * gf2 / (2 * M_PI * x) * std::pow(mw2 / (mw2 + q2), 2);
  // The charge enters twice: it selects the members and it sets the sign of the W3 term, which is
  // added for e = -1 and subtracted for e = 1.
  const auto expected = [&](Expansion w2, Expansion wl, Expansion w3, double e) {
    return propagator *
           (yPlus * syntheticStructureFunction(w2, x, q2) - e * yMinus * syntheticStructureFunction(w3, x, q2) -
            y * y * syntheticStructureFunction(wl, x, q2)) /
           4.0;
  };
  const double electron = expected(Expansion::w2cehiq200, Expansion::wlcehiq200, Expansion::w3cehiq200, -1.0);
  const double positron = expected(Expansion::w2cphiq200, Expansion::wlcphiq200, Expansion::w3cphiq200, 1.0);
  EXPECT_NEAR(sigcc(theory(), x, q2, -1.0f, s), electron, 1e-5 * electron);
  EXPECT_NEAR(sigcc(theory(), x, q2, 1.0f, s), positron, 1e-5 * positron);
}

struct OutsidePoint {
  const char* name;
  float x, q2;
};

class OutsideTheExpansions : public CrossSections, public testing::WithParamInterface<OutsidePoint> {};

TEST_P(OutsideTheExpansions, Signc2AndSigccAreZero) {
  const OutsidePoint& p = GetParam();
  for (float e : {-1.0f, 1.0f}) {
    // The huge s keeps y below 0.001 at all these points, so the zeros come from leaving the range
    // of the expansions and not from y. Each Q2 is above 4, so signc2 does not turn to the
    // reference tables.
    EXPECT_EQ(signc2(theory(), p.x, p.q2, e, 1.0e9f), 0.0f);
    EXPECT_EQ(sigcc(theory(), p.x, p.q2, e, 1.0e9f), 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideTheExpansions,
                         testing::Values(OutsidePoint{"SmallX", 1.1e-5f, 10.0f},
                                         OutsidePoint{"LargeX", 0.98f, 10.0f},
                                         OutsidePoint{"LargeQ2", 0.5f, 72000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadReference {
  const char* name;
  const char* text;
  const char* detail;
};

// Needs no synthetic tables, since each case writes its own small file, and so does not derive
// from CrossSections.
class ReferenceFile : public testing::TestWithParam<BadReference> {};

TEST_P(ReferenceFile, MalformedTablesStopTheRunNamingThePath) {
  const BadReference& c = GetParam();
  const std::filesystem::path file = freshDirectory("reference_bad") / "sinehp00k3ms.dat";
  writeText(file, c.text);
  try {
    loadReferenceGrid(file);
    FAIL() << "accepted";
  } catch (const RunFailure& failure) {
    // rfind with position 0 can match only at the start, so the output must begin with the heading
    // and the path on its second line.
    EXPECT_EQ(failure.output().rfind(" Error reading theory table:\n " + file.string() + "\n", 0), 0u)
        << failure.output();
    EXPECT_NE(failure.output().find(c.detail), std::string::npos) << failure.output();
  }
}

// A file holds the two node counts, the ln x nodes, the Q2 nodes and then the values, so "2 2"
// calls for four and OneValueShort gives three. Cases that end after the nodes still expect a
// message about the nodes, so these have to be checked before the values are read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceFile,
    testing::Values(BadReference{"LastXNodeNotOne", "2 2\n-1 -0.5\n1 2\n1 2 3 4\n", "must be 0 (x = 1)"},
                    BadReference{"XNodesNotIncreasing", "3 2\n-1 -2 0\n1 2\n", "ln x nodes must increase"},
                    BadReference{"NegativeQ2", "2 2\n-1 0\n-1 2\n", "Q2 nodes must be positive"},
                    BadReference{"OneValueShort", "2 2\n-1 0\n1 2\n1 2 3\n", "the file ends where a table value"},
                    BadReference{"OneNode", "1 2\n", "number of x nodes 1 is outside 2..10000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
