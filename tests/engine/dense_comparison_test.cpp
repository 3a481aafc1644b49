// The block solution against an independent dense solution of the full
// normal equations on random averaging problems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "engine/fitf2.hpp"
#include "results/outf2.hpp"
#include "common/read_file.hpp"
#include "problems.hpp"

namespace corvane {
namespace {

using testing::DenseSolution;
using testing::ProblemShape;

// Agreement expected: single-precision rounding of the stored results.
constexpr double kTolerance = 1e-6;

class DenseComparison : public testing::EngineDirectory,
                        public ::testing::WithParamInterface<ProblemShape> {};

TEST_P(DenseComparison, ResultsMatchTheFullNormalEquations) {
  const ProblemShape& shape = GetParam();
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, shape);
  // The reference is solved before fitf2() runs, so nothing that the fit writes into the store can
  // enter it.
  const DenseSolution want = testing::denseSolution(*store);
  std::ostringstream text;
  Printer out(text);
  fitf2(*store, out);

  const int npar = static_cast<int>(want.ave.size());
  // The loops below index the reference by NPAR, so a different count has to end the test here.
  ASSERT_EQ(store->cf2i.NPAR, npar);
  EXPECT_EQ(testing::numberAfter(text.str(), "Total number of SF/X-section points="), npar);
  const Cf2out& res = store->cf2out;
  for (int p = 1; p <= npar; ++p) {
    const std::size_t k = static_cast<std::size_t>(p - 1);
    // Under LOGAVE the grid points are reported as values with absolute errors.
    const double scale = shape.logave ? std::exp(want.ave[k]) : 1.0;
    const double ave = shape.logave ? scale : want.ave[k];
    // To first order the error of exp(a) is exp(a) times the error of a: a = 0.1 with error 0.02
    // is reported as 1.105 with error 0.022.
    const double etot = want.etot[k] * scale;
    SCOPED_TRACE("parameter " + std::to_string(p));
    // The total error is part of the scale so that an average near zero is not held to an
    // impossibly small margin.
    EXPECT_NEAR(res.AVE(p), ave, kTolerance * (std::fabs(ave) + etot));
    // The two components are measured against the total error because one of them can vanish:
    // without sources ECOR is zero, and a margin relative to itself would be zero too.
    EXPECT_NEAR(res.EUNC(p), want.eunc[k] * scale, kTolerance * etot);
    EXPECT_NEAR(res.ECOR(p), want.ecor[k] * scale, kTolerance * etot);
    EXPECT_NEAR(res.ETOT(p), etot, kTolerance * etot);
    EXPECT_NEAR(res.ESTAT(p), want.estat[k] * scale, kTolerance * want.estat[k] * scale);
  }
  for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
    const std::size_t k = static_cast<std::size_t>(j - 1);
    SCOPED_TRACE("source " + std::to_string(j));
    // Shifts may lie close to zero, hence the added 1, while their errors below are compared
    // relatively.
    EXPECT_NEAR(res.SHIFT(j), want.shift[k], kTolerance * (1 + std::fabs(want.shift[k])));
    EXPECT_NEAR(store->cf2outd.SHIFTERR(j), want.shiftErr[k], kTolerance * want.shiftErr[k]);
  }
  if (shape.flBlock) return;  // the chi2 lines belong to the plain average

  const std::string printed = text.str();
  // The absolute part, 1e-4, covers the rounding of the four printed decimals; the relative part
  // takes over for large chi2.
  EXPECT_NEAR(testing::numberAfter(printed, "Chi2 EXCLUDING systematics="), want.chi2Data,
              1e-4 + 1e-5 * want.chi2Data);
  EXPECT_NEAR(testing::numberAfter(printed, "TOTAL Chi2/ndf="), want.chi2Total, 1e-4 + 1e-5 * want.chi2Total);
  const int measurements = testing::measurementCount(*store);
  const std::string total = printed.substr(printed.find("TOTAL Chi2/ndf="));
  // The label itself has a slash at index 10. Searching from 11 finds the one between the chi2 and
  // the number of degrees of freedom.
  EXPECT_EQ(testing::numberAfter(total.substr(total.find('/', 11)), "/"), measurements - store->cf2i.NF2)
      << "ndf counts measurements";
}

