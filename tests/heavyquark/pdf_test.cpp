/*
 * Checks the reading of lhagrid1 grids and their interpolation against a synthetic grid whose
 * values follow a closed formula. The tests on good input share one PartonDensities object and
 * compare evaluate() or slice() with the formula, with stored knot values or with each other. Bad
 * input is fed as text in memory, or as a path that does not exist, and has to end in a RunFailure
 * with the right message. The cubic weights are also tested alone, on uneven knots.
 */
#include "heavyquark/pdf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "capture.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// tests/fixtures/heavyquark/synthetic_lhagrid1.dat: x knots 1e-5 .. 1, two Q
// blocks (Q² 1.25 .. 100 and 100 .. 1e7), flavours -3 -2 -1 1 2 3 21, every
// value c·P(ln x)·Q(ln Q²) + d·ln x·ln Q² as below.
const std::string kFixture = std::string(CORVANE_FIXTURES) + "/heavyquark/synthetic_lhagrid1.dat";

// Repeats the formula behind the fixture, so these constants have to match the data file. The two
// bracketed factors are quadratic in ln x and ln Q² and the d term is linear in each, which the
// bicubic can reproduce. At x = 1 and Q² = 1 both logarithms vanish and the result is c; a pid
// outside the list gives 0.
double flavour(int pid, double x, double q2) {
  const double lx = std::log(x), lq = std::log(q2);
  double c = 0, d = 0;
  switch (pid) {
    case -3: c = 0.1; d = 0.001; break;
    case -2: c = 0.2; d = 0.002; break;
    case -1: c = 0.3; d = 0.003; break;
    case 1: c = 0.7; d = -0.004; break;
    case 2: c = 1.1; d = 0.005; break;
    case 3: c = 0.1; d = 0.001; break;
    case 21: c = 2.0; d = 0.01; break;
  }
  return c * (1 + 0.02 * lx + 0.01 * lx * lx) * (1 + 0.1 * lq + 0.01 * lq * lq) + d * lx * lq;
}

// Takes Q², whereas evaluate() takes Q. At x = 1, Q² = 1 the entries are 0.9, 0.4, 0.2, 0.3, 0.1,
// 0, 0, 2.
Densities expected(double x, double q2) {
  return {flavour(2, x, q2) - flavour(-2, x, q2), flavour(1, x, q2) - flavour(-1, x, q2),
          flavour(-2, x, q2), flavour(-1, x, q2), flavour(3, x, q2), 0.0, 0.0, flavour(21, x, q2)};
}

// The local static reads the file at the first call; later calls return the same const object.
const PartonDensities& fixture() {
  static const PartonDensities pdf(readLhagrid1(kFixture));
  return pdf;
}

TEST(Lhagrid1, ReadsBlocksKnotsAndRange) {
  const PdfGrid& grid = fixture().grid();
  ASSERT_EQ(grid.subgrids.size(), 2u);
  EXPECT_EQ(grid.subgrids[0].logX.size(), 23u);
  EXPECT_EQ(grid.subgrids[0].logQ2.size(), 6u);
  EXPECT_EQ(grid.subgrids[1].logQ2.size(), 8u);
  // The tolerances follow the size of the limits: 1e-15 on 1e-5 and 1e-3 on 1e7 are both 1e-10
  // relative.
  EXPECT_NEAR(grid.xMin, 1e-5, 1e-15);
  EXPECT_DOUBLE_EQ(grid.xMax, 1.0);
  EXPECT_NEAR(grid.q2Min, 1.25, 1e-10);
  EXPECT_NEAR(grid.q2Max, 1e7, 1e-3);
}

// Log-bicubic interpolation reproduces a biquadratic in (ln x, ln Q²) in every
// cell whose four knots have central slopes, in both Q blocks, and returns
// the eight densities in their order (valences as quark minus antiquark,
// absent charm and bottom as 0).
TEST(Lhagrid1, InterpolationIsExactForBiquadraticsInsideTheGrid) {
  // Interior cells: x within knots 2..22 of 23, Q² within 3 .. 41.6 (first
  // block) and 518 .. 1.9e6 (second block).
  const double points[][2] = {{3e-5, 5.0},  {1e-3, 7.5},  {0.02, 30.0}, {0.2, 12.0},
                              {0.45, 20.0}, {4e-4, 2e4},  {0.05, 9e5},  {1.3e-3, 600.0}};
  for (const auto& p : points) {
    const Densities got = fixture().evaluate(p[0], std::sqrt(p[1]));
    const Densities want = expected(p[0], p[1]);
    for (int f = 0; f < 8; ++f)
      EXPECT_NEAR(got[f], want[f], 1e-11 * (1 + std::abs(want[f]))) << p[0] << " " << p[1] << " " << f;
  }
}

TEST(Lhagrid1, KnotValuesAreReturnedExactlyUpToRounding) {
  const PdfSubgrid& block = fixture().grid().subgrids[0];
  // First, inner and last knot on each axis. The end knots bound edge cells, where the biquadratic
  // is not promised but the knot value is. The last Q² knot, 100, also starts the second block, so
  // both blocks must agree there.
  for (std::size_t ix : {0u, 5u, 22u}) {
    for (std::size_t iq : {0u, 3u, 5u}) {
      const double x = std::exp(block.logX[ix]);
      // Half of ln Q² is ln Q, the scale evaluate() expects.
      const double q = std::exp(block.logQ2[iq] / 2);
      const Densities got = fixture().evaluate(x, q);
      for (int f = 0; f < 8; ++f) EXPECT_NEAR(got[f], block.at(ix, iq)[f], 1e-12 * (1 + std::abs(got[f])));
    }
  }
}

