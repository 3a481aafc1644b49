// The averaged tables output/tab.dat (three variants and the heading-only
// form), output/f2.dat and output/fl.dat, byte for byte against golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "results/averaged_table.hpp"
#include "results_fixture.hpp"

namespace corvane {
namespace {

using testing::golden;
using testing::readFile;

class AveragedTable : public testing::OutputDirectory {
 protected:
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::unique_ptr<testing::SolutionTables> solution = std::make_unique<testing::SolutionTables>();

  void SetUp() override {
    OutputDirectory::SetUp();
    testing::fillTwoReactionStore(*store, *solution);
  }
  void write() { writeAveragedTables(*store, solution->views()); }
};

// How the golden rows were obtained (fixture in results_fixture.hpp):
// grid point 1 (reaction 615, Q2 10, x 0.001, y 0.1) has AVE 1.25, EUNC 0.05,
// ESTAT 0.03, ETOT 0.13, diag 400.
//  - uncorrelated systematic error sqrt(0.05^2 - 0.03^2) = 0.04;
//  - H = 1: Uncor = 100 EUNC/AVE = 4.0; the reaction's sources are 2 then 1:
//    S(2) = -100 (-7.5)(0.8)/(400 1.25) = 1.20, S(1) = -100 (5)(0.5)/500 = -0.50;
//  - H = 3: R(k) = -100 corr2(k)/(diag sqrt(lambda(k)) AVE) with corr2 = -2.5, 5, -3
//    and lambda = 0.25, 1, 4: 2.5/(400 0.5 1.25)·100 = 1.0, -1.0, 0.3;
//  - correlation block: rho12 = 0.2/sqrt(0.25 0.64) = 0.5, rho23 = -0.2/0.8 = -0.25.
// Grid point 4 has ESTAT a rounding above EUNC: its uncorrelated systematic
// error is written as 0, and source 1, which does not touch it, as -0.00
// (the sign of -100·0). Reaction 3615 has no points: its headers only.
struct VariantCase {
  int iout;
  const char* goldenFile;
};

class TabVariants : public AveragedTable, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(TabVariants, MatchGoldenFile) {
  store->cdebug.IOUT = GetParam().iout;
  write();
  EXPECT_EQ(readFile("output/tab.dat"), golden(GetParam().goldenFile));
  EXPECT_FALSE(std::filesystem::exists("output/f2.dat"));
}

INSTANTIATE_TEST_SUITE_P(Hundreds, TabVariants,
                         ::testing::Values(VariantCase{100, "tab_h1.dat"},   // percent table, correlations
                                           VariantCase{200, "tab_h2.dat"},   // declared sources, correlations
                                           VariantCase{300, "tab_h3.dat"},   // rotated sources, no correlations
                                           VariantCase{1403, "tab_h4.dat"},  // heading records only
                                           VariantCase{9000 + 900, "tab_h4.dat"}));

TEST_F(AveragedTable, NoTabWhenHundredsDigitIsZero) {
  for (int iout : {0, 13, 1099}) {
    store->cdebug.IOUT = iout;
    write();
    EXPECT_FALSE(std::filesystem::exists("output/tab.dat")) << "IOUT " << iout;
  }
}

// F2/FL extraction: point 1 gets an FL parameter (p = 5); the others have FL
// removed by the decoupling (value 0, diag 1, no couplings).
//  f2.dat point 1: y column YMAXF2 = 0.15; Ra(k) = -corr2/(diag sqrt(lambda)):
//    2.5/(400 0.5) = 0.0125, -5/400 = -0.0125, 3/800 = 0.00375 (binary just below, 0.0037).
//  fl.dat point 1: AVE 0.3, ESTAT 0.075, sqrt(0.125^2 - 0.075^2) = 0.1, ETOT 0.25;
//    Ra = 3.2/(64 0.5) = 0.1, -6.4/64 = -0.1, 0.
//  removed FL: value 0, ESTAT 1, uncorrelated systematic 0, ETOT 1, zero columns.
TEST_F(AveragedTable, StructureFunctionTablesMatchGoldenFiles) {
  store->cf2i.IAVMETH = 1;
  store->cf2i.NPAR = 8;
  store->cdebug.IOUT = 300;  // ignored with IAVMETH != 0
  testing::setResult(*store, 5, {0.3f, 0.125f, 0.075f, 0.2f, 0.25f});
  solution->diag(5) = 64;
  solution->corr2(1, 5) = -3.2;
  solution->corr2(2, 5) = 6.4;
  for (int p = 6; p <= 8; ++p) {
    testing::setResult(*store, p, {0.f, 1.f, 1.f, 0.f, 1.f});
    solution->diag(p) = 1;
  }
  write();
  EXPECT_EQ(readFile("output/f2.dat"), golden("f2.dat"));
  EXPECT_EQ(readFile("output/fl.dat"), golden("fl.dat"));
  EXPECT_FALSE(std::filesystem::exists("output/tab.dat"));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// 101 sources on one reaction with one point: every list outruns its format.
class ManySources : public AveragedTable {
 protected:
  static constexpr int kSources = 101;
  void SetUp() override {
    AveragedTable::SetUp();
    Cf2i& i = store->cf2i;
    i.NF2 = 1;
    i.NPAR = 1;
    i.NREACT = 1;
    i.RLIST(1) = 615;
    i.NF2REA(1) = 1;
    i.IREAF2(1) = 615;
    i.NSYSTOT = kSources;
    i.NSYSREA(1) = kSources;
    for (int j = 1; j <= kSources; ++j) {
      i.ISYSREA(j, 1) = j;
      store->cn.SYSNAM(j).assign("src" + std::to_string(j));
      store->cf2outd.SHIFTERR(j) = 1;
      solution->corr(j, 1) = -4;  // S = 100 4/(400 1.25) = 0.8
      solution->corr2(j, 1) = -4;
      solution->lambda(j) = 1;
      for (int k = 1; k <= kSources; ++k) solution->v(j, k) = j == k ? 1 : 0;
    }
  }
};

TEST_F(ManySources, RotatedBlockListsAtMost99NumbersAndRowsContinue) {
  store->cdebug.IOUT = 300;
  write();
  const std::vector<std::string> tab = lines(readFile("output/tab.dat"));
  ASSERT_EQ(tab.size(), 6u);  // heading, count, block header, value record, two effect lines
  EXPECT_EQ(tab[1], "  101");
  std::string numbers;
  for (int k = 1; k <= 99; ++k) numbers += (k < 10 ? " " : "") + std::to_string(k);
  EXPECT_EQ(tab[2], "    1     AVE101101  615101200.000 O" + numbers);
  EXPECT_EQ(tab[4].size(), 800u);  // 100 x F8.4
  EXPECT_EQ(tab[4].substr(0, 8), "  0.8000");
  EXPECT_EQ(tab[5], "  0.8000");
}

TEST_F(ManySources, PercentTableHeaderAndRowsContinueWithTheFormatRestarted) {
  store->cdebug.IOUT = 100;
  write();
  const std::vector<std::string> tab = lines(readFile("output/tab.dat"));
  // Correlation rows: i and 100 values, then the 101st on a record of its
  // own in the same columns, the number field blank (not the value cut to
  // an integer in it).
  EXPECT_EQ(tab[5].substr(0, 14), "   1  1.000000");
  EXPECT_EQ(tab[5].size(), 4u + 100 * 10);
  EXPECT_EQ(tab[6], "      0.000000");
  // Percent table: header with all 101 names; the last one continues under
  // the restarted format, '*' and A9 (its first nine characters).
  const auto header = std::find_if(tab.begin(), tab.end(), [](const std::string& l) { return l.rfind("*      Q2", 0) == 0; });
  ASSERT_NE(header, tab.end());
  EXPECT_EQ(header->size(), 1u + 9 + 30 + 4 + 100 * 10);
  EXPECT_EQ(*(header + 1), "*src101   ");
  // Row: 4 F12.6 and 100 F6.2, the 101st effect continues under F12.6.
  EXPECT_EQ((header + 2)->size(), 4u * 12 + 100 * 6);
  EXPECT_EQ(*(header + 3), "    0.800000");
}

}  // namespace
}  // namespace corvane
