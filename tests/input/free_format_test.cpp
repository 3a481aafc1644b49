#include "input/free_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvane {
namespace {

using Status = ScanResult::Status;

struct RealCase {
  const char* name;
  const char* line;
  int wanted;
  Status status;
  std::vector<float> values;  // the numbers read, when Ok
  int count;                  // numbers read before the problem
};

class ScanReals : public testing::TestWithParam<RealCase> {};

TEST_P(ScanReals, ReadsOrRefusesTheLine) {
  const RealCase& c = GetParam();
  std::vector<float> out(static_cast<std::size_t>(c.wanted), -7.0f);
  const ScanResult result = scanNumbers(c.line, std::span<float>(out));
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.count, c.count);
  if (c.status == Status::Ok) {
    EXPECT_EQ(out, c.values);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanReals,
    testing::Values(
        RealCase{"Blanks", "  10.0  0.001 1.5", 3, Status::Ok, {10.0f, 0.001f, 1.5f}, 3},
        RealCase{"CommasTabsAndCarriageReturn", "1,2 ,\t3 , 4\r", 4, Status::Ok, {1, 2, 3, 4}, 4},
        RealCase{"ExponentForms", "1e2 2.5E-1 3d1 -4D0 +5 .5", 6, Status::Ok,
                 {100.0f, 0.25f, 30.0f, -4.0f, 5.0f, 0.5f}, 6},
        RealCase{"ExtraNumbersAreNotRead", "1 2 3 junk", 2, Status::Ok, {1, 2}, 2},
        RealCase{"UnderflowIsZero", "1e-60", 1, Status::Ok, {0.0f}, 1},
        RealCase{"TooFew", "1 2", 3, Status::TooFew, {}, 2},
        RealCase{"BlankLine", "   ", 1, Status::TooFew, {}, 0},
        RealCase{"Word", "1 two 3", 3, Status::NotANumber, {}, 1},
        RealCase{"TrailingLetter", "1.5e 2", 2, Status::NotANumber, {}, 0},
        RealCase{"DoubleSign", "+-1", 1, Status::NotANumber, {}, 0},
        RealCase{"TwoCommas", "1,,2", 2, Status::EmptyField, {}, 1},
        RealCase{"LeadingComma", ",1", 1, Status::EmptyField, {}, 0},
        RealCase{"Overflow", "1 3e38 4e38", 3, Status::OutOfRange, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanIntegers, RefusesRealsAndReadsSigns) {
  std::vector<int> out(2);
  EXPECT_EQ(scanNumbers(" 3 +40", std::span<int>(out)).status, Status::Ok);
  EXPECT_EQ(out, (std::vector<int>{3, 40}));
  EXPECT_EQ(scanNumbers(" 3 4.0", std::span<int>(out)).status, Status::NotANumber);
  EXPECT_EQ(scanNumbers(" 3 99999999999", std::span<int>(out)).status, Status::OutOfRange);
}

TEST(ScanReals, InfinityAndNanAreLeftToTheCaller) {
  std::vector<float> out(2);
  ASSERT_EQ(scanNumbers("inf nan", std::span<float>(out)).status, Status::Ok);
  EXPECT_TRUE(std::isinf(out[0]));
  EXPECT_TRUE(std::isnan(out[1]));
}

TEST(SkippedLines, CommentsInColumnOneAndBlankLines) {
  EXPECT_TRUE(isSkippedLine("* comment 1 2 3"));
  EXPECT_TRUE(isSkippedLine(""));
  EXPECT_TRUE(isSkippedLine(" \t \r"));
  EXPECT_FALSE(isSkippedLine(" * not in column one"));
  EXPECT_FALSE(isSkippedLine(" 1.0"));
}

}  // namespace
}  // namespace corvane