TEST(Lhagrid1, SliceAtOneScaleEqualsDirectEvaluation) {
  const PdfSlice slice = fixture().slice(std::sqrt(50.0));
  // EXPECT_EQ demands identical doubles, so slice() and evaluate() may not differ even by
  // rounding.
  for (double x : {2e-5, 0.003, 0.6}) EXPECT_EQ(slice.at(x), fixture().evaluate(x, std::sqrt(50.0)));
}

TEST(Lhagrid1, OutOfRangeWarnsAndTakesTheEdgeValue) {
  auto& out = test::captureHeavyQuarkOutput();
  const Densities lowX = fixture().evaluate(1e-6, 3.0);
  // This call at the edge must stay silent, because the next check expects a single warning in
  // total.
  EXPECT_EQ(lowX, fixture().evaluate(1e-5, 3.0));
  EXPECT_EQ(out.str(), "  WARNING:   X  VALUE IS OUT OF RANGE   x= .10000E-05\n");

  out.str("");
  const Densities lowQ = fixture().evaluate(0.01, 1.0);
  EXPECT_EQ(lowQ, fixture().evaluate(0.01, std::sqrt(fixture().grid().q2Min)));
  EXPECT_EQ(out.str(), "  WARNING:  Q^2 VALUE IS OUT OF RANGE   q2= .10000E+01\n");

  out.str("");
  // Q = 1e4 means Q² = 1e8, above the limit of 1e7, so one call gives both warnings, x first.
  fixture().evaluate(2.0, 1e4);
  EXPECT_EQ(out.str(),
            "  WARNING:   X  VALUE IS OUT OF RANGE   x= .20000E+01\n"
            "  WARNING:  Q^2 VALUE IS OUT OF RANGE   q2= .10000E+09\n");

  out.str("");
  fixture().evaluate(0.5, 10.0);
  EXPECT_EQ(out.str(), "");
}

// Returns the failure text, or an empty string when the text parses.
std::string failureOf(const std::string& text) {
  std::istringstream in(text);
  try {
    parseLhagrid1(in, "bad.dat");
  } catch (const RunFailure& failure) {
    return failure.output();
  }
  return "";
}

TEST(Lhagrid1, MalformedFilesEndTheRunNamingFileAndLine) {
  const std::string header = "PdfType: central\nFormat: lhagrid1\n---\n";
  // Three x knots, two Q knots and the flavours 21 and 2 call for 3 × 2 = 6 value lines of two
  // numbers.
  const std::string knots = "0.1 0.5 1\n1 2\n21 2\n";
  const std::string values = "1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n";
  struct Row {
    std::string text, message;
  };
  const Row rows[] = {
      {header + knots + values + "---\n", ""},
      {"Format: lhagrid2\n---\n" + knots + values + "---\n", "line 1: format is not lhagrid1"},
      {"PdfType: central\n", "header not closed by ---"},
      {header + knots + "1 1\n1 1\n---\n", "line 9: too few value lines"},
      {header + knots + "1 1\n1 1\n1 1\n1\n1 1\n1 1\n---\n", "line 10: wrong number of flavour values"},
      {header + knots + values, "block not closed by ---"},
      {header + "0.5 0.1 1\n1 2\n21\n", "line 4: knots not ascending"},
      {header + "0.1 0.5 1\n1 x\n21\n", "line 5: not a number list"},
      {header + "0.1 0.5 2\n1 2\n21\n", "line 4: x knot above 1"},
      {header, "no grid block"},
  };
  for (const Row& row : rows) {
    const std::string output = failureOf(row.text);
    if (row.message.empty()) {
      EXPECT_EQ(output, "");
    } else {
      EXPECT_NE(output.find(" Can not read parton-density grid file:\n bad.dat\n"), std::string::npos) << output;
      EXPECT_NE(output.find(row.message), std::string::npos) << row.message << " / " << output;
    }
  }
}

TEST(Lhagrid1, MissingFileEndsTheRunNamingIt) {
  try {
    readLhagrid1("/nonexistent/grid_0000.dat");
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.output(), " Can not open parton-density grid file:\n /nonexistent/grid_0000.dat\n");
  }
}

TEST(CubicWeights, LinearFunctionsAreExactOnUnevenKnotsIncludingEdgeCells) {
  const std::vector<double> u = {0.0, 0.3, 1.0, 1.2, 2.5};
  // The points cover both end knots, the first and last cells (0.1 and 2.0) and the two inner
  // cells.
  for (double at : {0.0, 0.1, 0.65, 1.1, 2.0, 2.5}) {
    const CubicWeights w = cubicWeights(u, at);
    double value = 0, sum = 0;
    for (int k = 0; k < 4; ++k) {
      // The knot entries index into u. At 0.65 the weighted sum must give 3 - 1.3 = 1.7.
      value += w.weight[k] * (3.0 - 2.0 * u[w.knot[k]]);
      sum += w.weight[k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_NEAR(value, 3.0 - 2.0 * at, 1e-13) << at;
  }
}

}  // namespace
}  // namespace corvane
