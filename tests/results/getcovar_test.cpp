// getcovar against the dense procedure: the full normal matrix of parameters
// and sources inverted by LAPACK, its parameter block inverted again, and the
// files written record by record from those inverses.
#include <gtest/gtest.h>



#include <cstdlib>
#include <filesystem>
#include <map>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/fitf2.hpp"
#include "engine/linear_algebra.hpp"
#include "results/flxf3proc.hpp"
#include "results/getcovar.hpp"
#include "results_fixture.hpp"
#include "run/fatal.hpp"
#include "run/format.hpp"
#include "run/store.hpp"

namespace corvane::testing {
namespace {

// Builds random normal equations, runs getcovar on them and compares its console text and files
// with a slow dense reference. fillProblem fills the store and the Copies, and denseProcedure
// derives the expected text from them before getcovar receives the same tables. The run tests go
// the other way: fitf2 runs first, and the equations are rebuilt from the store it leaves behind.
// Numbers are compared field by field with a tolerance, except across thread counts and vector
// widths, where bytes must agree.
struct CovarProblem {
  const char* name;
  unsigned seed;
  int points;
  int sources;
  bool extraction;            // IAVMETH = 1: an FL parameter per grid point
  std::vector<int> frozen;    // points whose FL the decoupling froze (dfl = 0)
  std::vector<int> singleY;   // points measured once (singular 2x2 block as assembled)
};

std::ostream& operator<<(std::ostream& os, const CovarProblem& p) { return os << p.name; }

// The copies of the normal equations that the driver hands to getcovar.
struct Copies {
  // Indices start at 1. Parameters 1 to NF2 belong to the grid points; with extraction, NF2 + p is
  // the FL parameter of point p. The F2-FL coupling dfl is indexed by grid point, not by
  // parameter. The reference never reads lasts, and fillProblem leaves it as constructed.
  Table<double, 1> diags{{kMaxParameters}};
  Table<double, 1> lasts{{kMaxParameters}};
  Table<double, 2> corrs{{kMaxSources, kMaxParameters}};
  Table<double, 2> boxs{{kMaxSources, kMaxSources}};
  Table<double, 1> dfl{{kMaxGridPoints}};
};

bool contains(const std::vector<int>& list, int value) {
  for (int v : list) {
    if (v == value) return true;
  }
  return false;
}

// Normal equations of random measurements: each grid point measured 1 to 3
// times at different y, each measurement shifted by some of the sources.
void fillProblem(const CovarProblem& problem, Store& store, Copies& c) {
  // A fixed seed repeats the same problem on each run, but the numbers depend on the order of the
  // draws: adding or moving a call to uniform changes everything generated after it.
  std::mt19937 rng(problem.seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Cf2i& i = store.cf2i;
  const int nf2 = problem.points;
  i.NF2 = nf2;
  i.NSYSTOT = problem.sources;
  i.IAVMETH = problem.extraction ? 1 : 0;
  // With 8 points and extraction there are 16 parameters, and the FL of point 3 is parameter 11.
  i.NPAR = problem.extraction ? 2 * nf2 : nf2;
  for (int pt = 1; pt <= nf2; ++pt) {
    i.IREAF2(pt) = pt % 3 == 0 ? 515 : 615;
    store.cf2.Q2F2(pt) = static_cast<float>(1.5 * pt + 0.25);
    store.cf2.XF2(pt) = static_cast<float>(0.0013 * pt);
    // Odd points get three measurements and even points two. A point listed in singleY gets one,
    // which makes its block singular: w times f²w equals the square of the coupling fw.
    const int measurements = contains(problem.singleY, pt) ? 1 : 2 + pt % 2;
    for (int m = 0; m < measurements; ++m) {
      const double sigma = 0.02 + 0.05 * uniform(rng);
      const double w = 1.0 / (sigma * sigma);
      // The step of 0.25 exceeds the random part of at most 0.1, so two measurements of a point
      // differ in f by at least 0.15. That keeps F2 and FL separable wherever there is more than
      // one measurement.
      const double f = 0.1 + 0.25 * m + 0.1 * uniform(rng);
      // Element 0 is unused so that j indexes gamma as it indexes the tables.
      std::vector<double> gamma(static_cast<std::size_t>(problem.sources) + 1, 0.0);
      for (int j = 1; j <= problem.sources; ++j) {
        if (uniform(rng) < 0.6) gamma[std::size_t(j)] = 0.1 * (uniform(rng) - 0.5);
      }
      // The sums that follow are the products of the row (1, -f, -gamma) with itself, weighted by
      // w. Hence the coupling of F2 to FL and of F2 to a source is negative, while that of FL to a
      // source is positive. A sign changed in one place alone would no longer describe a
      // least-squares problem.
      c.diags(pt) += w;
      if (problem.extraction) {
        c.diags(nf2 + pt) += f * f * w;
        c.dfl(pt) -= f * w;
      }
      for (int j = 1; j <= problem.sources; ++j) {
        c.corrs(j, pt) -= gamma[std::size_t(j)] * w;
        if (problem.extraction) c.corrs(j, nf2 + pt) += gamma[std::size_t(j)] * f * w;
        for (int k = 1; k <= problem.sources; ++k) c.boxs(j, k) += gamma[std::size_t(j)] * gamma[std::size_t(k)] * w;
      }
    }
    // Done after the sum over measurements, which would otherwise build the coupling up again. The
    // FL diagonal and its source couplings stay.
    if (contains(problem.frozen, pt)) c.dfl(pt) = 0.0;
  }
  // The unit term keeps the source block positive definite, even for a source that by chance
  // shifts no measurement.
  for (int j = 1; j <= problem.sources; ++j) c.boxs(j, j) += 1.0;
  // These are not the solution of the equations; they are arbitrary values that give the result
  // columns of var.dat something to print.
  for (int p = 1; p <= i.NPAR; ++p) {
    store.cf2out.AVE(p) = static_cast<float>(1.0 + uniform(rng));
    store.cf2out.ETOT(p) = static_cast<float>(0.01 + 0.1 * uniform(rng));
  }
}

// In-place inverse of the leading n x n part of a square table.
int invertLeading(int n, Table<double, 2>& a) {
  // The table may be larger than n, as in the second inversion, where only the parameter block is
  // inverted. The lower bound of 1 avoids empty work tables when n is 0.
  Table<double, 1> work{{64 * std::max(n, 1)}};
  Table<int, 1> ipiv{{std::max(n, 1)}};
  return invertGeneral(n, a, work, ipiv);
}

// The expected stdout lines and files, by the dense procedure.
struct Expected {
  std::string console;
  std::string covar, var, f2flcor, f2flcorst;
};

// Expects the inverse of an extraction problem, since it reads row nf2 + p. Errors are roots of
// the diagonal and the last column is the correlation: variances 0.04 and 0.25 with covariance
// -0.05 give 0.2, 0.5 and -0.5.
std::string f2flRecords(const Store& store, Table<double, 2>& inverse) {
  static const Format kPoint("(F10.2,E12.4,3F10.3)");
  const int nf2 = store.cf2i.NF2;
  std::string text;
  for (int p = 1; p <= nf2; ++p) {
    const double e2 = std::sqrt(inverse(p, p));
    const double el = std::sqrt(inverse(nf2 + p, nf2 + p));
    text += kPoint.render(store.cf2.Q2F2(p), store.cf2.XF2(p), e2, el, inverse(p, nf2 + p) / (e2 * el));
  }
  return text;
}

// One table is reused for up to three inversions, so each file's text has to be rendered before
// the next step overwrites the numbers. The first inverse includes the sources, the second turns
// its parameter block back into a normal matrix with the sources eliminated, and the third inverts
// the parameter equations with no sources at all.
Expected denseProcedure(const Store& store, const Copies& c) {
  const int nf2 = store.cf2i.NF2;
  const int n = store.cf2i.NPAR;
  const int ns = store.cf2i.NSYSTOT;
  const bool extraction = store.cf2i.IAVMETH % 10 == 1;
  Table<double, 2> a{{n + ns, n + ns}};
  // Writes only the diagonal and the F2-FL couplings; it clears nothing, so the other elements of
  // the block must already be zero.
  auto fillParameterBlock = [&] {
    for (int p = 1; p <= n; ++p) a(p, p) = c.diags(p);
    if (!extraction) return;
    for (int p = 1; p <= nf2; ++p) a(p, nf2 + p) = a(nf2 + p, p) = c.dfl(p);
  };
  fillParameterBlock();
  for (int s = 1; s <= ns; ++s) {
    // Both triangles are filled because the general inversion works on the full matrix, not on one
    // half of it.
    for (int p = 1; p <= n; ++p) a(n + s, p) = a(p, n + s) = c.corrs(s, p);
    for (int t = 1; t <= ns; ++t) a(n + s, n + t) = c.boxs(s, t);
  }
  Expected e;
  const int first = invertLeading(n + ns, a);
  e.console = " Get covariance matrix\n Inverting...\n Done IFail= " + std::to_string(first) + "\n";

  static const Format kCount("(i6)");
  static const Format kCovarPoint("(2i5,2F12.4)");
  static const Format kCovarRow("(i5,5000F6.2)");
  e.covar = kCount.render(n);
  for (int k = 1; k <= n; ++k) {
    e.covar += kCovarPoint.render(k, store.cf2i.IREAF2(k), store.cf2.Q2F2(k), store.cf2.XF2(k));
  }
  for (int r = 1; r <= n; ++r) {
    std::vector<double> row;
    // Dividing by the roots of both diagonal elements gives correlations, so the diagonal prints
    // as 1.00.
    for (int col = 1; col <= n; ++col) row.push_back(a(r, col) / std::sqrt(a(r, r) * a(col, col)));
    e.covar += kCovarRow.render(r, row);
  }
  // Has to come before the second inversion, which replaces this covariance block.
  if (extraction) e.f2flcor = f2flRecords(store, a);

  const int second = invertLeading(n, a);
  e.console += " Get variance matrix\n Inverting...\n Done IFail= " + std::to_string(second) + "\n";
  static const Format kVarPoint("(2i8,3F18.10)");
  static const Format kVarParameter("(2i8,4F18.10)");
  static const Format kVarRow("(i5,5000E18.10)");
  e.var = kCount.render(n);
  for (int k = 1; k <= n; ++k) {
    const Cf2out& res = store.cf2out;
    if (extraction) {
      // Folds an FL parameter back to its point: with 8 points, parameter 11 takes the reaction,
      // Q2 and x of point 3, while AVE and ETOT are still read at 11.
      const int pt = k > nf2 ? k - nf2 : k;  // the parameter's own grid point
      e.var += kVarParameter.render(k, store.cf2i.IREAF2(pt), store.cf2.Q2F2(pt), store.cf2.XF2(pt),
                                    res.AVE(k), res.ETOT(k));
    } else {
      e.var += kVarPoint.render(k, store.cf2i.IREAF2(k), store.cf2.Q2F2(k), store.cf2.XF2(k), res.AVE(k));
    }
  }
  for (int r = 1; r <= n; ++r) {
    std::vector<double> row;
    for (int col = 1; col <= n; ++col) row.push_back(a(r, col));
    e.var += kVarRow.render(r, row);
  }
  if (extraction) {
    // The block still holds the dense second inverse. Without clearing it, its off-diagonal
    // elements would survive among the refilled equations. The source rows need no clearing, as
    // only the leading n x n part is inverted.
    for (int col = 1; col <= n; ++col) {
      for (int r = 1; r <= n; ++r) a(r, col) = 0.0;
    }
    fillParameterBlock();
    invertLeading(n, a);
    e.f2flcorst = f2flRecords(store, a);
  }
  return e;
}

// Unit of the last printed digit of a number token ("0.1234E+01": 1e-4·10).
double lastDigitUnit(const std::string& token) {
  // A token such as 12.50 gives 0.01. An integer has no point and gives 0, which leaves it only
  // the allowance relative to the record's largest value.
  const std::size_t point = token.find('.');
  if (point == std::string::npos) return 0.0;
  const std::size_t exponent = token.find_first_of("Ee", point);
  const std::size_t end = exponent == std::string::npos ? token.size() : exponent;
  double unit = std::pow(10.0, -static_cast<double>(end - point - 1));
  if (exponent != std::string::npos) unit *= std::pow(10.0, std::atoi(token.c_str() + exponent + 1));
  return unit;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  // Only the newline is taken literally. Any other separator splits on runs of whitespace, so the
  // padding of fixed-width fields yields no empty parts.
  if (separator == '\n') {
    while (std::getline(in, part)) parts.push_back(part);
  } else {
    while (in >> part) parts.push_back(part);
  }
  return parts;
}

// Same records and fields; numbers may differ by one unit of their last
// printed digit, or by 1e-9 of the largest value of the record where the two
// inversions round differently.
void expectSameNumbers(const std::string& actual, const std::string& expected, const std::string& file) {
  const std::vector<std::string> got = split(actual, '\n');
  const std::vector<std::string> want = split(expected, '\n');
  // A failed ASSERT leaves only this function; the caller goes on to compare its remaining files.
  ASSERT_EQ(got.size(), want.size()) << file;
  int reported = 0;
  // The count is tested between records, so one bad record can still report more than five fields.
  for (std::size_t line = 0; line < want.size() && reported < 5; ++line) {
    const std::vector<std::string> a = split(got[line], ' ');
    const std::vector<std::string> b = split(want[line], ' ');
    ASSERT_EQ(a.size(), b.size()) << file << " record " << line + 1;
    double scale = 0.0;
    for (const std::string& token : b) scale = std::max(scale, std::fabs(std::atof(token.c_str())));
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (a[k] == b[k]) continue;
      const double difference = std::fabs(std::atof(a[k].c_str()) - std::atof(b[k].c_str()));
      // The factor just above 1 absorbs binary rounding: 0.13 - 0.12 can come out slightly larger
      // than 0.01 although the tokens differ by exactly one unit.
      const double allowed = std::max(lastDigitUnit(b[k]) * 1.000001, 1e-9 * scale);
      if (difference > allowed) {
        ADD_FAILURE() << file << " record " << line + 1 << " field " << k + 1 << ": " << a[k]
                      << " instead of " << b[k];
        ++reported;
      }
    }
  }
}

class GetcovarDense : public OutputDirectory, public ::testing::WithParamInterface<CovarProblem> {};

TEST_P(GetcovarDense, FilesEqualDenseProcedure) {
  const CovarProblem& problem = GetParam();
  auto store = std::make_unique<Store>();
  auto copies = std::make_unique<Copies>();
  fillProblem(problem, *store, *copies);
  const Expected expected = denseProcedure(*store, *copies);

  std::ostringstream console;
  Printer out(console);
  getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl);

