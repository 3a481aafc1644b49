// Correlations as experiments publish them, in the input stage: the checks
// on partially correlated sources and on statistical correlation files, the
// covariance the added sources reconstruct, and asymmetric errors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch_directory.hpp"
#include "input/readf2.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Three Q2 rows with four x nodes each. Q2/x stays constant down a column (10000, 5000, 2000,
// 1000), so the x nodes double from one Q2 to the next. The points of kRows sit exactly on four
// different nodes: the first two columns of the first Q2, then the second column of the other two.
constexpr const char* kGrid =
    " 3 4\n"
    " 10.0 0.001 0.002 0.005 0.010\n"
    " 20.0 0.002 0.004 0.010 0.020\n"
    " 40.0 0.004 0.008 0.020 0.040\n";

// Four rows on four nodes, one correlated column (source 1) and an uncorrelated one.
constexpr const char* kRows =
    " 10.0 0.001 1.00 0.020 0.010 0.010\n"
    " 10.0 0.002 1.10 0.030 0.010 0.012\n"
    " 20.0 0.004 0.90 0.025 0.010 0.014\n"
    " 40.0 0.008 0.80 0.020 0.010 0.016\n";

// failure stays empty unless readf2 throws RunFailure, so tests compare it with "" before they
// look at the store. output holds whatever was printed up to the end or the throw.
struct Result {
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::string output;
  std::string failure;
};

class Correlations : public test_support::InScratchDirectory {
 protected:
  // Names are relative, so data, grid and matrix files land in the current directory, where the
  // steering names them without a path. The temporary stream closes at the end of the statement,
  // so the text is on disk before readf2 opens it.
  static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

  // One data file "a.dat" with the header extras and rows given; NSYSTOT and SYST extras.
  Result read(const std::string& header, const std::string& rows = kRows, int nsystot = 3,
              const std::string& syst = "") {
    write("grid.dat", kGrid);
    // The header takes exactly one line, so data row n is line n+1 of a.dat; the line numbers
    // expected in messages depend on this. SYSTYPE=0,1 makes the first error column uncorrelated
    // and the second source 1.
    write("a.dat", "&FHEAD NF2FILE=20, NSFILE=2, SYSTYPE=0,1, REACTION=615, " + header + " &END\n" + rows);
    std::istringstream steering("&INPUT NF2FILES=1, F2FILES='a.dat', Q2XGRID='grid.dat', COMEXP=100000., NREACT=1,"
                                " RLIST=615 &END\n&SYST NSYSTOT=" + std::to_string(nsystot) + ", " + syst + " &END\n");
    Result r;
    std::ostringstream out;
    Printer printer(out);
    // Only RunFailure is turned into a result. Another exception type leaves read and fails the
    // test, instead of passing for an expected stop.
    try {
      readf2(*r.store, steering, printer);
    } catch (const RunFailure& failure) {
      r.failure = failure.output();
    }
    r.output = out.str();
    return r;
  }
};

struct BadCase {
  const char* name;
  const char* header;  // FHEAD extras
  const char* matrix;  // content of m.dat
  const char* syst;    // SYST extras
  int nsystot;
  const char* first;   // first message line
  const char* detail;  // part of the message
};

// Takes the file-writing helpers from Correlations and adds only the parameter interface;
// TestWithParam would bring in a second testing::Test base.
class BadCorrelations : public Correlations, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadCorrelations, StopWithAMessage) {
  const BadCase& c = GetParam();
  // Written for every case, even with empty content; cases whose header has no STATCORFILE do not
  // refer to it, and NoMatrixFile names a different file on purpose.
  write("m.dat", c.matrix);
  const Result r = read(c.header, kRows, c.nsystot, c.syst);
  ASSERT_NE(r.failure, "") << r.output;
  // Messages start with a blank, which the table leaves out of first. A one-line message also
  // works: find gives npos and substr then returns the whole text.
  EXPECT_EQ(r.failure.substr(0, r.failure.find('\n')), std::string(" ") + c.first);
  EXPECT_NE(r.failure.find(c.detail), std::string::npos) << r.failure;
}

constexpr const char* kMatrix = "STATCORFILE='m.dat'";
constexpr const char* kCov = "STATCORFILE='m.dat', STATCOV=T";

