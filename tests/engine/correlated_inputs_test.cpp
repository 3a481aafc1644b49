// Correlations as experiments publish them, end to end through the input
// stage and the average: a statistical correlation matrix per data set and
// sources partially correlated between data sets must give the average of a
// dense generalised least-squares fit with the full covariance of the inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "problems.hpp"

namespace corvane {
namespace {

using testing::Dense;
using testing::invertInPlace;

// A number as written to the files; the reference uses the float it reads back as.
std::string written(double v) {
  // Nine significant digits identify a float uniquely, so a correctly rounded parse of this text
  // gives back exactly the value that asRead() returns.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(v)));
  return text;
}
double asRead(double v) { return static_cast<float>(v); }

// One measurement. x is the factor from kX, not the coordinate in the files: the grid x is x * q2
// / 10, so q2 = 20 with x = 0.002 stands at 0.004. The errors are absolute, and those of the
// sources carry a sign.
struct Row {
  double q2, x, value, stat, uncor;
  std::map<int, double> sources;  // global source -> error
};

// Rows and columns of the correlation matrix follow the order of rows, so reordering one without
// the other pairs errors with the wrong coefficients.
struct DataSet {
  std::vector<Row> rows;
  std::vector<std::vector<double>> correlation;  // empty: uncorrelated statistical errors
  bool covarianceFile = false;                   // write the matrix as covariances (upper triangle)
};

// Sources j and l, by global number, with correlation rho. A measurement with error a from j and
// one with error b from l gain the covariance rho * a * b.
struct SourcePair {
  int j, l;
  double rho;
};

// The grid has 16 nodes. Since x scales with Q2, each Q2 has its own x range: 0.001 to 0.008 at Q2
// = 10, but 0.008 to 0.064 at Q2 = 80.
const double kQ2[] = {10, 20, 40, 80};
const double kX[] = {0.001, 0.002, 0.004, 0.008};

// A correlation matrix with neighbour correlations r(k) in -0.3..0.6 and
// products of them further away (positive definite for |r| < 1).
std::vector<std::vector<double>> chainCorrelation(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> r(-0.3, 0.6);
  std::vector<double> next(static_cast<std::size_t>(n));
  for (double& v : next) v = r(rng);
  // Fixing the first coefficient at the upper end guarantees one strong correlation whatever the
  // generator draws.
  next[0] = 0.6;
  std::vector<std::vector<double>> c(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    double product = 1;
    for (int j = i; j < n; ++j) {
      // After this step product is next[i] * ... * next[j-1]. Neighbour values 0.6 and 0.5 give
      // c[0][2] = 0.3, while j == i leaves the diagonal at 1.
      if (j > i) product *= next[static_cast<std::size_t>(j - 1)];
      c[i][j] = c[j][i] = asRead(product);
    }
  }
  return c;
}

// Every grid node measured by every data set, values around 1.
std::vector<DataSet> randomDataSets(int count, int sourcesPerSet, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> g(0, 1);
  std::vector<DataSet> sets(static_cast<std::size_t>(count));
  for (int d = 0; d < count; ++d) {
    for (double q2 : kQ2) {
      for (double x : kX) {
        // A braced list is evaluated left to right, so the draws for value, stat and uncor come in
        // a fixed order and a seed gives the same problem again. The values lie in 1..1.2, the
        // statistical errors in 0.01..0.03.
        Row row{q2, x, asRead(1 + 0.2 * u(rng)), asRead(0.01 + 0.02 * u(rng)), asRead(0.005 + 0.01 * u(rng)), {}};
        // Sources are numbered through the sets: with two per set, the first set has 1 and 2, the
        // second 3 and 4, and the shared one below becomes 5. The tests rely on these numbers when
        // they pair sources.
        for (int k = 1; k <= sourcesPerSet; ++k) row.sources[d * sourcesPerSet + k] = asRead(0.02 * g(rng));
        row.sources[count * sourcesPerSet + 1] = asRead(0.01 * (1 + u(rng)));  // shared by all sets
        sets[d].rows.push_back(row);
      }
    }
  }
  return sets;
}

// Writes the steering, grid, data and matrix files into the current directory under the names that
// run() and the steering text expect. The streams close at the latest when the function returns,
// so run() must be called after it and finds complete files.
void writeFiles(const std::vector<DataSet>& sets, int nsystot, const std::vector<SourcePair>& pairs) {
  {
    std::ofstream grid("grid.dat");
    grid << " 4 4\n";
    for (double q2 : kQ2) {
      grid << " " << q2;
      for (double x : kX) grid << " " << x * q2 / 10;
      grid << "\n";
    }
  }
  std::ofstream steering("steering.txt");
  steering << "&INPUT NF2FILES=" << sets.size() << ", F2FILES=";
  for (std::size_t d = 0; d < sets.size(); ++d) steering << "'set" << d + 1 << ".dat' ";
  steering << ", Q2XGRID='grid.dat', COMEXP=100000., NREACT=1, RLIST=615 &END\n";
  // nsystot counts just the sources that appear in the rows. Those that stand for correlations are
  // added by the input stage, which is why the tests expect a larger NSYSTOT afterwards.
  steering << "&SYST NSYSTOT=" << nsystot;
  if (!pairs.empty()) {
    steering << ", NSYSCOR=" << pairs.size() << ", SYSCOR=";
    // The pairs are written flat, so {1, 3} becomes "1,3," and the values of SYSCORRHO follow in
    // the same order, one for two numbers here.
    for (const SourcePair& p : pairs) steering << p.j << "," << p.l << ",";
    steering << " SYSCORRHO=";
    for (const SourcePair& p : pairs) steering << written(p.rho) << ",";
  }
  steering << " &END\n";

  for (std::size_t d = 0; d < sets.size(); ++d) {
    const DataSet& set = sets[d];
    const std::string name = "set" + std::to_string(d + 1);
    std::vector<int> columns;
    // The first row decides the columns of the whole file, so the rows of a set must share the
    // same sources; at() below throws if one is absent. The map is ordered, which keeps header and
    // columns in step.
    for (const auto& [source, error] : set.rows[0].sources) columns.push_back(source);
    std::ofstream file(name + ".dat");
    // The list after SYSTYPE has one entry more than there are sources: its leading 0 stands at
    // the place of the uncor column. Sources 1, 2 and 5 give NSFILE=4 and SYSTYPE=0,1,2,5.
    file << "&FHEAD NF2FILE=" << set.rows.size() << ", NSFILE=" << columns.size() + 1 << ", SYSTYPE=0";
    for (int s : columns) file << "," << s;
    file << ", REACTION=615";
    if (!set.correlation.empty()) {
      file << ", STATCORFILE='" << name << "_stat.dat'" << (set.covarianceFile ? ", STATCOV=T" : "");
    }
    file << " &END\n";
    for (const Row& r : set.rows) {
      file << " " << r.q2 << " " << r.x * r.q2 / 10 << " " << written(r.value) << " " << written(r.stat) << " "
           << written(r.uncor);
      for (int s : columns) file << " " << written(r.sources.at(s));
      file << "\n";
    }
    if (set.correlation.empty()) continue;
    std::ofstream matrix(name + "_stat.dat");
    matrix << "* row column " << (set.covarianceFile ? "covariance" : "correlation") << "\n";
    const int n = static_cast<int>(set.rows.size());
    for (int i = 0; i < n; ++i) {
      // For 16 rows the covariance form has 136 lines, from the diagonal upwards, and the
      // correlation form the full 256.
      for (int j = set.covarianceFile ? i : 0; j < n; ++j) {
        const double v = set.covarianceFile ? set.correlation[i][j] * set.rows[i].stat * set.rows[j].stat
                                            : set.correlation[i][j];
        matrix << i + 1 << " " << j + 1 << " " << written(v) << "\n";
      }
    }
  }
}

// The keys are the unrounded double coordinates, so results held as floats have to be matched with
// a tolerance, as expectAgreement() does.
struct Reference {
  std::map<std::pair<double, double>, double> value, error;  // by (Q2, x) of the grid node
};

// The generalised least-squares average with the full covariance of all measurements.
Reference denseGls(const std::vector<DataSet>& sets, const std::vector<SourcePair>& pairs) {
  // rows, setOf and indexIn run in parallel over the measurements of all sets. The pointers refer
  // into sets, which must stay unchanged while they are used.
  std::vector<const Row*> rows;
  std::vector<int> setOf, indexIn;
  for (std::size_t d = 0; d < sets.size(); ++d) {
    for (std::size_t i = 0; i < sets[d].rows.size(); ++i) {
      rows.push_back(&sets[d].rows[i]);
      setOf.push_back(static_cast<int>(d));
      indexIn.push_back(static_cast<int>(i));
    }
  }
  const int n = static_cast<int>(rows.size());
  std::map<std::pair<double, double>, int> node;
  // Nodes are numbered by first appearance. The size is taken before the insertion, so the first
  // node gets 0, and a node already known keeps its number.
  for (const Row* r : rows) node.try_emplace({r->q2, r->x * r->q2 / 10}, static_cast<int>(node.size()));
  const int g = static_cast<int>(node.size());
  Dense cov(n);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      const Row& ra = *rows[a];
      const Row& rb = *rows[b];
      double c = 0;
      if (a == b) c += ra.uncor * ra.uncor;
      if (setOf[a] == setOf[b]) {
        const auto& corr = sets[setOf[a]].correlation;
        // With a matrix, the diagonal needs no case of its own: a coefficient of 1 gives stat *
        // stat there too.
        c += corr.empty() ? (a == b ? ra.stat * ra.stat : 0) : corr[indexIn[a]][indexIn[b]] * ra.stat * rb.stat;
      }
      // A source common to both measurements is fully correlated and adds the product of its
      // signed errors, also within one data set and on the diagonal.
      for (const auto& [s, e] : ra.sources) {
        if (rb.sources.count(s)) c += e * rb.sources.at(s);
      }
      // The pair is tried both ways round, j in a with l in b and then the reverse. Leaving one
      // out would fill only one side of the matrix and make it asymmetric.
      for (const SourcePair& p : pairs) {
        const auto ga = ra.sources.find(p.j), gb = rb.sources.find(p.l);
        if (ga != ra.sources.end() && gb != rb.sources.end()) c += p.rho * ga->second * gb->second;
        const auto ha = ra.sources.find(p.l), hb = rb.sources.find(p.j);
        if (ha != ra.sources.end() && hb != rb.sources.end()) c += p.rho * ha->second * hb->second;
      }
      cov(a, b) = c;
    }
  }
  // From here on cov holds the inverse covariance, that is, the weights of the fit.
  invertInPlace(cov);
  Dense normal(g);
  std::vector<double> rhs(static_cast<std::size_t>(g));
  std::vector<int> column(static_cast<std::size_t>(n));
  for (int a = 0; a < n; ++a) column[a] = node.at({rows[a]->q2, rows[a]->x * rows[a]->q2 / 10});
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      // Each measurement contributes to a single node, so the sums over the design matrix reduce
      // to adding its weights at that node's row and column.
      normal(column[a], column[b]) += cov(a, b);
      rhs[column[a]] += cov(a, b) * rows[b]->value;
    }
  }
  invertInPlace(normal);
  Reference ref;
  for (const auto& [key, k] : node) {
    double v = 0;
    for (int m = 0; m < g; ++m) v += normal(k, m) * rhs[m];
    ref.value[key] = v;
    ref.error[key] = std::sqrt(normal(k, k));
  }
  return ref;
}

