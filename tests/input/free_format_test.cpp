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

// The scanner is built for the baseline and for the CPU's vector level; both
// must read every line alike.
std::vector<simd::Level> scannerLevels() {
  std::vector<simd::Level> levels{simd::Level::kSse2};
  if (simd::cpuLevel() != simd::Level::kSse2) levels.push_back(simd::cpuLevel());
  return levels;
}

// Short decimals take a quicker exact reading; it must give the float that
// from_chars gives, bit for bit, on the forms tables are written in and near
// the limits of that reading (7 and 8 digits, exponents around +-10).
TEST(ScanReals, ShortDecimalsReadAsFromChars) {
  std::mt19937 rng(5);
  std::vector<std::string> texts = {"0", "-0", "-0.000", "1.", ".5", "16777215", "16777216", "1.6777217",
                                    "9999999e10", "9999999e-10", "1e11", "1e-11", "123.4567E+02", "5e-0",
                                    "-.5", "-5.", "12345678.", ".12345678", "-1234.5678", "1677721.5",
                                    "-0.1677721", "00000001", "-0.011952", "9.8425e-05"};
  for (int k = 0; k < 200000; ++k) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(rng() % 1000000000U));
    const int used = std::min(n, 1 + static_cast<int>(rng() % 9));
    const int point = rng() % 4 != 0 ? static_cast<int>(rng() % static_cast<unsigned>(used + 1)) : used;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.*s%s%.*s", rng() % 2 == 0 ? "-" : "", point, digits,
                  point < used || rng() % 4 == 0 ? "." : "", used - point, digits + point);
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
    for (const simd::Level level : scannerLevels()) {
      std::vector<float> got(2);
      std::string line = text;
      line += " 7";
      const ScanResult result = scanNumbers(line, got, level);
      ASSERT_EQ(result.status, Status::Ok) << text;
      ASSERT_EQ(std::memcmp(&got[0], &want, sizeof want), 0) << text << ": " << got[0] << " vs " << want;
      ASSERT_EQ(got[1], 7.0f) << text;
    }
  }
}

// What a whole field reads as on its own: from_chars after the forms it
// does not take ('+', exponent letters d and D) are spelled its way, a float
// underflow read as zero or a subnormal, an overflow refused.
struct FieldReading {
  Status status = Status::Ok;
  float value = 0;
};

FieldReading readWholeField(std::string text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.erase(0, 1);
  for (char& c : text) c = (c == 'd' || c == 'D') ? 'e' : c;
  const char* end = text.data() + text.size();
  FieldReading reading;
  const auto [ptr, ec] = std::from_chars(text.data(), end, reading.value);
  if (ptr != end) return {Status::NotANumber, 0};
  if (ec == std::errc()) return reading;
  double wide = 0;
  const auto [wptr, wec] = std::from_chars(text.data(), end, wide);
  if (wec == std::errc() && std::fabs(wide) < 1.0) return {Status::Ok, static_cast<float>(wide)};
  const bool down = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
  if (wec == std::errc::result_out_of_range && down) return {Status::Ok, 0.0f};
  return {Status::OutOfRange, 0};
}

// Random fields: mostly the short decimals of tables (the quick readings),
// then long and exponent forms and fields that are no number.
std::string randomField(std::mt19937& rng) {
  static const char* const kOdd[] = {".",    "-",     "+",    "-.",   "1.2.3", "1e",   "1e+",  "1-3",
                                     "--1",  "+-1",   "+.5",  "0x1",  "1..",   "e5",   "1e1234", "1e-1234",
                                     "inf",  "-nan",  "1.5x", "2:",   "3e38",  "4e38", "1e-45", "16777217",
                                     "12-",  "-1-",   "1.-2", "-.",   "9/",    "1:2",  "1_0",  "-16777216.",
                                     "99999999", "1.6777216", "0.000000001", "12345678.9"};
  const auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
  if (pick(12) == 0) return kOdd[pick(std::size(kOdd))];
  std::string text;
  const int sign = pick(8);
  if (sign < 3) text += '-';
  if (sign == 3) text += '+';
  const int digits = pick(4) == 0 ? 1 + pick(20) : 1 + pick(8);
  const int point = pick(5) == 0 ? -1 : pick(static_cast<unsigned>(digits + 1));
  for (int k = 0; k < digits; ++k) {
    if (k == point) text += '.';
    text += static_cast<char>('0' + pick(10));
  }
  if (point == digits) text += '.';
  if (pick(4) == 0) {
    text += "eEdD"[pick(4)];
    const int exponentSign = pick(3);
    if (exponentSign == 1) text += '-';
    if (exponentSign == 2) text += '+';
    const int exponentDigits = 1 + pick(4);
    for (int k = 0; k < exponentDigits; ++k) text += static_cast<char>('0' + pick(k == 0 ? 3 : 10));
  }
  return text;
}