// SYSCOR is a flat list of pairs: 1,2,3,1 means (1,2) and (3,1), so source 1 occurs twice. In
// NotPositiveDefinite the product of the three correlations is negative, which gives a smallest
// eigenvalue of 1 - 2*0.9 = -0.8. In CovarianceDiagonalOff the first three variances are the
// squares of the errors in kRows, while 0.0005 for row 4 means an error of 0.0224 against 0.02, so
// row 4 is the one reported.
const BadCase kBadCases[] = {
    {"PairCount", "", "", "NSYSCOR=4", 3, "Can not correlate sources:", "NSYSCOR=4 is outside the allowed range 0..NSYSTOT = 3"},
    {"RhoAboveOne", "", "", "NSYSCOR=1, SYSCOR=1,2, SYSCORRHO=1.5", 3, "Can not correlate sources:", "is outside -1..1"},
    {"SameSource", "", "", "NSYSCOR=1, SYSCOR=2,2, SYSCORRHO=0.5", 3, "Can not correlate sources:", "with itself"},
    {"SourceOutOfRange", "", "", "NSYSCOR=1, SYSCOR=1,4, SYSCORRHO=0.5", 3, "Can not correlate sources:",
     "source 4 is outside 1..NSYSTOT = 3"},
    {"SourceInTwoPairs", "", "", "NSYSCOR=2, SYSCOR=1,2,3,1, SYSCORRHO=0.5,0.5", 3, "Can not correlate sources:",
     "pair 2 of SYSCOR: source 1 is already in pair 1"},
    {"RelativeDiffers", "", "", "USERELATIVE=T, RELATIVE(1)=T, NSYSCOR=1, SYSCOR=1,2, SYSCORRHO=0.5", 3,
     "Can not correlate sources:", "differ in RELATIVE"},
    {"NoMatrixFile", "STATCORFILE='none.dat'", "", "", 3, "Can not open file:", "none.dat"},
    {"RowZero", kMatrix, "0 1 0.5\n", "", 3, "error reading file:", "line 1: row and column must be whole numbers from 1 to the 4 rows"},
    {"RowBeyond", kMatrix, "* comment\n1 5 0.5\n", "", 3, "error reading file:", "line 2: row and column"},
    {"RowNotWhole", kMatrix, "1 1.5 0.5\n", "", 3, "error reading file:", "found 1.5"},
    {"ShortLine", kMatrix, "1 2\n", "", 3, "error reading file:", "line 1: found 2 numbers, 3 are needed"},
    {"NotFinite", kMatrix, "1 2 nan\n", "", 3, "error reading file:", "the element is not finite"},
    {"GivenTwice", kMatrix, "1 2 0.5\n1 2 0.5\n", "", 3, "error reading file:", "element (1,2) is given twice"},
    {"NotSymmetric", kMatrix, "1 2 0.5\n2 1 0.4\n", "", 3, "error reading file:", "element (1,2) = 0.5 differs from element (2,1) = 0.4"},
    {"DiagonalNotOne", kMatrix, "2 2 0.9\n", "", 3, "error reading file:", "the diagonal element (2,2) of a correlation matrix must be 1"},
    {"BeyondOne", kMatrix, "1 2 1.2\n", "", 3, "error reading file:", "the correlation (1,2) = 1.2 is outside -1..1"},
    {"NotPositiveDefinite", kMatrix, "1 2 0.9\n2 3 0.9\n1 3 -0.9\n", "", 3, "error reading file:",
     "not positive definite enough: its smallest eigenvalue is"},
    {"CovarianceDiagonalMissing", kCov, "1 1 0.0004\n", "", 3, "error reading file:",
     "the covariance matrix needs a positive diagonal element (2,2)"},
    {"CovarianceDiagonalOff", kCov, "1 1 0.0004\n2 2 0.0009\n3 3 0.000625\n4 4 0.0005\n", "", 3, "error reading file:",
     "differs by more than 1% from the statistical error 0.02 of row 4"},
    {"NegativeTolerance", "STATCORFILE='m.dat', STATCORTOL=-1", "", "", 3, "error reading file:", "STATCORTOL = -1 is outside 0..1"},
};