class CorrelatedInputs : public testing::EngineDirectory {
 protected:
  // Reads the files through the input stage and averages; returns the printout.
  std::string run() {
    std::ifstream steering("steering.txt");
    std::ostringstream text;
    Printer out(text);
    // readf2() has to come first: it fills the store with the data and the sources derived from
    // the correlations, and fitf2() then averages what it finds there.
    readf2(*store, steering, out);
    fitf2(*store, out);
    return text.str();
  }

  // Matches the averages to the reference by coordinates, because the engine may number its grid
  // points differently from denseGls().
  void expectAgreement(const Reference& ref) {
    const Cf2& f = store->cf2;
    ASSERT_EQ(store->cf2i.NF2, static_cast<int>(ref.value.size()));
    for (int p = 1; p <= store->cf2i.NF2; ++p) {
      const std::pair<double, double> key{asRead(f.Q2F2(p)), asRead(f.XF2(p))};
      SCOPED_TRACE("grid point " + std::to_string(p));
      std::pair<double, double> match{};
      for (const auto& [k, v] : ref.value) {
        // The margins are wider than float rounding but far below the spacing of the nodes, where
        // x at least doubles from one to the next, so at most one key fits.
        if (std::fabs(k.first - key.first) < 1e-4 && std::fabs(k.second - key.second) < 1e-6 * k.second) match = k;
      }
      // Without a match the pair stays (0, 0), which is no node, and the test stops here before
      // at() would throw.
      ASSERT_TRUE(ref.value.count(match));
      EXPECT_NEAR(store->cf2out.AVE(p), ref.value.at(match), 1e-6 * std::fabs(ref.value.at(match)));
      EXPECT_NEAR(store->cf2out.ETOT(p), ref.error.at(match), 1e-5 * ref.error.at(match));
    }
  }

