// Fw.d and Ew.d (with kP) against a reference built here from std::to_chars,
// which rounds the exact binary value half to even, over random values of
// every magnitude and the values where rounding and layout change: ties,
// x.xx5 boundaries, carries into a new digit, powers of ten and their
// neighbours, both ends of every binary exponent, the widest values a field
// holds, zeros of both signs, subnormals.
#include "run/format.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr int kRandomPerDescriptor = 4000;
#else
constexpr int kRandomPerDescriptor = 60000;
#endif

std::string chars(double magnitude, std::chars_format form, int precision) {
  char buffer[2048];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, form, precision);
  return std::string(buffer, result.ptr);
}

std::string rightJustify(const std::string& text, int width) {
  const auto w = static_cast<std::size_t>(width);
  return text.size() > w ? std::string(w, '*') : std::string(w - text.size(), ' ') + text;
}

// Fw.d of a finite value, no scale factor.
std::string referenceFixed(double x, int width, int decimals) {
  std::string digits = chars(std::fabs(x), std::chars_format::fixed, decimals);
  std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals) - (decimals > 0 ? 1 : 0));
  if (whole == "0") whole.clear();
  const std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  const std::string sign = std::signbit(x) ? "-" : "";
  const std::string full = sign + (whole.empty() ? "0" : whole) + "." + fraction;
  if (full.size() <= static_cast<std::size_t>(width) || !whole.empty() || decimals == 0) {
    return rightJustify(full, width);
  }
  return rightJustify(sign + "." + fraction, width);  // the leading zero gives way in a tight field
}

// kPEw.d of a finite value, -d < k <= d + 1.
std::string referenceExponent(double x, int width, int decimals, int scale) {
  const int significant = scale <= 0 ? decimals + scale : decimals + 1;
  std::string digits(static_cast<std::size_t>(significant), '0');
  int exponent = 0;
  if (x != 0) {
    const std::string s = chars(std::fabs(x), std::chars_format::scientific, significant - 1);
    const std::size_t e = s.find('e');
    digits = s.substr(0, 1) + (significant > 1 ? s.substr(2, e - 2) : "");
    exponent = std::stoi(s.substr(e + 1)) + 1 - scale;
  }
  const std::string sign = std::signbit(x) ? "-" : "";
  std::string mantissa;
  if (scale <= 0) {
    mantissa = std::string(".") + std::string(static_cast<std::size_t>(-scale), '0') + digits;
  } else {
    mantissa = digits.substr(0, static_cast<std::size_t>(scale)) + "." + digits.substr(static_cast<std::size_t>(scale));
  }
  const int a = std::abs(exponent);
  if (a > 999) return std::string(static_cast<std::size_t>(width), '*');
  std::string tail = a <= 99 ? "E" : "";
  tail += exponent < 0 ? '-' : '+';
  if (a > 99) tail += static_cast<char>('0' + a / 100);
  tail += static_cast<char>('0' + a / 10 % 10);
  tail += static_cast<char>('0' + a % 10);
  const std::string full = sign + (scale <= 0 ? "0" : "") + mantissa + tail;
  if (full.size() <= static_cast<std::size_t>(width) || scale > 0) return rightJustify(full, width);
  return rightJustify(sign + mantissa + tail, width);
}

