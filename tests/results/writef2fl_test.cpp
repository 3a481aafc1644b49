// The structure-function table: exact standard output and file of a small
// extraction, the variant with xF3, record continuation beyond 50 sources and
// a chi2 too large for its field.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/scratch_directory.hpp"
#include "results/writef2fl.hpp"

namespace corvane {
namespace {

class F2flTable : public test_support::InScratchDirectory {
 protected:
  static std::string fileText() {
    std::ifstream in("output/f2fl.dat");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Table<double, 2> v{{kMaxSources, kMaxSources}};
};

// Two grid points, three sources. Point 1: two measurements, FL fitted;
// point 2: one measurement, FL frozen (0 with unit errors). The F2 column
// shows the uncorrelated error EUNC, the FL column the statistical ESTAT.
// Pulls: (1.05 - 1.01)/0.05, (0.95 - 0.94)/0.04, (0.90 - 0.88)/0.02, so
// chi2 = 0.64 + 0.0625 + 1 = 1.7025, plus 0.25 + 1 from the shifts; ndf = 3
// measurements - 2 F2 - 1 fitted FL = 0.
void fillTwoPoints(Store& store, View<double, 2> v) {
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  Cf2out& res = store.cf2out;
  i.IAVMETH = 1;
  i.NF2 = 2;
  i.NPAR = 4;
  i.NDATASET = 2;
  i.NSYSTOT = 3;
  f.Q2F2(1) = 10;
  f.XF2(1) = 0.0002f;
  f.YMAXF2(1) = 0.8f;
  f.Q2F2(2) = 20;
  f.XF2(2) = 0.0004f;
  f.YMAXF2(2) = 0.3f;
  const struct {
    int p, d;
    float m, flc, sigma;
    int source;
    float gamma;
  } kMeasurements[] = {{1, 1, 1.0f, 0.2f, 0.05f, 1, 0.02f},
                       {1, 2, 0.95f, 0.6f, 0.04f, 2, 0.01f},
                       {2, 1, 0.88f, 0.3f, 0.02f, 3, 0.0f}};
  for (const auto& m : kMeasurements) {
    f.F2EXP(m.p, m.d) = m.m;
    f.FLCOEXP(m.p, m.d) = m.flc;
    f.TOTUCEXP(m.p, m.d) = m.sigma;
    f.SYSEXP(m.source, m.p, m.d) = m.gamma;
  }
  const float ave[] = {1.1f, 0.9f, 0.25f, 0.0f}, eunc[] = {0.03f, 0.02f, 0.08f, 1.0f};
  const float estat[] = {0.02f, 0.015f, 0.05f, 1.0f}, etot[] = {0.045f, 0.03f, 0.12f, 1.0f};
  for (int p = 1; p <= 4; ++p) {
    res.AVE(p) = ave[p - 1];
    res.EUNC(p) = eunc[p - 1];
    res.ESTAT(p) = estat[p - 1];
    res.ETOT(p) = etot[p - 1];
  }
  res.SHIFT(1) = 0.5f;
  res.SHIFT(2) = -1.0f;
  // Correlations -0.237 (source 1 with 2) and 0.999 (1 with 3). For V(3,3)
  // the product 100·V(3,3) rounds down: divided by V(3,3) it would give 99.
  const double matrix[3][3] = {{1, -0.474, 0.999 * std::sqrt(0.8627)}, {-0.474, 4, 0},
                               {0.999 * std::sqrt(0.8627), 0, 0.8627}};
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) v(a, b) = matrix[a - 1][b - 1];
  }
}

const char* const kCorrelationBlock =
    "  \n"
    " Correlation of systematics\n"
    "       1   2   3\n"
    "   1 100 -23  99\n"
    "   2 -23 100   0\n"
    "   3  99   0 100\n"
    "  \n  \n  \n  \n";

const char* const kRows =
    "     10.00  0.000200  0.800000     1.100     0.030     0.045     0.250     0.050     0.120\n"
    "     20.00  0.000400  0.300000     0.900     0.020     0.030     0.000     1.000     1.000\n";

const std::string kDashes = std::string(94, '-') + "\n";

TEST_F(F2flTable, PrintsCorrelationsChi2AndOneRowPerPointAndWritesTheRows) {
  auto store = std::make_unique<Store>();
  fillTwoPoints(*store, v);
  std::ostringstream text;
  Printer out(text);
  writef2fl(*store, out, v);

  const std::string expected = std::string(kCorrelationBlock) +
                               "chi2/dof (no systematics)   =  1.70/     0\n"
                               "chi2/dof (with systematics) =  2.95/     0\n"
                               "  \n  \n"
                               "       q2         x         y        F2    F2 stat    F2 tot       FL    FL stat    FL tot\n" +
                               kDashes + kRows + kDashes + "  \n  \n";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(fileText(), kRows);
}

// F2 and xF3 (IAVMETH = 10): the same two points with the FL values as xF3
// and the FL coefficients as xF3 coefficients; data set 1 is e+p, 2 e-p. The
// e-p measurement is predicted as 1.1 + 0.6·0.25 = 1.25: pull (1.25 - 0.94)/0.04,
// chi2 = 0.64 + 60.0625 + 1 = 61.7025. The printout names the charges.
TEST_F(F2flTable, WithXf3TheRowsCarryItsColumnsAndThePrintoutTheCharges) {
  auto store = std::make_unique<Store>();
  fillTwoPoints(*store, v);
  store->cf2i.IAVMETH = 10;
  store->cf2i.IREASET(1) = 615;
  store->cf2i.IREASET(2) = 515;
  for (int p = 1; p <= 2; ++p) {
    for (int d = 1; d <= 2; ++d) store->cf2.F3COEXP(p, d) = store->cf2.FLCOEXP(p, d);
  }
  std::ostringstream text;
  Printer out(text);
  writef2fl(*store, out, v);

  const std::string expected =
      std::string(kCorrelationBlock) +
      "chi2/dof (no systematics)   = 61.70/     0\n"
      "chi2/dof (with systematics) = 62.95/     0\n"
      "  \n  \n"
      "       q2         x         y        F2    F2 stat    F2 tot      xF3   xF3 stat   xF3 tot charges\n" +
      kDashes +
      "     10.00  0.000200  0.800000     1.100     0.030     0.045     0.250     0.050     0.120    e-e+\n"
      "     20.00  0.000400  0.300000     0.900     0.020     0.030     0.000     1.000     1.000      e+\n" +
      kDashes + "  \n  \n";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(fileText(), kRows);
}

TEST_F(F2flTable, RowsOfMoreThanFiftySourcesContinueWithoutRowNumber) {
  auto store = std::make_unique<Store>();
  fillTwoPoints(*store, v);
  store->cf2i.NSYSTOT = 52;
  for (int j = 1; j <= 52; ++j) {
    for (int k = 1; k <= 52; ++k) v(j, k) = j == k ? 2.0 : 0.0;
  }
  std::ostringstream text;
  Printer out(text);
  writef2fl(*store, out, v);

  std::istringstream lines(text.str());
  std::string line[6];
  for (auto& l : line) std::getline(lines, l);
  EXPECT_EQ(line[2].size(), 4u + 50 * 4) << "header: four blanks and sources 1..50";
  EXPECT_EQ(line[3], "  51  52");
  EXPECT_EQ(line[4].substr(0, 12), "   1 100   0");
  EXPECT_EQ(line[5], "   0   0") << "sources 51 and 52 of row 1";
}

// A chi2 of 1000 or more does not fit F6.2: its line is printed with wider
// fields instead of asterisks (lines that fit stay as they are, above).
TEST_F(F2flTable, Chi2OfAThousandOrMoreIsShownWhole) {
  auto store = std::make_unique<Store>();
  fillTwoPoints(*store, v);
  store->cf2.TOTUCEXP(2, 1) = 0.0005f;  // pull 40: chi2 above 1600
  std::ostringstream text;
  Printer out(text);
  writef2fl(*store, out, v);
  EXPECT_NE(text.str().find("chi2/dof (no systematics)   =     1600.70/         0\n"
                            "chi2/dof (with systematics) =     1601.95/         0\n"),
            std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace corvane