  // The console text is compared exactly, so both inversion status values must agree with those of
  // the reference.
  EXPECT_EQ(console.str(), expected.console);
  expectSameNumbers(readFile("output/covar.dat"), expected.covar, "covar.dat");
  expectSameNumbers(readFile("output/var.dat"), expected.var, "var.dat");
  if (problem.extraction) {
    expectSameNumbers(readFile("output/f2flcor.dat"), expected.f2flcor, "f2flcor.dat");
    expectSameNumbers(readFile("output/f2flcorst.dat"), expected.f2flcorst, "f2flcorst.dat");
  } else {
    EXPECT_FALSE(std::filesystem::exists("output/f2flcor.dat"));
    EXPECT_FALSE(std::filesystem::exists("output/f2flcorst.dat"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, GetcovarDense,
    ::testing::Values(CovarProblem{"Average", 11, 9, 4, false, {}, {}},
                      CovarProblem{"AverageWithoutSources", 12, 5, 0, false, {}, {}},
                      CovarProblem{"AverageManyColumns", 13, 41, 7, false, {}, {}},
                      CovarProblem{"Extraction", 21, 8, 3, true, {}, {}},
                      CovarProblem{"ExtractionFrozenPoints", 22, 10, 5, true, {2, 5, 9}, {5, 9}}),
    ::testing::PrintToStringParamName());

// The matrix rows are formed by a blocked kernel of one vector width or
// another and formatted in blocks on several threads, and var.dat's lower
// triangle is copied from its upper one while the fields fit in the memory
// allowed: the files are the same bytes as with one thread, the narrowest
// kernel and every row computed in full, at a size of several rounds of
// blocks.
TEST_F(OutputDirectory, GetcovarFilesDoNotDependOnThreadsVectorWidthOrMemory) {
  struct Run {
    const char* threads;
    bool narrowest;
    std::size_t mirroredVarBytes;
  };
  const std::size_t plenty = CovarianceMemory{}.mirroredVarBytes;
  const Run runs[] = {{"1", true, 0},      {"3", false, 0},      {"1", false, plenty},
                      {"3", true, plenty}, {"2", false, plenty}, {"5", false, plenty}};
  for (const bool extraction : {false, true}) {
    auto store = std::make_unique<Store>();
    auto copies = std::make_unique<Copies>();
    fillProblem(CovarProblem{"Large", 31, 170, 19, extraction, {}, {}}, *store, *copies);
    std::map<std::string, std::string> reference;
    for (const Run& run : runs) {
      setenv("CORVANE_THREADS", run.threads, 1);
      if (run.narrowest) setenv("CORVANE_SIMD", "sse2", 1);
      std::ostringstream console;
      Printer out(console);
      getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl, {},
               CovarianceMemory{run.mirroredVarBytes});
      unsetenv("CORVANE_THREADS");
      unsetenv("CORVANE_SIMD");
      std::map<std::string, std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator("output")) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
      }
      if (reference.empty()) {
        reference = files;
        EXPECT_EQ(files.size(), extraction ? 4u : 2u);
      }
      EXPECT_TRUE(files == reference) << (extraction ? "extraction" : "average") << ", " << run.threads
                                      << " threads, memory " << run.mirroredVarBytes;
    }
  }
}

// The copied layout holds one record per row: a row longer than a record of
// (i5,5000E18.10) goes on in a further record and is computed in full, even
// where its triangle would fit.
TEST(GetcovarMemory, VarRowsAreCopiedOnlyWhileARowIsOneRecordAndTheTriangleFits) {
  const CovarianceMemory plenty{std::size_t{1} << 40};
  const struct {
    int npar;
    CovarianceMemory limits;
    bool mirrored;
  } cases[] = {{1, plenty, true},  {5000, plenty, true}, {5001, plenty, false}, {7000, plenty, false},
               {300, {0}, false},  {5000, {}, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(varRowsMirrored(c.npar, c.limits), c.mirrored) << c.npar << " " << c.limits.mirroredVarBytes;
  }
}

// var.dat's lower triangle copied from the upper one keeps every byte also
// where the values are not ordinary numbers (infinite and NaN couplings, a
// zero row) and where K has couplings to parameters of other blocks of rows.
TEST_F(OutputDirectory, GetcovarMirroredVarFileKeepsSpecialValues) {
  auto store = std::make_unique<Store>();
  auto copies = std::make_unique<Copies>();
  fillProblem(CovarProblem{"Special", 41, 60, 6, true, {7}, {}}, *store, *copies);
  copies->corrs(2, 5) = INFINITY;
  copies->corrs(3, 70) = NAN;
  copies->corrs(4, 101) = -1e200;
  for (int s = 1; s <= 6; ++s) copies->corrs(s, 90) = 0.0;
  std::string var[2];
  for (int run = 0; run < 2; ++run) {
    setenv("CORVANE_THREADS", "2", 1);
    std::ostringstream console;
    Printer out(console);
    getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl, {},
             CovarianceMemory{run == 0 ? 0 : CovarianceMemory{}.mirroredVarBytes});
    unsetenv("CORVANE_THREADS");
    var[run] = readFile("output/var.dat");
  }
  EXPECT_NE(var[0].find("NaN"), std::string::npos);
  EXPECT_TRUE(var[0] == var[1]);
}

// One source, K diagonal, S = 1: the correlation of parameters a and b is
// g_a g_b with g_p = w_p / sqrt(1/k_p + w_p^2), w_p = c_p / k_p. With g_1 =
// 0.9995 and g_p = t_p / g_1, row 1 holds the targets t_p (to about 1e-13,
// the rounding of S): rounding boundaries of F6.2 and points 1e-15..1e-6
// beside them, values next to 0, an exact 0 and a coupling of -0; rows of
// g_p near 1 give correlations next to +-1.
void fillBoundaryTargets(Store& store, Copies& c) {
  std::vector<double> targets{0.0, -0.0, 0.9999, -0.9999};
  for (const double boundary : {0.005, 0.125, 0.375, 0.495, 0.505, 0.875, 0.985, 0.015, 0.615}) {
    for (const double offset : {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6}) {
      targets.push_back(boundary + offset);
      targets.push_back(-(boundary + offset));
    }
  }
  for (const double small : {1e-15, 1e-12, 1e-9, 1e-6}) {
    targets.push_back(small);
    targets.push_back(-small);
  }
  Cf2i& i = store.cf2i;
  i.NPAR = i.NF2 = static_cast<int>(targets.size()) + 1;
  i.NSYSTOT = 1;
  i.IAVMETH = 0;
  double box = 1.0;
  const auto add = [&](int p, double w, double g) {
    const double k = g == 0.0 ? 3.0 : 1.0 / (w * w * (1.0 / (g * g) - 1.0));
    c.diags(p) = k;
    c.corrs(1, p) = w * k;
    box += w * w * k;
    i.IREAF2(p) = 615;
    store.cf2.Q2F2(p) = static_cast<float>(p);
    store.cf2.XF2(p) = 0.001f;
  };
  const double g1 = 0.9995;
  add(1, 1.0, g1);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const double g = targets[t] / g1;
    const double w = g == 0.0 ? g : (g > 0 ? 1.0 : -1.0) * (0.5 + 0.1 * double(t % 7));
    add(static_cast<int>(t) + 2, w, g);
  }
  c.boxs(1, 1) = box;
}