// The name field becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadCorrelations, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sources added by the reading (common parts of pairs, statistical
// correlations) go beyond the initial 150 of the source tables.
TEST_F(Correlations, AddedSourcesGoBeyondTheInitialSize) {
  // 150 declared sources plus the common part of one pair make 151. The common part carries
  // sqrt(rho) of the source's shift: for row 1, sqrt(0.5) * 0.010 = 0.00707.
  const Result pair = read("", kRows, 150, "NSYSCOR=1, SYSCOR=1,2, SYSCORRHO=0.5");
  ASSERT_EQ(pair.failure, "") << pair.output;
  EXPECT_EQ(pair.store->cf2i.NSYSTOT, 151);
  EXPECT_FLOAT_EQ(pair.store->cf2.SYSEXP(151, 1, 1), static_cast<float>(std::sqrt(0.5) * 0.01));

  // The chain 1-2, 2-3, 3-4 couples all four rows and needs three sources, so 148 + 3 again ends
  // at 151, this time through the statistical matrix.
  write("m.dat", "1 2 0.5\n2 3 0.5\n3 4 0.5\n");
  const Result matrix = read(kMatrix, kRows, 148);
  ASSERT_EQ(matrix.failure, "") << matrix.output;
  EXPECT_EQ(matrix.store->cf2i.NSYSTOT, 151);
  EXPECT_EQ(matrix.store->cn.SYSNAM(151).trimmed(), "stat3_a");
  EXPECT_NE(matrix.store->cf2.SYSEXP(151, 4, 1), 0.0f);
}

TEST_F(Correlations, RowsSharingAGridPointCanNotCarryAMatrix) {
  write("m.dat", "1 2 0.3\n");
  const Result r = read(kMatrix, " 10.0 0.001 1.00 0.02 0.01 0.01\n 10.0 0.001 1.10 0.03 0.01 0.01\n");
  EXPECT_NE(r.failure.find("rows 1 and 2 (lines 2 and 3) land on one grid point"), std::string::npos) << r.failure;
}

// The added sources and the reduced statistical errors reproduce the matrix:
// variances exactly, correlations within the tolerance, fewer sources when it is larger.
TEST_F(Correlations, SourcesReconstructTheMatrixWithinTheTolerance) {
  const double rho[4][4] = {{1, 0.6, 0.3, 0.1}, {0.6, 1, 0.5, 0.2}, {0.3, 0.5, 1, -0.3}, {0.1, 0.2, -0.3, 1}};
  std::string matrix;
  // Only the elements below the diagonal are written; the reading has to supply the mirrored half
  // and the unit diagonal.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < i; ++j) matrix += std::to_string(i + 1) + " " + std::to_string(j + 1) + " " + std::to_string(rho[i][j]) + "\n";
  }
  write("m.dat", matrix);
  // Must repeat the statistical column of kRows, since the deviations below are measured against
  // these unreduced errors.
  const float stat[4] = {0.020f, 0.030f, 0.025f, 0.020f};
  struct Expected {
    double tolerance;
    int sources;
  };
  // Three sources can describe four rows exactly, because taking the smallest eigenvalue off the
  // diagonal leaves a matrix of rank three, and that remainder can stay in the statistical errors.
  for (const auto [tolerance, sources] : {Expected{1e-6, 3}, Expected{0.2, 2}}) {
    SCOPED_TRACE("STATCORTOL " + std::to_string(tolerance));
    // std::to_string prints six decimals, so 1e-6 is the smallest tolerance that reaches the
    // header as a nonzero number.
    const Result r = read("STATCORFILE='m.dat', STATCORTOL=" + std::to_string(tolerance));
    ASSERT_EQ(r.failure, "");
    const Store& s = *r.store;
    // The 3 is the default nsystot of read; sources from 4 on are the added ones.
    const int added = s.cf2i.NSYSTOT - 3;
    EXPECT_EQ(added, sources) << r.output;
    EXPECT_EQ(s.cf2i.NSYSREA(1), 1 + added) << "the reaction lists the new sources";
    double worst = 0;
    for (int i = 1; i <= 4; ++i) {
      for (int j = 1; j <= 4; ++j) {
        // The reduced statistical error enters only the diagonal, and the sum over added sources
        // supplies the rest. Source 1 is left out because it is not part of the statistical
        // covariance. For rows 1 and 2 the target is 0.6 * 0.020 * 0.030 = 0.00036.
        double c = i == j ? double(s.cf2.STAEXP(i, 1)) * s.cf2.STAEXP(i, 1) : 0;
        for (int t = 4; t <= s.cf2i.NSYSTOT; ++t) c += double(s.cf2.SYSEXP(t, i, 1)) * s.cf2.SYSEXP(t, j, 1);
        const double deviation = c / (double(stat[i - 1]) * stat[j - 1]) - rho[i - 1][j - 1];
        // Variances must hold even when the larger tolerance drops a source, so the statistical
        // error has to absorb what that source carried.
        if (i == j) {
          EXPECT_NEAR(deviation, 0, 1e-6) << "variance of row " << i;
        }
        worst = std::max(worst, std::fabs(deviation));
      }
      // The total uncorrelated error has to be built from the reduced statistical error, or the
      // part moved into sources would count twice. 0.01 is the uncorrelated column, equal in all
      // rows of kRows.
      EXPECT_NEAR(s.cf2.TOTUCEXP(i, 1), std::sqrt(s.cf2.STAEXP(i, 1) * s.cf2.STAEXP(i, 1) + 0.01f * 0.01f), 1e-7);
      EXPECT_EQ(s.cf2.SYSEXP(1, i, 1), s.cf2.SYSORIG(1, i, 1));
    }
    // The extra 1e-6 leaves room for the rounding of errors stored as float.
    EXPECT_LE(worst, tolerance + 1e-6);
    EXPECT_NE(r.output.find("Statistical correlations of a.dat from m.dat : 4 rows, " + std::to_string(added) + " sources"),
              std::string::npos) << r.output;
  }
}

