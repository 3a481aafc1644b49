// The per-reaction and per-Q2 files: the four modes against golden files,
// file names, grouping by exact Q2, wrap-around and the log conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "results/outf2.hpp"
#include "results/output_file.hpp"
#include "results_fixture.hpp"

namespace corvane {
namespace {

using testing::readFile;

std::set<std::string> filesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class Outf2 : public testing::OutputDirectory {
 protected:
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::unique_ptr<testing::SolutionTables> solution = std::make_unique<testing::SolutionTables>();
  std::ostringstream text;
  Printer out{text};

  void SetUp() override {
    OutputDirectory::SetUp();
    testing::fillTwoReactionStore(*store, *solution);
  }
};

// How the golden records were obtained (fixture in results_fixture.hpp),
// grid point 1 (615, Q2 10, x 0.001), data sets 1 and 2 of reaction 615:
//  mode 1: data set 1 value 1.2 with sqrt(0.03^2 + 0.04^2) = 0.05, data set 2
//          1.3 with sqrt(0.05^2 + 0.12^2) = 0.13, then AVE 1.25, ETOT 0.13;
//  mode 2: 1.2 + 0.04 SHIFT(1) = 1.2 + 0.04 0.5 = 1.22 with
//          sqrt(0.03^2 + 0.04^2 SHIFTERR(1)^2) = sqrt(0.0013) = 0.036056;
//          1.3 + 0.12 (-1) = 1.18 with sqrt(0.0025 + 0.0144 0.64) = 0.10824;
//  modes 3, 4: the same with y = 0.1 after x.
// Point 4 (Q2 10) joins point 1's group; data set 2 does not measure it: 0, 0.
// The all-points file follows the groups (points 1, 4, then 3), the index
// lists 10.00 with 2 points and 30.00 with 1. Reaction 3615 has no points:
// its index and all-points files exist and are empty.
class Outf2Modes : public Outf2, public ::testing::WithParamInterface<int> {};

TEST_P(Outf2Modes, MatchGoldenFiles) {
  store->cdebug.IOUT = 1300 + GetParam();  // the other digits do not matter here
  outf2(*store, out);
  const std::filesystem::path expected =
      std::filesystem::path(CORVANE_FIXTURES) / "results" / ("outf2_mode" + std::to_string(GetParam()));
  EXPECT_EQ(filesIn("output"), filesIn(expected));
  for (const std::string& name : filesIn(expected)) {
    EXPECT_EQ(readFile("output/" + name), readFile(expected / name)) << name;
  }
  EXPECT_EQ(text.str(), "");
}

INSTANTIATE_TEST_SUITE_P(UnitsDigit, Outf2Modes, ::testing::Values(1, 2, 3, 4));

// Written in two steps, the files stay out of sight until they are closed,
// then hold what outf2 writes, renamed in its order within the batch.
TEST_F(Outf2, FilesWrittenAheadAppearOnlyWhenClosed) {
  store->cdebug.IOUT = 1301;
  const std::filesystem::path expected = std::filesystem::path(CORVANE_FIXTURES) / "results" / "outf2_mode1";
  {
    OutputBatch batch;
    Outf2Files files = writeOutf2Files(formOutf2Records(*store));
    for (const std::string& name : filesIn("output")) EXPECT_EQ(name[0], '.') << name;
    EXPECT_EQ(filesIn("output").size(), filesIn(expected).size());
    closeOutf2Files(files);
    batch.commit();
  }
  EXPECT_EQ(filesIn("output"), filesIn(expected));
  for (const std::string& name : filesIn(expected)) {
    EXPECT_EQ(readFile("output/" + name), readFile(expected / name)) << name;
  }
  // Dropped before their closing (a failed run), they leave nothing behind.
  std::filesystem::remove_all("output");
  std::filesystem::create_directory("output");
  { const Outf2Files dropped = writeOutf2Files(formOutf2Records(*store)); }
  EXPECT_TRUE(filesIn("output").empty());
}

TEST_F(Outf2, OtherUnitsDigitsWriteNothing) {
  for (int iout : {0, 5, 9, 310, -1}) {
    store->cdebug.IOUT = iout;
    outf2(*store, out);
    EXPECT_TRUE(filesIn("output").empty()) << "IOUT " << iout;
  }
}

TEST(PerQ2FileName, TwoDecimalQ2WithoutLeadingBlanks) {
  const std::pair<float, const char*> cases[] = {
      {12.f, "output/615_12.00.dat"}, {0.5f, "output/615_0.50.dat"}, {20.001f, "output/615_20.00.dat"},
      {1500.f, "output/615_1500.00.dat"}, {99999.99f, "output/615_99999.99.dat"}};
  for (const auto& [q2, name] : cases) EXPECT_EQ(perQ2FileName(615, q2), name);
  EXPECT_EQ(perQ2FileName(123456, 12.f), "output/123456_12.00.dat");
}

// Q2 values that differ print alike: one file name, the later group's file
// replaces the earlier one's, the index lists both groups (in the order of
// their first points: 1, then 3, then 4).
TEST_F(Outf2, GroupsAreByExactQ2) {
  store->cf2.Q2F2(1) = 20.001f;
  store->cf2.Q2F2(4) = 20.002f;
  store->cdebug.IOUT = 1;
  outf2(*store, out);
  EXPECT_EQ(readFile("output/615q2.dat"), "   20.00   1\n   30.00   1\n   20.00   1\n");
  const std::vector<std::string> group = lines(readFile("output/615_20.00.dat"));
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0].substr(0, 13), "   0.00050000");  // point 4, the later group
}