// Two sources, K = 1, S = I: Sigma(a, b) = [a == b] + w_a.w_b with w_p of
// length 10 at angle theta_p. Pairs 2q-1, 2q are a right angle plus
// epsilon apart, so their correlations are -0.99 sin(epsilon), from two
// terms that cancel: next to 0 on either side (and 0 itself) where the float
// product cannot tell the sign.
void fillNearOrthogonalCouplings(Store& store, Copies& c) {
  const double epsilons[] = {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1e-6, -1e-6, 1e-3, -1e-3};
  Cf2i& i = store.cf2i;
  i.NPAR = i.NF2 = 2 * static_cast<int>(std::size(epsilons));
  i.NSYSTOT = 2;
  i.IAVMETH = 0;
  c.boxs(1, 1) = c.boxs(2, 2) = 1.0;
  for (int p = 1; p <= i.NPAR; ++p) {
    const int q = (p - 1) / 2;
    const double first = 0.3 + 0.37 * q;
    const double theta = p % 2 == 1 ? first : first + std::acos(0.0) + epsilons[q];
    const double w[2] = {10 * std::cos(theta), 10 * std::sin(theta)};
    c.diags(p) = 1.0;
    for (int s = 1; s <= 2; ++s) {
      c.corrs(s, p) = w[s - 1];
      for (int t = 1; t <= 2; ++t) c.boxs(s, t) += w[s - 1] * w[t - 1];
    }
    i.IREAF2(p) = 615;
    store.cf2.Q2F2(p) = static_cast<float>(p);
    store.cf2.XF2(p) = 0.001f;
  }
}