  std::unique_ptr<Store> store = std::make_unique<Store>();
};

// Two data-taking periods measure the same points; their own sources 1 and 2
// (say, luminosity) are correlated by rho, source 3 is common to both.
class PartiallyCorrelatedSources : public CorrelatedInputs, public ::testing::WithParamInterface<double> {};

TEST_P(PartiallyCorrelatedSources, AverageEqualsTheDenseSolution) {
  const double rho = GetParam();
  std::mt19937 rng(41);
  std::vector<DataSet> sets = randomDataSets(2, 2, rng);
  // Sources 1, 2 of period 1 and 3, 4 of period 2; 5 shared. Pair the normalisations 1 and 3.
  for (DataSet& s : sets) {
    for (Row& r : s.rows) {
      for (auto& [src, e] : r.sources) {
        // The two paired sources become 2.5 per cent of the measured value, rounded again to what
        // the file will hold; the other sources keep their random errors.
        if (src == 1 || src == 3) e = asRead(0.025 * r.value);
      }
    }
  }
  const std::vector<SourcePair> pairs{{1, 3, rho}};
  writeFiles(sets, 5, pairs);
  const std::string printed = run();
  EXPECT_NE(printed.find("common part is source 6"), std::string::npos) << printed;
  // Five declared sources plus one for the common part of the single pair, for full and negative
  // correlation as well.
  EXPECT_EQ(store->cf2i.NSYSTOT, 6);
  expectAgreement(denseGls(sets, pairs));
}