struct AsymmetricCase {
  const char* name;
  const char* header;
  const char* row;  // Q2 x value stat, uncorrelated column, then source 1
  float value, uncor, source1;
};

// The row's point is the first grid node, so the results are read at index (1,1).
class AsymmetricErrors : public Correlations, public ::testing::WithParamInterface<AsymmetricCase> {};

TEST_P(AsymmetricErrors, AreSymmetrisedWithAShiftOfTheValue) {
  const AsymmetricCase& c = GetParam();
  const Result r = read(c.header, c.row);
  ASSERT_EQ(r.failure, "");
  const Cf2& f = r.store->cf2;
  EXPECT_FLOAT_EQ(f.F2EXP(1, 1), c.value);
  EXPECT_FLOAT_EQ(f.UNCEXP(1, 1), c.uncor);
  EXPECT_FLOAT_EQ(f.SYSEXP(1, 1, 1), c.source1);
  EXPECT_FLOAT_EQ(f.STAEXP(1, 1), 0.02f);
}

// ASYMERR is indexed by error column, so 1 is the uncorrelated one and 2 is source 1; a flagged
// column takes two numbers, plus then minus. In NegativeSource the shift is (-0.04 + 0.02)/2 =
// -0.01 and the error (-0.04 - 0.02)/2 = -0.03. In Both the two shifts of 0.01 add up to 1.02.
const AsymmetricCase kAsymmetricCases[] = {
    // plus +0.03, minus -0.01: value + 0.01, error 0.02.
    {"Source", "ASYMERR(2)=T", " 10.0 0.001 1.00 0.02 0.01 0.03 -0.01\n", 1.01f, 0.01f, 0.02f},
    // A source that lowers the value when it moves up keeps the sign of its plus shift.
    {"NegativeSource", "ASYMERR(2)=T", " 10.0 0.001 1.00 0.02 0.01 -0.04 0.02\n", 0.99f, 0.01f, -0.03f},
    {"OneSided", "ASYMERR(2)=T", " 10.0 0.001 1.00 0.02 0.01 0.02 0.00\n", 1.01f, 0.01f, 0.01f},
    {"Uncorrelated", "ASYMERR(1)=T", " 10.0 0.001 1.00 0.02 0.02 -0.01 0.01\n", 1.005f, 0.015f, 0.01f},
    // Percent pairs are percent of the value as quoted: 3 % and -1 % of 2.
    {"Percent", "ASYMERR(2)=T, PERCENT(2)=T", " 10.0 0.001 2.00 0.02 0.01 3 -1\n", 2.02f, 0.01f, 0.04f},
    {"Both", "ASYMERR=T,T", " 10.0 0.001 1.00 0.02 0.03 -0.01 0.03 -0.01\n", 1.02f, 0.02f, 0.02f},
};

INSTANTIATE_TEST_SUITE_P(Cases, AsymmetricErrors, ::testing::ValuesIn(kAsymmetricCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Correlations, AsymmetricColumnsAreListedInAWarning) {
  const Result r = read("ASYMERR=T,T", " 10.0 0.001 1.00 0.02 0.03 -0.01 0.03 -0.01\n");
  EXPECT_NE(r.output.find(" Warning: asymmetric errors symmetrised in a.dat - value moved by (plus+minus)/2,"
                          " error (plus-minus)/2; columns 1 (uncorrelated), 2 (source 1)\n"),
            std::string::npos)
      << r.output;
  // One flagged column raises the need to seven numbers: Q2, x, value, stat, uncorrelated, plus
  // and minus. The row lacks the minus part.
  const Result shortRow = read("ASYMERR(2)=T", " 10.0 0.001 1.00 0.02 0.01 0.03\n");
  EXPECT_NE(shortRow.failure.find("line 2: found 6 numbers, 7 are needed"), std::string::npos) << shortRow.failure;
}

}  // namespace
}  // namespace corvane