// Two sources that nearly coincide, with large couplings: S is near singular,
// U and V have large norms whose products cancel, and the bound leaves most
// fields to the exact path.
void fillCancellingSources(Store& store, Copies& c) {
  fillProblem(CovarProblem{"Cancelling", 52, 40, 2, false, {}, {}}, store, c);
  for (int p = 1; p <= store.cf2i.NPAR; ++p) {
    c.corrs(2, p) = c.corrs(1, p) * (1 + 1e-9 * p) + 1e3 * c.corrs(1, p);
    c.corrs(1, p) *= 1e3;
  }
  for (int s = 1; s <= 2; ++s) {
    for (int t = 1; t <= 2; ++t) {
      double sum = s == t ? 1e-6 : 0.0;
      for (int p = 1; p <= store.cf2i.NPAR; ++p) sum += c.corrs(s, p) * c.corrs(t, p) / c.diags(p);
      c.boxs(s, t) = sum;
    }
  }
}

// covar.dat's fields screened by the float product are the bytes of every
// field computed exactly, at every vector width, for values on and beside
// the text's boundaries, products whose bound forces the exact path, and
// matrices whose bound cannot be formed (NaN, infinite and zero diagonals,
// a singular K).
TEST_F(OutputDirectory, GetcovarScreenedCorrelationsAreTheExactText) {
  const struct {
    const char* name;
    void (*fill)(Store&, Copies&);
  } problems[] = {
      {"boundary targets", fillBoundaryTargets},
      {"near-orthogonal couplings", fillNearOrthogonalCouplings},
      {"cancelling sources", fillCancellingSources},
      {"random", [](Store& s, Copies& c) { fillProblem(CovarProblem{"Random", 53, 120, 9, false, {}, {}}, s, c); }},
      {"extraction", [](Store& s, Copies& c) { fillProblem(CovarProblem{"Fl", 54, 70, 23, true, {3}, {}}, s, c); }},
      {"NaN diagonal",
       [](Store& s, Copies& c) {
         fillProblem(CovarProblem{"NaN", 55, 30, 4, false, {}, {}}, s, c);
         c.diags(7) = NAN;
       }},
      {"infinite diagonal",
       [](Store& s, Copies& c) {
         fillProblem(CovarProblem{"Inf", 56, 30, 4, false, {}, {}}, s, c);
         c.diags(9) = INFINITY;
       }},
      {"zero diagonal",
       [](Store& s, Copies& c) {
         fillProblem(CovarProblem{"Zero", 57, 30, 4, false, {}, {}}, s, c);
         c.diags(4) = 0.0;
         for (int j = 1; j <= 4; ++j) c.corrs(j, 4) = 0.0;
       }},
  };
  const char* const levels[] = {"sse2", "avx2", nullptr};  // nullptr: the widest the CPU has
  for (const auto& problem : problems) {
    auto store = std::make_unique<Store>();
    auto copies = std::make_unique<Copies>();
    problem.fill(*store, *copies);
    std::string exact;
    for (const bool screened : {false, true}) {
      for (const char* level : levels) {
        if (level != nullptr) setenv("CORVANE_SIMD", level, 1);
        setenv("CORVANE_THREADS", "2", 1);
        std::ostringstream console;
        Printer out(console);
        getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl, {},
                 CovarianceMemory{CovarianceMemory{}.mirroredVarBytes, screened});
        unsetenv("CORVANE_SIMD");
        unsetenv("CORVANE_THREADS");
        const std::string covar = readFile("output/covar.dat");
        if (exact.empty()) exact = covar;
        EXPECT_TRUE(covar == exact) << problem.name << (screened ? ", screened" : ", exact") << ", "
                                    << (level != nullptr ? level : "widest");
      }
    }
  }
}

