// The reduced cross-section tables on synthetic files linear in x and Q2, so
// that every interpolated value is known.
#include <gtest/gtest.h>

#include <cmath>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/fitfract.hpp"
#include "theory/redx.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// Checks redx, which interpolates reduced cross-sections in tables for two proton energies and
// turns them into the value wanted for a reaction code and energy. The synthetic files are linear
// in x and Q2, so interpolation must reproduce reducedCentral within rounding. The tests follow a
// call through its choices: table energy, extrapolation to low energies, grid limits, the CC
// factor and the positron blend into the fractal fit. The files are read on first use and kept per
// bench, which is why the tests on loading count lines or create new benches.
class ReducedTablesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(writeSyntheticTables("reduced"));
    // Written into the full synthetic directory, because positron NC at low Q2 also needs the
    // fractal parameter file from there.
    writeReducedTables(*dir_);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path* dir_;
  TheoryBench bench{*dir_};
  // Shorthand with icud 0, the central value, as default. The member hides the function of the
  // same name, so the call needs the namespace in front.
  float redx(float x, float q2, int k, float sqrtS, int icud = 0) {
    return corvane::redx(bench.theory(), x, q2, k, sqrtS, icud);
  }
};
std::filesystem::path* ReducedTablesTest::dir_ = nullptr;

TEST(ReducedGrid, NodesAndDecades) {
  const ReducedGrid& g = reducedGrid();
  EXPECT_EQ(g.q2[0], 1.0f);
  // Exact, because a later test relies on Q2 = 1000 lying on a node. The spacing changes here:
  // three decades in the first 72 steps, two in the remaining 88.
  EXPECT_EQ(g.q2[72], 1000.0f);
  EXPECT_FLOAT_EQ(g.q2[160], 1.0e5f);
  EXPECT_FLOAT_EQ(g.x[0], 1.0e-5f);
  EXPECT_NEAR(g.x[80], 0.0101746f, 1e-7);
  // Nodes 80 and 81 are both pinned because the step in x changes between them, from about 0.0376
  // decades on average below to 0.025 above.
  EXPECT_NEAR(g.x[81], 0.0103514f, 1e-7);
  EXPECT_NEAR(g.x[160], 0.97724f, 1e-5);
}

struct EnergyCase {
  const char* name;
  float sqrtS;
  // Index of the proton energy in the tables: 1 is 820 GeV, 2 is 920 GeV.
  int energy;
};

class TableEnergy : public ReducedTablesTest, public testing::WithParamInterface<EnergyCase> {};

TEST_P(TableEnergy, SelectsTheProtonEnergy) {
  const EnergyCase& c = GetParam();
  const float x = 0.013f, q2 = 150.0f;
  EXPECT_NEAR(redx(x, q2, 1, c.sqrtS), reducedCentral(1, c.energy, x, q2), 1e-6);
  // The synthetic tables place the upper and lower variants 0.1 either side of the central value,
  // so picking the wrong one cannot go unnoticed at a tolerance of 1e-6.
  EXPECT_NEAR(redx(x, q2, 1, c.sqrtS, 1), reducedCentral(1, c.energy, x, q2) + 0.1, 1e-6);
  EXPECT_NEAR(redx(x, q2, 1, c.sqrtS, -1), reducedCentral(1, c.energy, x, q2) - 0.1, 1e-6);
}

