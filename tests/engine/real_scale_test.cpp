// A generated run at the scale of the largest real combination (176 sources,
// 41 data sets, 3000 measurements, beyond the initial table sizes) through
// reading, averaging and the result files; the averaged values against the
// dense least-squares solution of the same model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "problems.hpp"
#include "results/outf2.hpp"

namespace corvane {
namespace {

constexpr int kSets = 41;
constexpr int kOwnSources = 4;    // sources 4d-3 .. 4d of data set d: 164
constexpr int kSharedSources = 12;  // sources 165 .. 176, three per data set
constexpr int kSources = kSets * kOwnSources + kSharedSources;
constexpr int kLines = 15;  // Q2 lines of the grid
constexpr int kNodes = 50;  // x nodes per line
constexpr double kS = 101200.0;

double q2Of(int j) { return 5.0 * std::pow(1.2, j - 1); }
double xOf(int i, int j) {
  const double low = 2.0 * q2Of(j) / kS;
  return low * std::pow(0.8 / low, (i - 1) / double(kNodes - 1));
}

void writeGrid() {
  std::ofstream out("grid.dat");
  out.precision(9);
  out << kLines << ' ' << kNodes << '\n';
  for (int j = 1; j <= kLines; ++j) {
    out << q2Of(j);
    for (int i = 1; i <= kNodes; ++i) out << ' ' << xOf(i, j);
    out << '\n';
  }
}

// Data set d: `rows` nodes 7 apart from node 53d (mod 750), its own four
// sources, three of the shared ones and one uncorrelated column.
void writeSet(int d, int rows, std::mt19937& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::ofstream out("set" + std::to_string(d) + ".dat");
  out.precision(9);
  const int shared[3] = {165 + d % 12, 165 + (d + 4) % 12, 165 + (d + 8) % 12};
  out << "&FHEAD NF2FILE=" << rows << ", NSFILE=8, SYSTYPE=";
  for (int k = 1; k <= kOwnSources; ++k) out << kOwnSources * (d - 1) + k << ' ';
  out << shared[0] << ' ' << shared[1] << ' ' << shared[2] << " 0, REACTION=615 &END\n";
  for (int r = 0; r < rows; ++r) {
    const int node = (53 * d + 7 * r) % (kLines * kNodes);
    const int i = node % kNodes + 1;
    const int j = node / kNodes + 1;
    const double value = 1.0 + 0.3 * uniform(rng);
    out << q2Of(j) << ' ' << xOf(i, j) << ' ' << value << ' ' << value * (0.01 + 0.02 * uniform(rng));
    for (int k = 0; k < 7; ++k) out << ' ' << value * 0.01 * normal(rng);
    out << ' ' << value * 0.005 << '\n';
  }
}

class RealScale : public testing::EngineDirectory {};

TEST_F(RealScale, AveragesAgreeWithTheDenseSolution) {
  std::mt19937 rng(20);
  writeGrid();
  std::string steering = "&INPUT NF2FILES=41, F2FILES=";
  int measurements = 0;
  for (int d = 1; d <= kSets; ++d) {
    const int rows = d == kSets ? 3000 - 73 * (kSets - 1) : 73;
    writeSet(d, rows, rng);
    measurements += rows;
    steering += "'set" + std::to_string(d) + ".dat' ";
  }
  ASSERT_EQ(measurements, 3000);
  steering += ", Q2XGRID='grid.dat', COMEXP=101200., NREACT=1, RLIST=615, IOUT=111 &END\n&SYST NSYSTOT=176 &END\n";

  auto store = std::make_unique<Store>();
  std::ostringstream text;
  Printer out(text);
  std::istringstream in(steering);
  readf2(*store, in, out);
  ASSERT_EQ(store->cf2i.NSYSTOT, kSources);
  ASSERT_EQ(store->cf2i.NDATASET, kSets);
  ASSERT_EQ(testing::measurementCount(*store), 3000);
  const testing::DenseSolution want = testing::denseSolution(*store);
  fitf2(*store, out);
  outf2(*store, out);

  const int nf2 = store->cf2i.NF2;
  ASSERT_EQ(static_cast<int>(want.ave.size()), nf2);
  for (int p = 1; p <= nf2; ++p) {
    const double ave = want.ave[static_cast<std::size_t>(p - 1)];
    EXPECT_NEAR(store->cf2out.AVE(p), ave, 1e-6 * std::fabs(ave)) << "grid point " << p;
  }
  for (int j = 1; j <= kSources; ++j) {
    const double shift = want.shift[static_cast<std::size_t>(j - 1)];
    EXPECT_NEAR(store->cf2out.SHIFT(j), shift, 1e-6 * (1 + std::fabs(shift))) << "source " << j;
  }
}

// The numbers of one record from column `from` on.
std::vector<double> numbersOf(const std::string& record, std::size_t from) {
  std::istringstream in(record.substr(from));
  std::vector<double> numbers;
  for (double v; in >> v;) numbers.push_back(v);
  return numbers;
}

// Rows of the correlation matrix of tab.dat longer than the 100 values of a
// record go on in further records, the number field blank.
TEST_F(RealScale, CorrelationRowsOfMoreThan100SourcesContinue) {
  std::mt19937 rng(21);
  writeGrid();
  std::string steering = "&INPUT NF2FILES=41, F2FILES=";
  for (int d = 1; d <= kSets; ++d) {
    writeSet(d, 20, rng);
    steering += "'set" + std::to_string(d) + ".dat' ";
  }
  steering += ", Q2XGRID='grid.dat', COMEXP=101200., NREACT=1, RLIST=615, IOUT=100 &END\n&SYST NSYSTOT=176 &END\n";
  auto store = std::make_unique<Store>();
  std::ostringstream text;
  Printer out(text);
  std::istringstream in(steering);
  readf2(*store, in, out);
  fitf2(*store, out);

  std::istringstream tab(readAll("output/tab.dat"));
  std::vector<std::string> records;
  for (std::string line; std::getline(tab, line);) records.push_back(line);
  auto at = std::find(records.begin(), records.end(), "* Correlation matrix for systematic sources");
  ASSERT_NE(at, records.end());
  std::size_t k = static_cast<std::size_t>(at - records.begin()) + 2;
  std::vector<std::vector<double>> rows;
  for (int i = 1; i <= kSources; ++i, k += 2) {
    ASSERT_LT(k + 1, records.size());
    EXPECT_EQ(records[k].substr(0, 4), (i < 10 ? "   " : i < 100 ? "  " : " ") + std::to_string(i));
    EXPECT_EQ(records[k + 1].substr(0, 4), "    ") << "row " << i;
    std::vector<double> row = numbersOf(records[k], 4);
    ASSERT_EQ(row.size(), 100u) << "row " << i;
    const std::vector<double> more = numbersOf(records[k + 1], 4);
    ASSERT_EQ(more.size(), 76u) << "row " << i;
    row.insert(row.end(), more.begin(), more.end());
    rows.push_back(row);
  }
  for (int i = 0; i < kSources; ++i) {
    EXPECT_EQ(rows[i][i], 1.0);
    for (int j = 0; j < i; ++j) ASSERT_EQ(rows[i][j], rows[j][i]) << "sources " << i + 1 << " and " << j + 1;
  }
}

}  // namespace
}  // namespace corvane