// The files of the covariance and of its inverse are written at the same
// time; a file that cannot be put in place still ends the run with its own
// message, after the console lines that came before it when the files were
// written one set after the other.
TEST_F(OutputDirectory, GetcovarFailureNamesTheFileAfterTheEarlierLines) {
  struct Case {
    const char* blocked;
    bool varianceLines;  // "Get variance matrix" printed before the failure
  };
  for (const Case c : {Case{"covar.dat", false}, Case{"var.dat", true}}) {
    std::filesystem::remove_all("output");
    std::filesystem::create_directories(std::string("output/") + c.blocked + "/taken");
    auto store = std::make_unique<Store>();
    auto copies = std::make_unique<Copies>();
    fillProblem(CovarProblem{"Average", 11, 9, 4, false, {}, {}}, *store, *copies);
    std::ostringstream console;
    Printer out(console);
    std::string failure;
    try {
      getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl);
    } catch (const RunFailure& f) {
      failure = f.output();
    }
    EXPECT_NE(failure.find(std::string("Can not replace output file: output/") + c.blocked), std::string::npos)
        << c.blocked << ": " << failure;
    EXPECT_EQ(console.str().find("Get variance matrix") != std::string::npos, c.varianceLines) << c.blocked;
  }
}

// var.dat's rows below the first blocks take fields back from the records
// already in the file; when the file's writes fail (here at the size limit,
// as on a full disk) those records are missing, and the run still ends with
// the write failure's message rather than reading what is not there.
TEST_F(OutputDirectory, GetcovarWritesThatFailEndTheRunWithTheirMessage) {
  auto store = std::make_unique<Store>();
  auto copies = std::make_unique<Copies>();
  fillProblem(CovarProblem{"Large", 31, 170, 19, false, {}, {}}, *store, *copies);
  for (const char* threads : {"1", "2"}) {
    setenv("CORVANE_THREADS", threads, 1);
    std::string failure;
    try {
      const FileSizeLimit limit(100000);  // var.dat's list records fit, its first block of rows does not
      std::ostringstream console;
      Printer out(console);
      getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl);
    } catch (const RunFailure& f) {
      failure = f.output();
    }
    unsetenv("CORVANE_THREADS");
    EXPECT_NE(failure.find("Can not write output file: output/"), std::string::npos) << threads << ": " << failure;
    EXPECT_NE(failure.find("(File too large)"), std::string::npos) << threads << ": " << failure;
  }
}

