// The covariance rows' product kernel against the plain sum over the sources,
// bit for bit, at every vector width the CPU offers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "results/product_kernel.hpp"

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

}  // namespace
}  // namespace corvane::testing
