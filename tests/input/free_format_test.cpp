/*
 * Checks how a text line is turned into numbers and which lines a table reader may pass over. The
 * size of the span given to scanNumbers sets how many numbers are wanted, and the result carries a
 * status and the count read before a problem. One table of cases pins the accepted forms and the
 * refusals, and a random comparison with std::from_chars pins the exact float that comes out.
 */
#include "input/free_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Status = ScanResult::Status;

// The order of the members matters, since the cases fill them by position. On a refusal only
// status and count are compared, so values stays empty there.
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
  // The filler -7 appears in no expected list, so a slot that the scan leaves unwritten shows up
  // as a difference.
  std::vector<float> out(static_cast<std::size_t>(c.wanted), -7.0f);
  const ScanResult result = scanNumbers(c.line, std::span<float>(out));
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.count, c.count);
  if (c.status == Status::Ok) {
    EXPECT_EQ(out, c.values);
  }
}

// One comma with blanks around it is a single separator, so "1,,2" has an empty field after one
// number. The count excludes the number at fault: in "1 3e38 4e38" the third exceeds the float
// maximum of about 3.4e38, which leaves 2. Too small a number is no error and reads as 0.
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
  // 99999999999 is above 2147483647, the largest 32-bit int, and must be refused rather than
  // wrapped.
  EXPECT_EQ(scanNumbers(" 3 99999999999", std::span<int>(out)).status, Status::OutOfRange);
}

// The scanner accepts these words as numbers, so a caller that needs finite values has to test for
// them itself.
TEST(ScanReals, InfinityAndNanAreLeftToTheCaller) {
  std::vector<float> out(2);
  ASSERT_EQ(scanNumbers("inf nan", std::span<float>(out)).status, Status::Ok);
  EXPECT_TRUE(std::isinf(out[0]));
  EXPECT_TRUE(std::isnan(out[1]));
}

// Short decimals take a quicker exact reading; it must give the float that
// from_chars gives, bit for bit, on the forms tables are written in and near
// the limits of that reading (7 and 8 digits, exponents around +-10).
TEST(ScanReals, ShortDecimalsReadAsFromChars) {
  std::mt19937 rng(5);
  // 16777216 is 2^24, up to which a float holds every integer. 10^10 is exact in a float because
  // 5^10 = 9765625 is below 2^24, while 5^11 = 48828125 is not.
  std::vector<std::string> texts = {"0", "-0", "-0.000", "1.", ".5", "16777215", "16777216", "1.6777217",
                                    "9999999e10", "9999999e-10", "1e11", "1e-11", "123.4567E+02", "5e-0"};
  for (int k = 0; k < 200000; ++k) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(rng() % 1000000000U));
    const int used = std::min(n, 1 + static_cast<int>(rng() % 9));
    // Digits "123456789" with used 5 and point 2 give "12.345"; point 0 gives ".12345".
    const int point = rng() % 4 != 0 ? static_cast<int>(rng() % static_cast<unsigned>(used + 1)) : used;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.*s%s%.*s", rng() % 2 == 0 ? "-" : "", point, digits,
                  point < used || rng() % 4 == 0 ? "." : "", used - point, digits + point);
    // The exponent runs from -13 to 13. With at most nine digits the value stays well inside the
    // float range, so from_chars never reports an error here.
    if (rng() % 3 == 0) {
      const std::size_t length = std::strlen(text);
      std::snprintf(text + length, sizeof text - length, "e%+d", static_cast<int>(rng() % 27) - 13);
    }
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) {
    float want = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_TRUE(ec == std::errc() && ptr == text.data() + text.size()) << text;
    std::vector<float> got(2);
    std::string line = text;
    // A second number shows that the reading stops at the right character.
    line += " 7";
    const ScanResult result = scanNumbers(line, got);
    ASSERT_EQ(result.status, Status::Ok) << text;
    // Comparing bytes tells -0 from 0, which == would not.
    ASSERT_EQ(std::memcmp(&got[0], &want, sizeof want), 0) << text << ": " << got[0] << " vs " << want;
    ASSERT_EQ(got[1], 7.0f) << text;
  }
}

TEST(SkippedLines, CommentsInColumnOneAndBlankLines) {
  EXPECT_TRUE(isSkippedLine("* comment 1 2 3"));
  EXPECT_TRUE(isSkippedLine(""));
  // A carriage return counts as blank, so an empty line with a Windows line end is skipped too.
  EXPECT_TRUE(isSkippedLine(" \t \r"));
  EXPECT_FALSE(isSkippedLine(" * not in column one"));
  EXPECT_FALSE(isSkippedLine(" 1.0"));
}

}  // namespace
}  // namespace corvane
