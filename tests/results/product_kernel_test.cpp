// The covariance rows' product kernel against the plain sum over the sources,
// bit for bit, at every vector width the CPU offers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "results/product_kernel.hpp"
#include "run/format.hpp"

namespace corvane::testing {
namespace {

// out(r, b) of the kernel's layout: sum over s from 0 of u(s, r) * v(s, b),
// one rounded multiply then one rounded add per term.
double plainSum(const std::vector<double>& u, const std::vector<double>& v, int sources, int r, int b) {
  const int rowPanel = r / kProductRowTile, columnPanel = b / kProductColumnTile;
  double sum = 0.0;
  for (int s = 0; s < sources; ++s) {
    const volatile double term =
        u[std::size_t((rowPanel * sources + s) * kProductRowTile + r % kProductRowTile)] *
        v[std::size_t((columnPanel * sources + s) * kProductColumnTile + b % kProductColumnTile)];
    sum += term;
  }
  return sum;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ProductKernel, EveryWidthGivesThePlainSumAndWritesOnlyItsColumns) {
  struct Shape {
    int rowTiles, sources, columnPanels, firstPanel;  // firstPanel: columns of v skipped
  };
  const Shape shapes[] = {{1, 1, 1, 0}, {3, 7, 2, 0}, {2, 150, 3, 1}, {5, 33, 4, 2}, {2, 0, 2, 0}};
  std::vector<simd::Level> levels{simd::Level::kSse2};
  if (__builtin_cpu_supports("avx2")) levels.push_back(simd::Level::kAvx2);
  if (__builtin_cpu_supports("avx512f")) levels.push_back(simd::Level::kAvx512);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  for (const Shape& shape : shapes) {
    const int panels = shape.firstPanel + shape.columnPanels;
    std::vector<double> u(std::size_t(shape.rowTiles * kProductRowTile * shape.sources));
    std::vector<double> v(std::size_t(panels * kProductColumnTile * shape.sources));
    for (double& x : u) x = uniform(rng);
    for (double& x : v) x = uniform(rng);
    const int columns = shape.columnPanels * kProductColumnTile;
    const int stride = columns + 3;  // the columns past the product stay as they were
    for (const simd::Level level : levels) {
      std::vector<double> out(std::size_t(shape.rowTiles * kProductRowTile * stride), -7.0);
      productRows(u.data(), shape.rowTiles,
                  v.data() + std::size_t(shape.firstPanel * kProductColumnTile * shape.sources), shape.sources,
                  shape.columnPanels, out.data(), stride, level);
      int wrong = 0;
      for (int r = 0; r < shape.rowTiles * kProductRowTile; ++r) {
        for (int b = 0; b < stride; ++b) {
          const double want =
              b < columns ? plainSum(u, v, shape.sources, r, shape.firstPanel * kProductColumnTile + b) : -7.0;
          if (!sameBits(out[std::size_t(r * stride + b)], want) && wrong++ < 3) {
            ADD_FAILURE() << "level " << int(level) << ", " << shape.rowTiles << " tiles, " << shape.sources
                          << " sources: row " << r << " column " << b;
          }
        }
      }
    }
  }
}

std::vector<simd::Level> levels() {
  std::vector<simd::Level> all{simd::Level::kSse2};
  if (__builtin_cpu_supports("avx2")) all.push_back(simd::Level::kAvx2);
  if (__builtin_cpu_supports("avx512f")) all.push_back(simd::Level::kAvx512);
  return all;
}

std::string sixTwos(double x) {
  static const Format kField("(F6.2)");
  return kField.render(x);
}

// A value settled with a bound has the text of the values at both ends of
// its interval (the text is monotone in the value, so of all between), and
// the values whose interval holds a rounding boundary, 0 or the width's
// limit are not settled.
TEST(SixTwosScreen, SettledValuesKeepTheirTextAcrossTheBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value, bound;
    bool settled;
  } cases[] = {
      {0.123, 1e-6, true},        {-0.123, 1e-6, true},         {0.125, 1e-12, false},
      {0.125 + 2e-9, 1e-9, true}, {0.125 - 2e-9, 1e-9, true},   {0.125 + 2e-9, 3e-9, false},
      {0.005, 1e-15, false},      {0.0050001, 1e-8, true},      {0.0049999, 1e-8, true},
      {1e-7, 1e-6, false},        {-1e-7, 1e-8, true},          {0.0, 1e-9, false},
      {-0.0, 1e-9, false},        {1e-300, 1e-301, false},      {0.999, 1e-6, true},
      {0.995, 1e-9, false},       {-0.99500001, 1e-9, true},    {999.994, 1e-6, true},
      {999.995, 1e-9, false},     {-99.995, 1e-9, false},       {-99.996, 1e-6, true},
      {1e7, 1e-6, false},         {nan, 1e-6, false},           {inf, 1e-6, false},
      {-inf, 1e-6, false},        {0.3, nan, false},            {0.3, inf, false},
      {0.3, 0.004, true},         {0.3, 0.006, false},          {0.015625, 1e-12, true},   {1e-12, 1e-13, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sixTwosTextSettled(c.value, c.bound), c.settled) << c.value << " within " << c.bound;
  }
  // Values on and beside boundaries, the texts of the interval's ends.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> hundredths(-10000, 99999);
  std::uniform_real_distribution<double> exponent(-16.0, -2.5);
  for (int k = 0; k < 20000; ++k) {
    const double boundary = (hundredths(rng) + 0.5) / 100;
    const double bound = std::pow(10.0, exponent(rng));
    const double value = boundary + bound * (k % 2 == 0 ? 1 : -1) * (1 + (k % 7) * 0.5) / 2;
    if (!sixTwosTextSettled(value, bound)) continue;
    const std::string text = sixTwos(value);
    EXPECT_EQ(sixTwos(value - bound), text) << value << " within " << bound;
    EXPECT_EQ(sixTwos(value + bound), text) << value << " within " << bound;
  }
}

// Every width makes the decisions of sixTwosTextSettled and copies the values.
TEST(SixTwosScreen, EveryWidthSettlesTheSameFields) {
  std::vector<float> approximate{0.125f, -0.0f, 0.0f, 0.3f, -0.555f, 1e30f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 0.00499999f, -0.995f, 999.99f, 0.0051f};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> uniform(-1.2f, 1.2f);
  while (approximate.size() < 203) approximate.push_back(uniform(rng));
  std::vector<float> bounds(approximate.size());
  for (std::size_t k = 0; k < bounds.size(); ++k) bounds[k] = static_cast<float>(std::pow(10.0, -1.0 - double(k % 9)));
  const double factor = 0.7;
  std::vector<int> want;
  for (std::size_t k = 0; k < approximate.size(); ++k) {
    if (!sixTwosTextSettled(approximate[k], factor * bounds[k])) want.push_back(static_cast<int>(k));
  }
  ASSERT_FALSE(want.empty());
  for (const simd::Level level : levels()) {
    for (const int count : {static_cast<int>(approximate.size()), 7, 0}) {
      std::vector<double> values(approximate.size(), -5.0);
      std::vector<int> unsettled(approximate.size(), -1);
      const int found = settleSixTwos(approximate.data(), factor, bounds.data(), count, values.data(),
                                      unsettled.data(), level);
      std::vector<int> expected;
      for (const int k : want) {
        if (k < count) expected.push_back(k);
      }
      EXPECT_EQ(std::vector<int>(unsettled.begin(), unsettled.begin() + found), expected)
          << "level " << int(level) << ", " << count << " values";
      for (int k = 0; k < count; ++k) {
        const double copied = approximate[std::size_t(k)];
        EXPECT_TRUE(sameBits(values[std::size_t(k)], copied) || std::isnan(copied)) << k;
      }
    }
  }
}

// The float product is within its stated bound of the exact sum at every
// width, for sources on both sides of a run's length and terms that cancel.
TEST(ApproximateProduct, EveryWidthStaysWithinItsBound) {
  struct Shape {
    int rowTiles, sources, columnPanels;
  };
  const Shape shapes[] = {{1, 1, 1},   {2, 15, 2},   {1, kApproximateRun - 1, 1}, {1, kApproximateRun, 1},
                          {3, kApproximateRun + 1, 2}, {2, 150, 3}};
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  for (const Shape& shape : shapes) {
    const int rows = shape.rowTiles * kProductRowTile, columns = shape.columnPanels * kProductColumnTile;
    std::vector<float> u(std::size_t(rows * shape.sources)), v(std::size_t(columns * shape.sources));
    for (float& x : u) x = uniform(rng);
    for (float& x : v) x = uniform(rng);
    // Column 0 of v cancels row 0 of u term against term in pairs of sources.
    for (int s = 0; s + 1 < shape.sources; s += 2) {
      v[std::size_t(s * kProductColumnTile)] = 1000.0f * u[std::size_t(s * kProductRowTile)];
      v[std::size_t((s + 1) * kProductColumnTile)] = -1000.0f * u[std::size_t(s * kProductRowTile)] *
                                                     (u[std::size_t(s * kProductRowTile)] /
                                                      u[std::size_t((s + 1) * kProductRowTile)]);
    }
    const int m = approximateRoundings(shape.sources);
    const double gamma = m * 0x1p-24 / (1 - m * 0x1p-24);
    for (const simd::Level level : levels()) {
      std::vector<float> out(std::size_t(rows * columns));
      approximateRows(u.data(), shape.rowTiles, v.data(), shape.sources, shape.columnPanels, out.data(), columns,
                      level);
      for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < columns; ++b) {
          long double exact = 0, magnitude = 0;
          for (int s = 0; s < shape.sources; ++s) {
            const long double term =
                static_cast<long double>(u[std::size_t(((r / kProductRowTile) * shape.sources + s) * kProductRowTile +
                                                      r % kProductRowTile)]) *
                v[std::size_t(((b / kProductColumnTile) * shape.sources + s) * kProductColumnTile +
                              b % kProductColumnTile)];
            exact += term;
            magnitude += std::fabs(term);
          }
          const long double error = std::fabs(out[std::size_t(r * columns + b)] - exact);
          EXPECT_LE(error, gamma * magnitude) << "level " << int(level) << ", " << shape.sources
                                              << " sources: row " << r << " column " << b;
        }
      }
    }
  }
}