// Lines of random fields and separators, read whole, must give what each
// field gives on its own, bit for bit, and the status, count, offending field
// and end that follow from the fields and the commas between them. Lines of
// all lengths and field positions put fields across every block boundary
// and against the line's end.
TEST(ScanReals, LinesReadAsTheirFields) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20000; ++trial) {
    const int fields = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 4 : 40));
    std::string line(rng() % 70, ' ');  // shifts the fields against the blocks
    std::vector<std::string> texts;
    std::vector<std::size_t> ends;
    std::vector<int> commasBefore;
    for (int k = 0; k < fields; ++k) {
      int commas = 0;
      const int separators = k == 0 && rng() % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < separators; ++s) {
        const unsigned kind = rng() % 40;
        const char c = kind == 0 ? '\t' : kind == 1 ? '\r' : kind < 4 && rng() % 8 == 0 ? ',' : ' ';
        commas += c == ',' ? 1 : 0;
        line += c;
      }
      if (k > 0 && line.back() != ' ' && line.back() != '\t' && line.back() != '\r' && line.back() != ',') line += ' ';
      texts.push_back(randomField(rng));
      commasBefore.push_back(commas);
      line += texts.back();
      ends.push_back(line.size());
    }
    line.append(rng() % 3, ' ');
    const int wanted = 1 + static_cast<int>(rng() % static_cast<unsigned>(fields + 1));
    std::vector<float> got(static_cast<std::size_t>(wanted), -7.0f);
    const ScanResult result = scanNumbers(line, std::span<float>(got), simd::Level::kSse2);
    // The other levels read the line alike, value bits, count, end and field.
    for (const simd::Level level : scannerLevels()) {
      std::vector<float> again(got.size(), -7.0f);
      const ScanResult other = scanNumbers(line, std::span<float>(again), level);
      ASSERT_TRUE(other.status == result.status && other.count == result.count && other.end == result.end &&
                  other.field == result.field)
          << line;
      ASSERT_EQ(std::memcmp(again.data(), got.data(), got.size() * sizeof(float)), 0) << line;
    }
    // The expected outcome: the first field that stops the reading.
    Status status = Status::Ok;
    int count = 0;
    std::string field;
    for (; count < wanted; ++count) {
      if (count == fields) {
        status = Status::TooFew;
        break;
      }
      if (commasBefore[count] > (count == 0 ? 0 : 1)) {
        status = Status::EmptyField;
        field = ",";
        break;
      }
      const FieldReading want = readWholeField(texts[count]);
      if (want.status != Status::Ok) {
        status = want.status;
        field = texts[count];
        break;
      }
      ASSERT_EQ(std::memcmp(&got[count], &want.value, sizeof want.value), 0)
          << "field " << count << " '" << texts[count] << "' read as " << got[count] << " in\n" << line;
    }
    ASSERT_EQ(result.status, status) << line;
    ASSERT_EQ(result.count, count) << line;
    if (status == Status::Ok) {
      ASSERT_EQ(result.end, ends[static_cast<std::size_t>(wanted - 1)]) << line;
    } else if (status != Status::TooFew) {
      ASSERT_EQ(result.field, field) << line;
    }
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
