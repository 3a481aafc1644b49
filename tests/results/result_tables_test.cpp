// Result tables on standard output and the cross-section files per reaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "results/result_tables.hpp"
#include "results_fixture.hpp"

namespace corvane {
namespace {

using testing::golden;
using testing::readFile;

class ResultTables : public testing::OutputDirectory {};

// Row of grid point 1 (reaction 615): Q2 10 (F10.2), x 0.001 (E14.4), y 0.1,
// AVE 1.25, EUNC 0.05, ECOR 0.12, ETOT 0.13 as set in the fixture; on standard
// output in F10.4, in output/xsec615 in F14.8 (0.8 is the float 0.80000001).
// Rows in ascending grid point per reaction; 3615 has no points, so its table
// is the header alone and its file is empty.
TEST_F(ResultTables, MatchGoldenOutputAndFiles) {
  auto store = std::make_unique<Store>();
  auto solution = std::make_unique<testing::SolutionTables>();
  testing::fillTwoReactionStore(*store, *solution);
  std::ostringstream text;
  Printer out(text);
  writeResultTables(*store, out);
  EXPECT_EQ(text.str(), golden("result_tables.out"));
  EXPECT_EQ(readFile("output/xsec615"), golden("xsec615"));
  EXPECT_EQ(readFile("output/xsec515"), golden("xsec515"));
  ASSERT_TRUE(std::filesystem::exists("output/xsec3615"));
  EXPECT_EQ(std::filesystem::file_size("output/xsec3615"), 0u);
}

TEST(XsecFileName, FewestDigitsOfTheCode) {
  const std::pair<int, const char*> cases[] = {
      {5, "output/xsec5"}, {99, "output/xsec99"}, {615, "output/xsec615"}, {3615, "output/xsec3615"},
      {20615, "output/xsec20615"}, {123456, "output/xsec123456"},  // above five digits: the full code
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(xsecFileName(code), name);
}

}  // namespace
}  // namespace corvane