// A store for a whole averaging run with FL extracted: three data sets at
// different y per grid point, FL fitted only where YMAXF2 reaches YMAXAVE,
// and one point measured once (its FL is not determined).
void fillExtractionRun(Store& store, int iout) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  constexpr int kPoints = 7;
  i.NF2 = kPoints;
  i.NDATASET = 3;
  i.NSYSTOT = 4;
  i.IAVMETH = 1;
  i.NREACT = 1;
  i.RLIST(1) = 615;
  i.YMAXAVE(1) = 0.3f;
  store.cdebug.IOUT = iout;
  store.cstat.NSTATADJ = 1;  // the files describe the second, last pass
  for (int j = 1; j <= 4; ++j) store.cn.SYSNAM(j).assign("source" + std::to_string(j));
  for (int pt = 1; pt <= kPoints; ++pt) {
    i.IREAF2(pt) = 615;
    f.Q2F2(pt) = static_cast<float>(2.0 * pt);
    f.XF2(pt) = static_cast<float>(0.001 * pt);
    f.YMAXF2(pt) = pt % 3 == 0 ? 0.2f : 0.5f;  // FL frozen at points 3 and 6
    const int sets = pt == 4 ? 1 : 3;          // and at point 4, measured once
    f.NMEASF2(pt) = sets;
    for (int ds = 1; ds <= sets; ++ds) {
      const float value = static_cast<float>(1.0 + 0.2 * uniform(rng));
      const float sigma = static_cast<float>(value * (0.02 + 0.03 * uniform(rng)));
      f.F2EXP(pt, ds) = value;
      f.TOTUCEXP(pt, ds) = f.TOTUCORIG(pt, ds) = sigma;
      // Two parts of 0.7 sigma add in quadrature to about 0.99 sigma, so the statistical and
      // uncorrelated errors roughly match the total set above.
      f.STAEXP(pt, ds) = f.STAORIG(pt, ds) = 0.7f * sigma;
      f.UNCEXP(pt, ds) = 0.7f * sigma;
      // The data sets get 0.35, 0.6 and 0.85; these differing factors are what determines FL at a
      // point measured three times.
      f.FLCOEXP(pt, ds) = static_cast<float>(0.1 + 0.25 * ds);
      for (int j = 1; j <= 4; ++j) {
        // Sources 1 to 3 each shift only the data set of the same number, while source 4 shifts
        // them all and so correlates them. The shifts lie between -0.9 % and 2.1 % of the value.
        if (j == ds || j == 4) {
          f.SYSEXP(j, pt, ds) = f.SYSORIG(j, pt, ds) = static_cast<float>(value * 0.03 * (uniform(rng) - 0.3));
        }
      }
    }
  }
}