INSTANTIATE_TEST_SUITE_P(Rho, PartiallyCorrelatedSources, ::testing::Values(0.5, -0.4, 1.0),
                         [](const auto& info) {
                           // The names follow the order of the values above. A fourth value would
                           // be named "Full" again, and GoogleTest does not accept duplicate test
                           // names.
                           return std::string(info.index == 0 ? "Half" : info.index == 1 ? "Negative" : "Full");
                         });

TEST_F(CorrelatedInputs, StatisticalCorrelationMatricesGiveTheDenseSolution) {
  std::mt19937 rng(7);
  std::vector<DataSet> sets = randomDataSets(2, 2, rng);
  sets[0].correlation = chainCorrelation(static_cast<int>(sets[0].rows.size()), rng);
  sets[1].correlation = chainCorrelation(static_cast<int>(sets[1].rows.size()), rng);
  // One set is given as correlations and the other as covariances, so a single fit covers both
  // forms of the matrix file.
  sets[1].covarianceFile = true;
  writeFiles(sets, 5, {});
  const std::string printed = run();
  // 16 rows each: the smallest-eigenvalue component carries nothing, 15 sources per set.
  EXPECT_EQ(store->cf2i.NSYSTOT, 5 + 15 + 15) << printed;
  EXPECT_NE(printed.find("Sources 6 to 20 carry the statistical correlations of set1.dat"), std::string::npos);
  // The 15 sources of the first set end at 20, so the first one of the second set is 21.
  EXPECT_EQ(store->cn.SYSNAM(21).trimmed(), "stat1_set2");
  expectAgreement(denseGls(sets, {}));
}

TEST_F(CorrelatedInputs, BothKindsTogether) {
  std::mt19937 rng(11);
  std::vector<DataSet> sets = randomDataSets(2, 1, rng);
  sets[1].correlation = chainCorrelation(static_cast<int>(sets[1].rows.size()), rng);
  const std::vector<SourcePair> pairs{{1, 2, 0.5}};
  writeFiles(sets, 3, pairs);
  run();
  // Three declared sources, one for the common part of the pair and 15 for the matrix of the
  // second set, whose 16 rows leave one component without content.
  EXPECT_EQ(store->cf2i.NSYSTOT, 3 + 1 + 15);
  expectAgreement(denseGls(sets, pairs));
}

}  // namespace
}  // namespace corvane