// Values where something changes for d decimals or d significant digits,
// with their neighbours one step either way.
std::vector<double> edges(int digits, double span) {
  std::vector<double> values = {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                0.125, 0.375, 2.5, 9.995, 9.9995, 99.995, 0.015, 0.025, 0.5, 1.5};
  const double unit = std::pow(10.0, -digits);
  // Past 10^22 and below 10^-22 the powers of ten are not doubles; the
  // decimal exponent of a value is settled against the nearest ones.
  for (int k = -47; k <= 47; ++k) {
    const double power = std::pow(10.0, k);
    for (double v : {power, 9.5 * power, 0.5 * unit * power, 9.995 * power, (1 - 0.5 * unit) * power}) {
      values.push_back(v);
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(std::nextafter(v, 2 * v + 1));
    }
  }
  // Every binary exponent, at both ends of its range: the decimal exponent is
  // estimated from it.
  for (int e = -1074; e <= 1023; ++e) {
    values.push_back(std::ldexp(1.0, e));
    values.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
  }
  std::mt19937_64 rng(digits);
  // Exact ties at digits + 1 significant digits: m5 * 10^j, and m.5 for m of digits + 1 digits.
  const double lowest = std::pow(10.0, digits);
  for (int k = 0; k < 200; ++k) {
    const double m = std::floor(std::uniform_real_distribution<double>(lowest, 10 * lowest)(rng));
    values.push_back(m + 0.5);
    for (double tie = m * 10 + 5; tie < 0x1p53; tie *= 10) values.push_back(tie);
  }
  for (int k = 0; k < 400; ++k) {
    // Ties in decimal, m + 0.5 units, and binary fractions with few bits.
    const double m = std::floor(std::uniform_real_distribution<double>(0, span)(rng));
    values.push_back((m + 0.5) * unit);
    values.push_back(std::ldexp(std::floor(std::uniform_real_distribution<double>(0, 4096)(rng)),
                                -static_cast<int>(rng() % 14)));
  }
  const std::size_t positive = values.size();
  for (std::size_t k = 0; k < positive; ++k) values.push_back(-values[k]);
  return values;
}

// Random values: any bit pattern of a finite double, and log-uniform
// magnitudes over 10^lo..10^hi.
std::vector<double> randoms(std::uint64_t seed, int count, double lo, double hi) {
  std::mt19937_64 rng(seed);
  std::vector<double> values;
  for (int k = 0; k < count; ++k) {
    double v = std::bit_cast<double>(rng());
    if (k % 2 == 0 || !std::isfinite(v)) {
      v = std::pow(10.0, std::uniform_real_distribution<double>(lo, hi)(rng));
    }
    values.push_back(rng() % 2 == 0 ? v : -v);
  }
  return values;
}

// Sets CORVANE_SIMD for its lifetime (nullptr: unset, the widest level).
class SimdCap {
 public:
  explicit SimdCap(const char* level) {
    if (level != nullptr) ::setenv("CORVANE_SIMD", level, 1);
  }
  ~SimdCap() { ::unsetenv("CORVANE_SIMD"); }
  SimdCap(const SimdCap&) = delete;
  SimdCap& operator=(const SimdCap&) = delete;
};

// Writes `values` with "(kP,nDESCRIPTOR)" in one record, with
// "(kP,3DESCRIPTOR)" in records of three (short runs, odd lengths), in
// records of 37 (long enough for the vector loops, with a tail) and field by
// field, at every SIMD level, and compares every field with the reference.
template <class Reference>
void expectFields(const std::string& descriptor, int scale, int width, const std::vector<double>& values,
                  Reference reference) {
  std::vector<OutItem> items;
  for (double v : values) items.push_back(OutItem::of(v));
  const auto w = static_cast<std::size_t>(width);
  for (const char* level : {static_cast<const char*>(nullptr), "sse2"}) {
    for (const std::size_t perRecord : {values.size(), std::size_t{3}, std::size_t{37}}) {
      const SimdCap cap(level);
      const std::string literal =
          std::string("(") + std::to_string(scale) + "P," + std::to_string(perRecord) + descriptor + ")";
      SCOPED_TRACE(level == nullptr ? "widest SIMD level" : level);
      std::string out;
      Format(literal).apply(out, items);
      const std::size_t records = (values.size() + perRecord - 1) / perRecord;
      ASSERT_EQ(out.size(), values.size() * w + records) << literal;
      // Built in place over room that holds other text, the same records:
      // no column is left unwritten.
      RecordText text;
      const std::string junk(out.size(), '#');
      Format("(A)").apply(text, std::vector<OutItem>{OutItem::of(std::string_view(junk))});
      text.clear();
      Format(literal).apply(text, items);
      EXPECT_TRUE(text.view() == out) << literal << ", in place";
      // Given as reals, without a scale factor: the same records.
      if (scale == 0) {
        const std::string plain = "(" + std::to_string(perRecord) + descriptor + ")";
        text.clear();
        Format(plain).apply(text, values);
        EXPECT_TRUE(text.view() == out) << plain << ", as reals";
      }
      int failures = 0;
      for (std::size_t k = 0; k < values.size() && failures < 10; ++k) {
        const std::string expected = reference(values[k]);
        const std::string got = out.substr(k * w + k / perRecord, w);  // each record ends in a newline
        if (got != expected) {
          ++failures;
          ADD_FAILURE() << literal << " of " << chars(values[k], std::chars_format::general, 17) << ": got [" << got
                        << "], expected [" << expected << "]";
        }
      }
    }
  }
  // A single item goes the same way as a run of them.
  const double single = values[values.size() / 2];
  EXPECT_EQ(Format(std::string("(") + std::to_string(scale) + "P," + descriptor + ")").render(single), reference(single) + "\n");
}