// Ten data sets of one reaction: 1 + 20 + 2 = 23 values; the per-Q2 record
// holds 21 per line, the all-points record 22 (Q2 and x before them).
TEST_F(Outf2, RecordsWrapWithTheFormatRestarted) {
  Cf2i& i = store->cf2i;
  i.NDATASET = 10;
  for (int d = 1; d <= 10; ++d) i.IREASET(d) = 615;
  store->cdebug.IOUT = 1;
  outf2(*store, out);
  const std::vector<std::string> group = lines(readFile("output/615_30.00.dat"));
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].size(), 13u * 21);
  EXPECT_EQ(group[1], "   0.50000000  0.65000E-01");  // AVE under F13.8, ETOT under E13.5
  const std::vector<std::string> all = lines(readFile("output/615.dat"));
  ASSERT_EQ(all.size(), 3u * 2);
  EXPECT_EQ(all[5], " 0.500000E+00 0.650000E-01");  // point 3: AVE and ETOT under 2E13.6
}

TEST_F(Outf2, NineDataSetsFitOneLine) {
  store->cf2i.NDATASET = 9;
  for (int d = 1; d <= 9; ++d) store->cf2i.IREASET(d) = 615;
  store->cdebug.IOUT = 2;
  outf2(*store, out);
  EXPECT_EQ(lines(readFile("output/615_30.00.dat")).size(), 1u);
}

// Log-average run: values back from logarithms and errors made absolute in
// the store, whatever IOUT says; an absent entry becomes 1 with error 0.
TEST_F(Outf2, LogConversionPrecedesTheModeTest) {
  for (int iout : {0, 1}) {
    auto logStore = std::make_unique<Store>();
    auto unused = std::make_unique<testing::SolutionTables>();
    testing::fillTwoReactionStore(*logStore, *unused);
    Cf2& f = logStore->cf2;
    logStore->cstat.LOGAVE = true;
    logStore->cdebug.IOUT = iout;
    f.F2EXP(1, 1) = std::log(1.2f);  // relative errors 2.5 % and 5 %
    f.TOTUCEXP(1, 1) = 0.025f;
    f.SYSEXP(1, 1, 1) = 0.05f;
    outf2(*logStore, out);
    EXPECT_FLOAT_EQ(f.F2EXP(1, 1), 1.2f);
    EXPECT_FLOAT_EQ(f.TOTUCEXP(1, 1), 0.03f);
    EXPECT_FLOAT_EQ(f.SYSEXP(1, 1, 1), 0.06f);
    EXPECT_EQ(f.F2EXP(4, 2), 1.0f);
    EXPECT_EQ(f.TOTUCEXP(4, 2), 0.0f);
  }
  // Value 1.2 with sqrt(0.03^2 + 0.06^2) = 0.067082.
  EXPECT_EQ(lines(readFile("output/615_10.00.dat"))[0].substr(13, 26), "  0.12000E+01  0.67082E-01");
}

}  // namespace
}  // namespace corvane