// The arrays fitf2 hands to getcovar, rebuilt from the store after the run:
// the assembly of the last pass, and the F2-FL couplings after the decoupling.
void equationsOfLastPass(Store& store, Copies& c) {
  auto eq = std::make_unique<NormalEquations>();
  auto corrt = std::make_unique<Table<double, 2>>(Table<double, 2>::Index{kMaxSources, kMaxParameters});
  std::ostringstream ignored;
  Printer quiet(ignored);
  fillarrays(store, quiet, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  std::copy(eq->diag.begin(), eq->diag.end(), c.diags.begin());
  std::copy(eq->corr.begin(), eq->corr.end(), c.corrs.begin());
  std::copy(eq->box.begin(), eq->box.end(), c.boxs.begin());
  std::copy(eq->corr.begin(), eq->corr.end(), corrt->begin());
  if (store.cf2i.IAVMETH != 0) {
    flxf3proc(store, quiet, eq->diag, eq->last, eq->corr, *corrt, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  }
  std::copy(eq->dfl.begin(), eq->dfl.end(), c.dfl.begin());
}

class GetcovarRun : public OutputDirectory {};

TEST_F(GetcovarRun, ExtractionRunWritesTheFilesOfItsLastPass) {
  auto store = std::make_unique<Store>();
  // The tens digit 1 of IOUT requests the covariance files; the next test differs only in having 2
  // there.
  fillExtractionRun(*store, 1010);
  std::ostringstream console;
  Printer out(console);
  fitf2(*store, out);

  auto copies = std::make_unique<Copies>();
  // Must follow fitf2, since the equations are assembled from the store as the last pass left it.
  equationsOfLastPass(*store, *copies);
  // Checks the premise of the comparison: points 3 and 6 are frozen by their y limit and point 4
  // by its single measurement, while point 1 keeps its coupling.
  for (int pt : {3, 4, 6}) EXPECT_EQ(copies->dfl(pt), 0.0) << "FL not frozen at point " << pt;
  EXPECT_NE(copies->dfl(1), 0.0);
  const Expected expected = denseProcedure(*store, *copies);
  const std::string text = console.str();
  // A search rather than an equality, because the text covers the whole fit and not just getcovar.
  EXPECT_NE(text.find(expected.console), std::string::npos) << text;
  expectSameNumbers(readFile("output/covar.dat"), expected.covar, "covar.dat");
  expectSameNumbers(readFile("output/var.dat"), expected.var, "var.dat");
  expectSameNumbers(readFile("output/f2flcor.dat"), expected.f2flcor, "f2flcor.dat");
  expectSameNumbers(readFile("output/f2flcorst.dat"), expected.f2flcorst, "f2flcorst.dat");
}

// A plain average, one pass, with and without logarithms: the files are
// those of the couplings as assembled, also where the run returns the
// couplings from logarithms for its tables before the covariance output.
TEST_F(GetcovarRun, PlainAverageWritesTheFilesOfTheAssembledCouplings) {
  for (const bool logave : {false, true}) {
    SCOPED_TRACE(logave ? "LOGAVE" : "values");
    auto store = std::make_unique<Store>();
    fillExtractionRun(*store, 1010);
    store->cf2i.IAVMETH = 0;
    store->cstat.NSTATADJ = 0;
    store->cstat.LOGAVE = logave;
    std::ostringstream console;
    Printer out(console);
    fitf2(*store, out);

    auto copies = std::make_unique<Copies>();
    equationsOfLastPass(*store, *copies);
    const Expected expected = denseProcedure(*store, *copies);
    expectSameNumbers(readFile("output/covar.dat"), expected.covar, "covar.dat");
    expectSameNumbers(readFile("output/var.dat"), expected.var, "var.dat");
  }
}

TEST_F(GetcovarRun, OtherTensDigitWritesNothing) {
  auto store = std::make_unique<Store>();
  fillExtractionRun(*store, 1020);
  std::ostringstream console;
  Printer out(console);
  fitf2(*store, out);
  EXPECT_EQ(console.str().find("Get covariance matrix"), std::string::npos);
  for (const char* file : {"covar.dat", "var.dat", "f2flcor.dat", "f2flcorst.dat"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("output") / file)) << file;
  }
}

}  // namespace
}  // namespace corvane::testing