// The rows range from one data set to twelve and from no source to twenty. The last two flags are
// flBlock and logave, and no row sets both.
const ProblemShape kShapes[] = {
    {"SingleSetNoSources", 11, 1, 20, 0, 1.0, false, false},
    {"WeightedMean", 12, 4, 30, 0, 0.6, false, false},
    {"OneSource", 13, 3, 25, 1, 0.7, false, false},
    {"SharedSources", 14, 5, 40, 8, 0.5, false, false},
    {"TwentySources", 15, 8, 60, 20, 0.5, false, false},
    {"SparseManySets", 16, 12, 50, 20, 0.25, false, false},
    {"Logarithms", 17, 4, 30, 6, 0.6, false, true},
    {"FlBlockSoftLimits", 18, 5, 20, 6, 0.7, true, false},
    {"FlBlockNoSources", 19, 3, 15, 0, 0.8, true, false},
    {"FlBlockTwentySources", 20, 6, 30, 20, 0.6, true, false},
};

INSTANTIATE_TEST_SUITE_P(RandomProblems, DenseComparison, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The products over the couplings and the dense routines of the source
// system run on threads in blocks (32 sources, 64 eigenvector rows), and the
// result files after the solution (chi2 map, tables, covariance, per-Q2
// files) are formed in pieces on threads: with more sources than a block,
// one thread and three must give the same bits in every result and file.
// With three threads the per-Q2 records are also formed beside the
// covariance output, as the program does, and written after it.
class ThreadCount : public testing::EngineDirectory, public ::testing::WithParamInterface<ProblemShape> {};

TEST_P(ThreadCount, DoesNotChangeABit) {
  std::string printed[2];
  std::map<std::string, std::string> files[2];
  std::vector<float> results[2];
  for (int run = 0; run < 2; ++run) {
    setenv("CORVANE_THREADS", run == 0 ? "1" : "3", 1);
    auto store = std::make_unique<Store>();
    testing::fillRandomProblem(*store, GetParam());
    // The rotated-source table, the eigen files, the covariance output and
    // the per-Q2 files with the fitted values.
    store->cdebug.IOUT = 1314;
    std::ostringstream text;
    Printer out(text);
    if (run == 0) {
      fitf2(*store, out);
      outf2(*store, out);
    } else {
      Outf2Records records;
      fitf2(*store, out, [&](const MovedMeasurements& moved) { records = formOutf2Records(*store, &moved); });
      writeOutf2Records(records);
    }
    unsetenv("CORVANE_THREADS");
    printed[run] = text.str();
    for (const auto& entry : std::filesystem::directory_iterator("output")) {
      files[run][entry.path().filename().string()] = readAll(entry.path());
    }
    const Cf2out& res = store->cf2out;
    for (int p = 1; p <= store->cf2i.NPAR; ++p) {
      for (float x : {res.AVE(p), res.ECOR(p), res.ETOT(p)}) results[run].push_back(x);
    }
    std::filesystem::remove_all("output");
    std::filesystem::create_directory("output");
  }
  EXPECT_FALSE(files[0].empty());
  EXPECT_TRUE(printed[0] == printed[1]);
  EXPECT_TRUE(files[0] == files[1]);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)), 0);
}

const ProblemShape kThreadShapes[] = {
    {"Average", 31, 20, 200, 90, 0.3, false, false},
    {"FlBlock", 32, 12, 120, 70, 0.4, true, false},
    // Chunks of rows large enough for the assembly to share them out
    // between the threads, and a last chunk of a data set smaller than them.
    {"SharedChunks", 33, 2, 1000, 140, 0.98, false, false},
    // The per-Q2 records convert from logarithms beside the covariance output.
    {"Logarithms", 34, 6, 150, 40, 0.5, false, true},
};

INSTANTIATE_TEST_SUITE_P(BlockedProducts, ThreadCount, ::testing::ValuesIn(kThreadShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