// The Schur complement's subtractions against the plain loop, bit for bit:
// row counts with tails of 4 and 1, column ranges with a partial tile,
// parameters across the kernel's blocks, a stride of C above its order, and
// zero couplings that must be skipped (a subtracted zero would turn -0 into
// +0, an infinite W times 0 into NaN).
TEST(SchurKernel, EveryWidthGivesThePlainLoop) {
  struct Shape {
    int n, parameters, first, last, cStride;
  };
  const Shape shapes[] = {{13, 200, 1, 13, 13}, {150, 97, 5, 11, 160}, {3, 5, 1, 3, 3}, {16, 1, 2, 9, 16}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (const Shape& shape : shapes) {
    std::vector<double> w(std::size_t(shape.n) * std::size_t(shape.parameters));
    std::vector<double> c(std::size_t(shape.cStride) * std::size_t(shape.parameters));
    for (double& x : w) x = value(random);
    for (double& x : c) x = random() % 3 == 0 ? (random() % 2 ? 0.0 : -0.0) : value(random);
    // Column `first` couples to no parameter: it keeps its -0 and its NaN-free value.
    for (int p = 1; p <= shape.parameters; ++p) {
      c[std::size_t(p - 1) * std::size_t(shape.cStride) + std::size_t(shape.first - 1)] = 0.0;
      w[std::size_t(p - 1) * std::size_t(shape.n)] = p % 2 ? std::numeric_limits<double>::infinity() : -1.0;
    }
    std::vector<double> start(std::size_t(shape.n) * std::size_t(shape.n));
    for (double& x : start) x = random() % 4 == 0 ? -0.0 : value(random);
    std::vector<double> expected = start;
    for (int j = shape.first; j <= shape.last; ++j) {
      for (int i = 1; i <= shape.n; ++i) {
        double sum = expected[std::size_t(j - 1) * std::size_t(shape.n) + std::size_t(i - 1)];
        for (int p = 1; p <= shape.parameters; ++p) {
          const double cj = c[std::size_t(p - 1) * std::size_t(shape.cStride) + std::size_t(j - 1)];
          if (cj == 0.0) continue;
          const volatile double term = w[std::size_t(p - 1) * std::size_t(shape.n) + std::size_t(i - 1)] * cj;
          sum -= term;
        }
        expected[std::size_t(j - 1) * std::size_t(shape.n) + std::size_t(i - 1)] = sum;
      }
    }
    const SchurTerms terms{w.data(), c.data(), std::size_t(shape.cStride), shape.n, shape.parameters};
    for (const simd::Level level : levels()) {
      std::vector<double> s = start;
      subtractCouplings(terms, s.data(), shape.first, shape.last, level);
      for (std::size_t k = 0; k < s.size(); ++k) {
        EXPECT_EQ(0, std::memcmp(&s[k], &expected[k], sizeof(double)))
            << "level " << int(level) << ", order " << shape.n << ": element " << k << " is " << s[k] << ", not "
            << expected[k];
      }
    }
  }
}

}  // namespace
}  // namespace corvane::testing
