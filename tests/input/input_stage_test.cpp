// The input stage end to end on small files: where points land, what is
// stored for them, and what is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/scratch_directory.hpp"
#include "input/placement.hpp"
#include "input_run.hpp"

namespace corvane {
namespace {

using testing_support::hasLine;
using testing_support::hasLineStartingWith;
using testing_support::InputRun;
using testing_support::readInput;
using testing_support::SteeringSetup;

TEST(GridPoints, DataSetsMeetOnANodeAndReactionsAndEnergiesSplitIt) {
  const InputRun run = readInput({{"two_sets_a.dat", "two_sets_b.dat", "reaction_515.dat", "other_energy.dat"}});
  ASSERT_EQ(run.failure, "");
  const Cf2i& i = run.store->cf2i;
  const Cf2& f = run.store->cf2;
  // 1: (10, 0.001) e+p at the reference energy, data sets 1 and 2; 2, 3: the
  // half-way points of set 1; 4: the node in e-p; 5: the node at s = 50000.
  ASSERT_EQ(i.NF2, 5);
  const int expectedCounts[] = {2, 1, 1, 1, 1};
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(f.NMEASF2(p), expectedCounts[p - 1]) << "grid point " << p;
  EXPECT_EQ(f.F2EXP(1, 1), 1.00f);
  EXPECT_EQ(f.F2EXP(1, 2), 1.10f);
  EXPECT_EQ(f.F2EXP(1, 3), 0.0f);
  EXPECT_EQ(f.F2EXP(4, 3), 1.20f);
  EXPECT_EQ(f.F2EXP(5, 4), 1.30f);
  EXPECT_EQ(i.IREAF2(4), 515);
  EXPECT_EQ(i.IREAF2(5), 615);
  EXPECT_EQ(i.IREASET(2), 615) << "a header without REACTION keeps the previous file's";

  // Q2 = 15 lies half-way between the lines 10 and 20, Q2 = 30 between 20 and 40.
  EXPECT_EQ(f.Q2F2(2), 10.0f);
  EXPECT_EQ(f.XF2(2), 0.005f);
  EXPECT_EQ(f.Q2F2(3), 20.0f);
  EXPECT_EQ(f.XF2(3), 0.010f);

  // The node's y at the energy of the point.
  EXPECT_FLOAT_EQ(f.YF2(1), 0.1f);
  EXPECT_FLOAT_EQ(f.YF2(5), 0.2f);

  EXPECT_EQ(f.SYSEXP(1, 1, 1), 0.01f);
  EXPECT_EQ(f.SYSEXP(2, 1, 2), 0.02f);
  EXPECT_EQ(f.SYSEXP(1, 1, 2), 0.0f);
  EXPECT_EQ(f.SYSEXP(3, 5, 4), 0.02f);

  EXPECT_EQ(i.NF2REA(1), 4);
  EXPECT_EQ(i.NF2REA(2), 1);
  EXPECT_EQ(i.NSYSREA(1), 3);
  EXPECT_EQ(i.ISYSREA(1, 1), 1);
  EXPECT_EQ(i.ISYSREA(2, 1), 2);
  EXPECT_EQ(i.ISYSREA(3, 1), 3);
  EXPECT_EQ(i.NSYSREA(2), 1);
  EXPECT_EQ(i.ISYSREA(1, 2), 2);

  EXPECT_TRUE(hasLineStartingWith(run.output, " Got new CME"));
  EXPECT_TRUE(hasLine(run.output, "Read in    6 total  XS points"));
  EXPECT_TRUE(hasLine(run.output, "Read in    5 unique XS points"));
}

// A grid of 150 x 150 nodes has more nodes than the points that are kept
// by node in a table, so the far corner's node is kept in the map beside
// it: the rows of two files meet at their nodes either way.
class LargeGrid : public test_support::InScratchDirectory {};

TEST_F(LargeGrid, RowsMeetAtNearAndFarNodes) {
  constexpr int kLines = 150, kNodes = 150;
  {
    std::ofstream grid("grid.dat");
    grid << kLines << " " << kNodes << "\n";
    for (int j = 1; j <= kLines; ++j) {
      grid << 2 * j << ".0";
      for (int i = 1; i <= kNodes; ++i) grid << " " << 0.001 * i;
      grid << "\n";
    }
  }
  const char* header = "&FHEAD NF2FILE=3, NSFILE=1, SYSTYPE=1, REACTION=615 &END\n";
  std::ofstream("a.dat") << header << " 2.0  0.001  1.5  0.02  0.01\n 300.0  0.150  2.5  0.02  0.02\n";
  std::ofstream("b.dat") << header << " 300.0  0.150  3.5  0.02  0.03\n 2.0  0.001  4.5  0.02  0.04\n"
                         << " 150.0  0.075  5.5  0.02  0.05\n";
  const InputRun run = readInput(SteeringSetup({"a.dat", "b.dat"}), std::filesystem::current_path());
  ASSERT_EQ(run.failure, "");
  const Cf2& f = run.store->cf2;
  ASSERT_EQ(run.store->cf2i.NF2, 3);
  EXPECT_FLOAT_EQ(f.Q2F2(2), 300.0f);
  EXPECT_FLOAT_EQ(f.XF2(2), 0.150f);
  EXPECT_FLOAT_EQ(f.F2EXP(1, 1), 1.5f);
  EXPECT_FLOAT_EQ(f.F2EXP(2, 1), 2.5f);
  EXPECT_FLOAT_EQ(f.F2EXP(2, 2), 3.5f);
  EXPECT_FLOAT_EQ(f.F2EXP(1, 2), 4.5f);
  EXPECT_FLOAT_EQ(f.F2EXP(3, 2), 5.5f);
  EXPECT_FLOAT_EQ(f.SYSEXP(1, 2, 2), 0.03f);
  for (int p = 1; p <= 2; ++p) EXPECT_EQ(f.NMEASF2(p), 2) << "grid point " << p;
}

struct SlotCase {
  const char* name;
  const char* input;
  int nf2;
  int sharedCount;  // NMEASF2 of the node (10, 0.001)
  float sharedY;    // its YF2: the node's y at the energy of the last point stored there
};

class EnergySlots : public testing::TestWithParam<SlotCase> {};

// The node (10, 0.001) measured at the reference energy and at s = 50000.
TEST_P(EnergySlots, WhenTwoEnergiesShareAGridPoint) {
  const SlotCase& c = GetParam();
  const InputRun run = readInput({{"two_sets_a.dat", "other_energy.dat"}, "grid.dat", c.input});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.store->cf2i.NF2, c.nf2);
  EXPECT_EQ(run.store->cf2.NMEASF2(1), c.sharedCount);
  EXPECT_FLOAT_EQ(run.store->cf2.YF2(1), c.sharedY);
  EXPECT_EQ(run.store->cf2.F2EXP(1, 1), 1.00f);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnergySlots,
                         testing::Values(SlotCase{"OwnSlotWithoutCorrection", "", 4, 1, 0.1f},
                                         SlotCase{"CorrectedToTheReference", "LCORCMSE=T", 3, 2, 0.1f},
                                         SlotCase{"ExtractionSharesOneSlot", "IAVMETH=1", 3, 2, 0.2f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeChoice, ClosestInXOrClosestInY) {
  const InputRun byX = readInput({{"between_nodes.dat"}});
  const InputRun byY = readInput({{"between_nodes.dat"}, "grid.dat", "LSWIMY=T"});
  ASSERT_EQ(byX.failure, "");
  ASSERT_EQ(byY.failure, "");
  EXPECT_EQ(byX.store->cf2.XF2(1), 0.002f);
  EXPECT_EQ(byY.store->cf2.XF2(1), 0.005f);
  // YMAXF2 holds the point's own y; FLCOEXP belongs to the node's y, where the
  // swum value stands, unless LFLCOMEAS keeps the measured one.
  const float y0 = 10.0f / (0.0034f * 100000.0f);
  const float yNode = 10.0f / (0.005f * 100000.0f);
  const InputRun measured = readInput({{"between_nodes.dat"}, "grid.dat", "LSWIMY=T, LFLCOMEAS=T"});
  ASSERT_EQ(measured.failure, "");
  const auto coefficient = [](float y) { return y * y / (1.0f + (1.0f - y) * (1.0f - y)); };
  EXPECT_FLOAT_EQ(byY.store->cf2.YMAXF2(1), y0);
  EXPECT_FLOAT_EQ(measured.store->cf2.YMAXF2(1), y0);
  EXPECT_FLOAT_EQ(byY.store->cf2.FLCOEXP(1, 1), coefficient(yNode));
  EXPECT_FLOAT_EQ(measured.store->cf2.FLCOEXP(1, 1), coefficient(y0));
}

// percent.dat sets NF2FILE and PERCENT(2); no_count.dat after it has no
// NF2FILE, and uncorrelated.dat must see its second column as absolute.
TEST(HeaderDefaults, EachFileStartsFromTheDefaults) {
  const InputRun run = readInput({{"percent.dat", "no_count.dat", "uncorrelated.dat"}});
  ASSERT_EQ(run.failure, "");
  const Cf2& f = run.store->cf2;
  EXPECT_FLOAT_EQ(f.STAEXP(1, 3), 0.0f);
  EXPECT_FLOAT_EQ(f.UNCEXP(1, 3), 5.0f);
  EXPECT_FLOAT_EQ(f.SYSEXP(1, 1, 3), -0.5f);
  EXPECT_TRUE(hasLine(run.output, "Warning: too many F2 points 1 skip..")) << "NF2FILE was not reset";
}

struct TwiceCase {
  const char* name;
  const char* file;
  bool average;  // LAVESAMEEXP
  float value, stat, uncor, totuc, source1;
  float ymax, flco;  // YMAXF2 and FLCOEXP: the larger measured y, and the node's y
};

float flCoefficient(float y) { return y * y / (1.0f + (1.0f - y) * (1.0f - y)); }

const float kFirstY = 10.0f / (0.0011f * 100000.0f);
const float kSecondY = 10.0f / (0.0009f * 100000.0f);
const float kNodeY = 10.0f / (0.001f * 100000.0f);

class SameDataSetTwice : public testing::TestWithParam<TwiceCase> {};

// Value 1.0 then 1.2, uncorrelated 0.03 then 0.04, source 1 0.01 then 0.03;
// stat 0.02 both in duplicates.dat, 0.01 then 0.02 in duplicates_unequal.dat.
TEST_P(SameDataSetTwice, LaterReplacesOrBothAverage) {
  const TwiceCase& c = GetParam();
  const InputRun run = readInput({{c.file}, "grid.dat", c.average ? "LAVESAMEEXP=T" : ""});
  ASSERT_EQ(run.failure, "");
  const Cf2& f = run.store->cf2;
  ASSERT_EQ(run.store->cf2i.NF2, 1);
  EXPECT_NEAR(f.F2EXP(1, 1), c.value, 1e-6);
  EXPECT_NEAR(f.STAEXP(1, 1), c.stat, 1e-7);
  EXPECT_EQ(f.STAORIG(1, 1), f.STAEXP(1, 1));
  EXPECT_NEAR(f.UNCEXP(1, 1), c.uncor, 1e-7);
  EXPECT_NEAR(f.TOTUCEXP(1, 1), c.totuc, 1e-7);
  EXPECT_EQ(f.TOTUCORIG(1, 1), f.TOTUCEXP(1, 1));
  EXPECT_NEAR(f.SYSEXP(1, 1, 1), c.source1, 1e-7);
  EXPECT_EQ(f.SYSORIG(1, 1, 1), f.SYSEXP(1, 1, 1));
  EXPECT_FLOAT_EQ(f.YMAXF2(1), c.ymax);
  EXPECT_FLOAT_EQ(f.FLCOEXP(1, 1), c.flco);
  EXPECT_EQ(f.NMEASF2(1), 1);
  EXPECT_TRUE(hasLine(run.output, " WARRNING: same X,Q2 twice for one experiment"));
  EXPECT_EQ(hasLineStartingWith(run.output, " Weights:"), c.average);
  EXPECT_TRUE(hasLine(run.output, "Read in    2 total  XS points"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameDataSetTwice,
    testing::Values(TwiceCase{"Replace", "duplicates.dat", false, 1.2f, 0.02f, 0.04f, std::sqrt(0.02f * 0.02f + 0.04f * 0.04f),
                              0.03f, kSecondY, flCoefficient(kNodeY)},
                    TwiceCase{"Average", "duplicates.dat", true, 1.1f, 0.02f / std::sqrt(2.0f),
                              std::sqrt(0.03f * 0.03f + 0.04f * 0.04f) / 2.0f,
                              std::sqrt(0.0002f + 0.000625f), 0.02f, kFirstY, flCoefficient(kNodeY)},
                    // Weights 0.8 and 0.2.
                    TwiceCase{"AverageUnequalErrors", "duplicates_unequal.dat", true, 1.04f,
                              std::sqrt(1.0f / 12500.0f), std::sqrt(0.00064f), std::sqrt(0.00072f), 0.014f, kFirstY,
                              flCoefficient(kNodeY)}),
    [](const auto& info) { return std::string(info.param.name); });

// A row's correlated errors are copied by runs of adjacent columns: a gap
// (an uncorrelated column) ends a run, and the runs cover every column once.
TEST(ColumnRuns, AdjacentColumnsFormOneRun) {
  struct Case {
    std::vector<int> columns;
    std::vector<std::pair<int, int>> runs;  // (first column, count)
  };
  const Case cases[] = {
      {{}, {}},
      {{3}, {{3, 1}}},
      {{1, 2, 3}, {{1, 3}}},
      {{1, 2, 4, 5, 6, 9}, {{1, 2}, {4, 3}, {9, 1}}},
      {{2, 4, 6}, {{2, 1}, {4, 1}, {6, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<CorrelatedColumn> correlated;
    for (const int column : c.columns) correlated.push_back({column, 100 + column});
    std::vector<std::pair<int, int>> runs;
    for (const ColumnRun& run : columnRuns(correlated)) runs.emplace_back(run.column, run.count);
    EXPECT_EQ(runs, c.runs) << c.columns.size() << " columns";
  }
}

struct FormationCase {
  const char* name;
  const char* file;
  const char* input;
  float value, stat, uncor, totuc, source1;
};

class ErrorFormation : public testing::TestWithParam<FormationCase> {};

TEST_P(ErrorFormation, StoredErrors) {
  const FormationCase& c = GetParam();
  const InputRun run = readInput({{c.file}, "grid.dat", c.input});
  ASSERT_EQ(run.failure, "");
  const Cf2& f = run.store->cf2;
  EXPECT_FLOAT_EQ(f.F2EXP(1, 1), c.value);
  EXPECT_FLOAT_EQ(f.STAEXP(1, 1), c.stat);
  EXPECT_FLOAT_EQ(f.UNCEXP(1, 1), c.uncor);
  EXPECT_FLOAT_EQ(f.TOTUCEXP(1, 1), c.totuc);
  EXPECT_FLOAT_EQ(f.SYSEXP(1, 1, 1), c.source1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorFormation,
    testing::Values(
        // PERCENT(0) and PERCENT(2): value 2, stat 5 %, uncorrelated 0.3, source 1 10 %.
        FormationCase{"Percent", "percent.dat", "", 2.0f, 0.1f, 0.3f, std::sqrt(0.01f + 0.09f), 0.2f},
        // Uncorrelated columns 3 and 4 on a statistical error of 0.
        FormationCase{"UncorrelatedColumnsFold", "uncorrelated.dat", "", 1.0f, 0.0f, 5.0f, 5.0f, -0.5f},
        // Value 2: ln 2, and every error relative to the value.
        FormationCase{"Logarithmic", "logarithmic.dat", "LOGAVE=T", std::log(2.0f), 0.1f, 0.2f,
                      std::sqrt(0.01f + 0.04f), -0.05f}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowCountCase {
  const char* name;
  const char* file;
  const char* grid;
  const char* warning;  // nullptr: no warning
  int rowsRead;
};

class RowCount : public testing::TestWithParam<RowCountCase> {};

TEST_P(RowCount, RowsBeyondTheHeaderCountAreSkipped) {
  const RowCountCase& c = GetParam();
  const InputRun run = readInput({{c.file}, c.grid});
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(hasLineStartingWith(run.output, "Warning: too many F2 points"), c.warning != nullptr);
  if (c.warning != nullptr) {
    EXPECT_TRUE(hasLine(run.output, c.warning)) << run.output;
  }
  char total[64];
  std::snprintf(total, sizeof total, "Read in %4d total  XS points", c.rowsRead);
  EXPECT_TRUE(hasLine(run.output, total)) << run.output;
  EXPECT_EQ(run.store->cf2i.NF2, c.rowsRead);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowCount,
    testing::Values(
        RowCountCase{"OverflowsTheTwoDigitCount", "too_many_rows.dat", "grid_wide.dat",
                     "Warning: too many F2 points** skip..", 100},
        RowCountCase{"NoCountReadsNoRows", "no_count.dat", "grid.dat", "Warning: too many F2 points 1 skip..", 0},
        RowCountCase{"CommentAndBlankLinesAreNotRows", "comments.dat", "grid.dat", nullptr, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderEcho, EchoLinesColumnMapAndSourceLists) {
  const InputRun run = readInput({{"echo.dat", "echo_second.dat"}});
  ASSERT_EQ(run.failure, "");
  // echo.dat: SYSTYPE 0,3,1,3. The first column is uncorrelated, so columns
  // count from 0; source 3 is named by columns 2 and 4, the later one wins.
  std::string map1 = "SYSFILET:            echo.dat  2  0  3";
  // echo_second.dat: SYSTYPE 2,1, columns counted from 1.
  std::string map2 = "SYSFILET:     echo_second.dat  2  1";
  for (int k = 4; k <= 110; ++k) map1 += "  0";
  for (int k = 3; k <= 110; ++k) map2 += "  0";
  const std::string expected =
      "Reading file echo.dat \n"
      "N meas, reaction, nsyst=    0  615    4\n"
      "Center of Mass energy= 100000.00\n"
      "SYSTFILE:            echo.dat    4   0   3   1   3\n" +
      map1 + "\nCorrelated systematic=  3\n";
  const std::string expectedSecond =
      "Reading file echo_second.dat \n"
      "N meas, reaction, nsyst=    0  615    2\n"
      "Center of Mass energy= 100000.00\n"
      "SYSTFILE:     echo_second.dat    2   2   1\n" +
      map2 + "\nCorrelated systematic=  2\n";
  EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(expectedSecond), std::string::npos) << run.output;

  const Cf2i& i = run.store->cf2i;
  EXPECT_EQ(i.NSYSREA(1), 3);
  EXPECT_EQ(i.ISYSREA(1, 1), 3);
  EXPECT_EQ(i.ISYSREA(2, 1), 1);
  EXPECT_EQ(i.ISYSREA(3, 1), 2);
  EXPECT_EQ(i.NSYSREA(2), 0);
}

TEST(DebugOutput, SwimLinesAndTheTableOfValues) {
  const InputRun run = readInput({{"two_sets_a.dat", "two_sets_b.dat"}, "grid.dat", "IDEBUG=1"});
  ASSERT_EQ(run.failure, "");
  EXPECT_TRUE(hasLineStartingWith(run.output, " Swim from, to:"));
  EXPECT_TRUE(hasLine(run.output, " All read F2:"));
  EXPECT_TRUE(hasLine(run.output, "   10.0000    0.0010  615    1.00    1.10")) << run.output;
  // The point swum from Q2 = 30 holds the theory ratio: only its node and reaction are fixed here.
  EXPECT_TRUE(hasLineStartingWith(run.output, "   20.0000    0.0100  615")) << run.output;
  EXPECT_TRUE(hasLineStartingWith(run.output, " Check total number of points= 4")) << run.output;
}

}  // namespace
}  // namespace corvane