// The 920 GeV tables start strictly above 310; 310 itself still takes those for 820 GeV.
INSTANTIATE_TEST_SUITE_P(Cases, TableEnergy,
                         testing::Values(EnergyCase{"Above310", 318.0f, 2}, EnergyCase{"Exactly310", 310.0f, 1},
                                         EnergyCase{"Between", 300.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The weight y^2 / Y+ with which FL lowers the reduced cross-section, which is therefore linear in
// it at fixed x and Q2. For y = 0.5 it is 0.25 / 1.25 = 0.2.
double helicityWeight(double y) { return y * y / (1 + (1 - y) * (1 - y)); }

// At and below 260 GeV the value lies on the line through the 920 and 820 GeV
// values in y^2/Y+; icud is not consulted.
TEST_F(ReducedTablesTest, ExtrapolatesInEnergyAtAndBelow260) {
  const float x = 0.002f, q2 = 40.0f;
  const double red920 = reducedCentral(1, 2, x, q2), red820 = reducedCentral(1, 1, x, q2);
  // Here y is 0.198 and 0.222, giving weights of 0.0238 and 0.0306. At 225 GeV y is 0.395 and the
  // weight 0.114, well beyond both, so the line is extended and not interpolated.
  const double u920 = helicityWeight(q2 / (x * 101200.0)), u820 = helicityWeight(q2 / (x * 90200.0));
  const auto line = [&](double u) { return red920 + (red920 - red820) / (u820 - u920) * (u920 - u); };
  for (float sqrtS : {260.0f, 225.0f}) {
    const double u = helicityWeight(q2 / (sqrtS * sqrtS * x));
    EXPECT_NEAR(redx(x, q2, 1, sqrtS, 7), line(u), 2e-6) << sqrtS;
  }
  EXPECT_LT(redx(x, q2, 1, 225.0f), red820) << "beyond the 820 GeV value";
  // Checks the test's own line: at the 920 GeV weight it must give back the 920 GeV value.
  EXPECT_NEAR(line(u920), red920, 1e-12);
}

TEST_F(ReducedTablesTest, OnAQ2NodeTheRowValue) {
  const float x = 0.3f;
  // Q2 = 1000 is node 72, where interpolation in Q2 must leave that row's value unchanged.
  EXPECT_NEAR(redx(x, 1000.0f, 1, 318.0f), reducedCentral(1, 2, x, 1000.0), 1e-6);
}

struct Outside {
  const char* name;
  float x, q2;
};

class OutsideTheGrid : public ReducedTablesTest, public testing::WithParamInterface<Outside> {};

TEST_P(OutsideTheGrid, IsZero) {
  const Outside& p = GetParam();
  EXPECT_EQ(redx(p.x, p.q2, 1, 318.0f), 0.0f);
  // Tried for NC and CC, as the CC factor is applied to the table value and must leave a zero at
  // zero.
  EXPECT_EQ(redx(p.x, p.q2, 2, 318.0f), 0.0f);
}

// The table covers Q2 from 1 and x from 1e-5 up to 0.97724. The last Q2 node is excluded although
// it exists: at 1e5 no higher node is left to form an interval.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTheGrid,
    testing::Values(Outside{"SmallQ2", 0.01f, 0.38f}, Outside{"TinyX", 9.0e-7f, 10.0f},
                    Outside{"LargeX", 0.978f, 10.0f}, Outside{"BelowTheFirstQ2Node", 0.01f, 0.5f},
                    Outside{"AtTheLastQ2Node", 0.01f, 1.0e5f}, Outside{"BelowTheFirstXNode", 5.0e-6f, 10.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReducedTablesTest, ChargedCurrentIsTheDoubleDifferentialCrossSection) {
  const float x = 0.1f, q2 = 2000.0f;
  const double mw2 = 6465.768688940443, gf2 = 1.364387424919128e-10, c = 389383392.0;
  // The table's reduced value times the propagator and the coupling. At this point (6465.77 /
  // 8465.77)^2 = 0.583, and the whole factor is about 0.0493.
  const double factor = mw2 * mw2 / ((q2 + mw2) * (q2 + mw2)) * gf2 / (2 * M_PI * x) * c;
  EXPECT_NEAR(redx(x, q2, 4, 318.0f), reducedCentral(4, 2, x, q2) * factor, 1e-5 * reducedCentral(4, 2, x, q2) * factor);
}

// Positron NC below Q2 = 3: the fractal value up to 2.5, then a linear blend.
TEST_F(ReducedTablesTest, PositronNcBlendsIntoTheFractalFit) {
  const float x = 0.001f, sqrtS = 318.0f;
  const auto fractal = [&](float q2) { return fitfracth(bench.theory(), x, q2, q2 / (sqrtS * sqrtS * x)); };
  // Exact equality: at or below 2.5 the fractal value is passed on without touching the table
  // value.
  EXPECT_EQ(redx(x, 2.0f, 3, sqrtS), fractal(2.0f));
  // 2.75 lies half-way between 2.5 and 3, so both sources count with 0.5. This makes the change
  // continuous at either end.
  EXPECT_FLOAT_EQ(redx(x, 2.75f, 3, sqrtS), 0.5 * (fractal(2.75f) + reducedCentral(3, 2, x, 2.75)));
  EXPECT_NEAR(redx(x, 3.0f, 3, sqrtS), reducedCentral(3, 2, x, 3.0), 1e-6);
  EXPECT_NEAR(redx(x, 2.0f, 1, sqrtS), reducedCentral(1, 2, x, 2.0), 1e-6) << "electrons keep the table";
}

TEST_F(ReducedTablesTest, ReadsAllEightFilesOnceAndInOrder) {
  redx(0.01f, 10.0f, 1, 318.0f);
  // Another code and another energy, yet no further reading: the first call loaded the files for
  // both energies.
  redx(0.01f, 10.0f, 2, 300.0f);
  const std::string out = bench.output();
  EXPECT_EQ(countOf(out, "Read from file="), 8);
  std::size_t at = 0;
  for (const char* name : {"emnc_820", "emcc_820", "epnc_820", "epcc_820", "emnc_920", "emcc_920", "epnc_920",
                           "epcc_920"}) {
    // Each search starts where the last name was found, so a file read out of order is not found
    // and the test stops.
    at = out.find(name, at);
    ASSERT_NE(at, std::string::npos) << name;
  }
  // The path is set flush right in a field of 90 characters, hence the padding in front.
  const std::string first = "Read from file=" + std::string(90 - (*dir_ / "emnc_820.dat").string().size(), ' ') +
                            (*dir_ / "emnc_820.dat").string() + "\n";
  EXPECT_EQ(out.rfind(first, 0), 0u) << out;
}

TEST_F(ReducedTablesTest, WrongIcudStopsTheRun) {
  try {
    // Asked at 318 GeV on purpose, since at 260 and below icud is not consulted.
    redx(0.01f, 10.0f, 1, 318.0f, 2);
    FAIL() << "icud 2 accepted";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.output(), " WRONG ICUD Option\n");
  }
}

TEST(ReducedTablesFiles, MissingOrShortFileStopsTheRunNamingThePath) {
  const std::filesystem::path dir = freshDirectory("reduced_missing");
  TheoryBench missing(dir);
  try {
    redx(missing.theory(), 0.01f, 10.0f, 1, 318.0f, 0);
    FAIL() << "no files, no failure";
  } catch (const RunFailure& failure) {
    // The file named is the first in reading order, so the run stops there without trying the
    // other seven.
    EXPECT_EQ(failure.output(), " Can not open theory table:\n " + (dir / "emnc_820.dat").string() + "\n");
  }
  writeText(dir / "emnc_820.dat", "1 2 3\n4 5 6\n");
  // A new bench on the same directory, so the loading starts again with the file that now exists.
  TheoryBench truncated(dir);
  try {
    redx(truncated.theory(), 0.01f, 10.0f, 1, 318.0f, 0);
    FAIL() << "two records accepted";
  } catch (const RunFailure& failure) {
    EXPECT_NE(failure.output().find((dir / "emnc_820.dat").string() + "\n line 3: the file ends"),
              std::string::npos)
        << failure.output();
  }
}

}  // namespace
}  // namespace corvane