TEST(FormatRounding, FixedMatchesExactRounding) {
  struct Descriptor {
    int width, decimals;
    double lo, hi;  // where the random magnitudes lie
  };
  const std::vector<Descriptor> table = {
      {6, 2, -4, 3},   {5, 2, -3, 2},  {4, 2, -3, 1},   {8, 2, -3, 6},  {3, 0, -2, 3},  {10, 4, -6, 6},
      {8, 3, -5, 5},   {12, 6, -8, 6}, {20, 10, -12, 10}, {30, 15, -17, 15}, {26, 18, -20, 8},
      {40, 0, 10, 40}, {12, 1, -3, 12}, {13, 7, -9, 5}, {10, 6, -8, 3},
  };
  for (const Descriptor& d : table) {
    std::vector<double> values = edges(d.decimals, std::pow(10.0, d.width - d.decimals - 1));
    const std::vector<double> more = randoms(static_cast<std::uint64_t>(d.width * 100 + d.decimals),
                                             kRandomPerDescriptor, d.lo, d.hi);
    values.insert(values.end(), more.begin(), more.end());
    const std::string descriptor = std::string("F") + std::to_string(d.width) + "." + std::to_string(d.decimals);
    expectFields(descriptor, 0, d.width, values,
                 [&](double x) { return referenceFixed(x, d.width, d.decimals); });
  }
}

TEST(FormatRounding, ExponentMatchesExactRounding) {
  struct Descriptor {
    int width, decimals, scale;
  };
  const std::vector<Descriptor> table = {
      {18, 10, 0}, {14, 7, 0}, {16, 8, 0}, {12, 4, 0}, {9, 4, 0}, {10, 4, 0}, {13, 5, 0}, {8, 1, 0},
      {24, 15, 0}, {26, 17, 0}, {14, 5, 1}, {12, 4, 1}, {12, 4, 2}, {12, 4, -2}, {20, 10, 3}, {7, 0, 1},
  };
  for (const Descriptor& d : table) {
    const int significant = d.scale <= 0 ? d.decimals + d.scale : d.decimals + 1;
    std::vector<double> values = edges(significant - 1, std::pow(10.0, significant));
    const std::vector<double> more = randoms(static_cast<std::uint64_t>(d.width * 100 + d.decimals + 7 * d.scale),
                                             kRandomPerDescriptor, -40, 40);
    values.insert(values.end(), more.begin(), more.end());
    const std::string descriptor = std::string("E") + std::to_string(d.width) + "." + std::to_string(d.decimals);
    expectFields(descriptor, d.scale, d.width, values,
                 [&](double x) { return referenceExponent(x, d.width, d.decimals, d.scale); });
  }
}

}  // namespace
}  // namespace corvane
