// The swimming dispatcher on synthetic tables: which theory value each code
// and setting selects, the lines it prints and the settings it restores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/cross_sections.hpp"
#include "theory/dsdq2.hpp"
#include "theory/f2swim.hpp"
#include "theory/fitfract.hpp"
#include "theory/redx.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// Each test gets a new fixture, hence an empty output, a new store and tables not yet loaded. Only
// the directory with the files is shared by the suite.
class Swimming : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(writeSyntheticTables("f2swim"));
    // Eight files with one line per grid node pair are costly to write, a reason to do it once for
    // the suite.
    writeReducedTables(*dir_);
  }
  // Frees only the path object; the files go with the scratch directory when the process ends.
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    // The three reactions are entries 1 to 3 of the list, and RPOLAR is indexed alike, so
    // RPOLAR(1) belongs to 515.
    Cf2i& i = bench.store->cf2i;
    i.YMAXINT = 1.0f;
    i.NREACT = 3;
    i.RLIST(1) = 515;
    i.RLIST(2) = 615;
    i.RLIST(3) = 10615;
  }
  // The default ymaxIn equals YMAXINT as set above, so a test that leaves it out asks for no
  // correction of the y range.
  float swim(int reaction, float q2In, float xIn, float q2Out, float xOut, float ymaxIn = 1.0f,
             float polarIn = 0.0f, float s = kS) {
    return f2swim(bench.tables, *bench.store, bench.out, reaction, q2In, xIn, q2Out, xOut, ymaxIn, polarIn, s);
  }
  // The reference TheoryBench, separate from the one under test, for expected values.
  Theory expected() { return reference.theory(); }
  static std::string moveLine(float q2In, float xIn, float q2Out, float xOut, float ratio) {
    static const Format kMove("(2F13.7,' -> ',2F13.7,' Scale=',F10.4)");
    return kMove.render(q2In, xIn, q2Out, xOut, ratio);
  }

  static constexpr float kS = 100000.0f;
  static std::filesystem::path* dir_;
  // The initialisers dereference dir_, which works because gtest runs SetUpTestSuite before it
  // constructs the first fixture.
  TheoryBench bench{*dir_};
  TheoryBench reference{*dir_};
};
std::filesystem::path* Swimming::dir_ = nullptr;

TEST_F(Swimming, OnItsNodeNothingToDo) {
  EXPECT_EQ(swim(615, 10.0f, 0.001f, 10.0f, 0.001f), 1.0f);
  // The differences are 0.0005 in Q2 and 5e-8 in x, both inside the tolerances.
  EXPECT_EQ(swim(515, 10.0005f, 0.00100005f, 10.0f, 0.001f), 1.0f) << "within 0.001 and 1e-7";
  EXPECT_EQ(swim(999, 10.0f, 0.001f, 10.0f, 0.001f), 1.0f) << "not even an unknown code is reported";
  EXPECT_EQ(bench.output(), "");
}

// On the node with another polarisation: the full path, ratio 1 for NC.
TEST_F(Swimming, OnItsNodeWithAnotherPolarisation) {
  bench.store->cf2i.RPOLAR(1) = 0.2f;
  // The point does not move, but the measured -0.3 differs from the target 0.2, which is enough to
  // leave the early return and print.
  EXPECT_EQ(swim(515, 10.0f, 0.001f, 10.0f, 0.001f, 1.0f, -0.3f), 1.0f);
  EXPECT_EQ(bench.output(), " Interpolation for reaction = 515\n" + moveLine(10.0f, 0.001f, 10.0f, 0.001f, 1.0f) +
                                "Correct for Polarization -0.3000 ->  0.2000\n");
}

TEST_F(Swimming, LaterReactionEntryGivesTheTargetPolarisation) {
  Cf2i& i = bench.store->cf2i;
  // Now 515 stands in entries 1 and 3 with different polarisations, and the later one has to win.
  i.RLIST(3) = 515;
  i.RPOLAR(1) = 0.2f;
  i.RPOLAR(3) = -0.4f;
  // The measured value equals that of entry 1, so if the first match were used there would be no
  // polarisation line at all.
  swim(515, 10.0f, 0.001f, 10.0f, 0.001f, 1.0f, 0.2f);
  EXPECT_NE(bench.output().find("Correct for Polarization  0.2000 -> -0.4000\n"), std::string::npos)
      << bench.output();
}

// Each move names its own reaction, also when the reactions alternate.
TEST_F(Swimming, EveryMoveNamesItsReaction) {
  std::string expectedOutput;
  // The same move of 515 comes up three times, so a ratio that is already known must still print
  // its lines.
  for (const int reaction : {515, 615, 615, 515, 10615, 515}) {
    const float ratio = swim(reaction, 12.0f, 0.0012f, 10.0f, 0.001f);
    expectedOutput += " Interpolation for reaction = " + std::to_string(reaction) + "\n" +
                      moveLine(12.0f, 0.0012f, 10.0f, 0.001f, ratio);
  }
  EXPECT_EQ(bench.output(), expectedOutput);
}

TEST_F(Swimming, NcAndCcRatiosOfTheirCrossSections) {
  const float ratio = swim(515, 12.0f, 0.0012f, 10.0f, 0.001f);
  // The ratio is theory at the target over theory at the measured point, so multiplying a
  // measurement by it moves it to the target. Code 515 goes with charge -1.
  EXPECT_FLOAT_EQ(ratio, signc2(expected(), 0.001f, 10.0f, -1.0f, kS) / signc2(expected(), 0.0012f, 12.0f, -1.0f, kS));
  EXPECT_EQ(bench.output(), " Interpolation for reaction = 515\n" + moveLine(12.0f, 0.0012f, 10.0f, 0.001f, ratio));
  EXPECT_FLOAT_EQ(swim(3615, 600.0f, 0.03f, 500.0f, 0.02f),
                  sigcc(expected(), 0.02f, 500.0f, 1.0f, kS) / sigcc(expected(), 0.03f, 600.0f, 1.0f, kS));
}

// 615 without options: the measured point's Q2 picks one function for both values.
TEST_F(Swimming, PositronNcChoiceAtQ2Four) {
  const float below = swim(615, 3.99f, 0.001f, 4.5f, 0.001f);
  // The target 4.5 lies above 4, yet the fit is used there too, because the measured 3.99 decides.
  // Choosing per point would divide values of two different models. The last argument is y = Q2 /
  // (S x), here 4.5 / 100 = 0.045.
  EXPECT_FLOAT_EQ(below, fitfract(expected(), 0.001f, 4.5f, 4.5f / (kS * 0.001f)) /
                             fitfract(expected(), 0.001f, 3.99f, 3.99f / (kS * 0.001f)));
  // Two evaluations of the fit, but its parameters are announced once.
  EXPECT_EQ(countOf(bench.output(), "Init fit fract"), 1);
  const float at = swim(615, 4.0f, 0.001f, 4.5f, 0.001f);
  // At exactly 4 the denominator comes from the reference tables inside signc2, while the
  // numerator at 4.5 comes from the expansions.
  EXPECT_FLOAT_EQ(at, signc2(expected(), 0.001f, 4.5f, 1.0f, kS) / signc2(expected(), 0.001f, 4.0f, 1.0f, kS));
}

TEST_F(Swimming, FractalForPositronsAndTablesForElectronsWhenBothSet) {
  bench.store->cf2i.LFRACTAL = true;
  bench.store->cf2i.LORVA02 = true;
  const float positron = swim(615, 20.0f, 0.002f, 25.0f, 0.002f);
  EXPECT_FLOAT_EQ(positron, fitfract(expected(), 0.002f, 25.0f, 25.0f / (kS * 0.002f)) /
                                fitfract(expected(), 0.002f, 20.0f, 20.0f / (kS * 0.002f)));
  // The positron point must not touch the reduced tables even though their option is set.
  EXPECT_EQ(countOf(bench.output(), "Read from file="), 0);
  const float sqrtS = std::sqrt(kS);
  const float electron = swim(515, 20.0f, 0.002f, 25.0f, 0.002f);
  EXPECT_FLOAT_EQ(electron, redx(expected(), 0.002f, 25.0f, 1, sqrtS, 0) / redx(expected(), 0.002f, 20.0f, 1, sqrtS, 0));
  // Four processes at two energies make eight files, each read once although two values were
  // needed.
  EXPECT_EQ(countOf(bench.output(), "Read from file="), 8);
}

// Single-differential data: the y-range correction alone when only ymax differs.
TEST_F(Swimming, SingleDifferentialYRange) {
  const float ratio = swim(10615, 20.0f, 3.0f, 20.0f, 3.0f, 0.5f);
  const auto integral = [&](float ymax) {
    return dsdq2(expected(), 2, 20.0f, ymax, 0.0f, 0.0f, 920.0f, 27.6f, 1.0f, 0.0f);
  };
  // Q2 and the second coordinate are unchanged, so only the upper limit of y differs: integral up
  // to 1 over integral up to 0.5, hence a ratio above 1.
  EXPECT_FLOAT_EQ(ratio, integral(1.0f) / integral(0.5f));
  EXPECT_GT(ratio, 1.0f);
  EXPECT_EQ(bench.output(), " Interpolation for reaction = 10615\n" + moveLine(20.0f, 3.0f, 20.0f, 3.0f, ratio) +
                                "Correct for Y integration range 0.50 -> 1.00\n");
}

TEST_F(Swimming, SingleDifferentialWithoutTheMarkerIsLeftAlone) {
  // Q2 moves from 20 to 25 and ymax differs, yet the ratio stays 1; the y range line is printed
  // all the same.
  EXPECT_EQ(swim(20615, 20.0f, 2.0f, 25.0f, 2.0f, 0.5f), 1.0f);
  EXPECT_EQ(bench.output(), " Interpolation for reaction = 20615\n" + moveLine(20.0f, 2.0f, 25.0f, 2.0f, 1.0f) +
                                "Correct for Y integration range 0.50 -> 1.00\n");
}

TEST_F(Swimming, UnknownReactionIsReportedAndLeftAlone) {
  EXPECT_EQ(swim(999, 12.0f, 0.0012f, 10.0f, 0.001f), 1.0f);
  // The report comes before the usual lines of the move, which are still printed with ratio 1.
  EXPECT_EQ(bench.output(), " UNKNOWN REACTION= 999\n NO INTERPOLATION\n Interpolation for reaction = 999\n" +
                                moveLine(12.0f, 0.0012f, 10.0f, 0.001f, 1.0f));
}

// x = 0.98 lies outside the expansions: no ratio can be formed.
TEST_F(Swimming, ZeroTheoryValueLeavesThePointWithAWarning) {
  // The measured x = 0.98 is above the limit 0.97 and gives theory value 0, which cannot be a
  // denominator; the target 0.96 is inside.
  EXPECT_EQ(swim(515, 12.0f, 0.98f, 10.0f, 0.96f), 1.0f);
  EXPECT_EQ(bench.output().rfind(" Warning: no swimming for reaction 515 from Q2= 12 x= 0.98 theory values 0 ", 0),
            0u)
      << bench.output();
  EXPECT_NE(bench.output().find(moveLine(12.0f, 0.98f, 10.0f, 0.96f, 1.0f)), std::string::npos);
}

// The swimming runs with IRSTUDY 0 (so a value the fractal fit rejects does not
// stop it) and gives the setting back on every way out.
TEST_F(Swimming, IrstudyRestoredOnEveryPath) {
  int& irstudy = bench.store->cf2i.IRSTUDY;
  // 7 is neither 0 nor 1, so resetting to a fixed value instead of the saved one would be noticed.
  irstudy = 7;
  swim(615, 10.0f, 0.001f, 10.0f, 0.001f);
  EXPECT_EQ(irstudy, 7) << "nothing to do";
  swim(615, 2.0f, 0.001f, 2.5f, 0.001f);
  EXPECT_EQ(irstudy, 7) << "fractal fit";
  swim(999, 2.0f, 0.001f, 2.5f, 0.001f);
  EXPECT_EQ(irstudy, 7) << "unknown reaction";
  TheoryBench empty(freshDirectory("f2swim_empty"));
  // The empty directory makes loading a table throw from within the swimming, so the setting has
  // to be restored during unwinding. The store is the one under test; only tables and output are
  // new.
  EXPECT_THROW(f2swim(empty.tables, *bench.store, empty.out, 515, 12.0f, 0.0012f, 10.0f, 0.001f, 1.0f, 0.0f, kS),
               RunFailure);
  EXPECT_EQ(irstudy, 7) << "failure";
}

// Threads looking up overlapping keys at once: every lookup gives the value
// of its own key (whichever thread computed it), and a key once held is not
// computed again.
TEST(SwimCacheTest, ThreadsGetEachKeysOwnValue) {
  SwimCache cache;
  constexpr int kKeys = 4000, kThreads = 4;
  const auto keyOf = [](int k) {
    // The first two fields repeat for many k, while the third and fourth identify k, so a lookup
    // that compared only part of the key would return a wrong value.
    return SwimCache::Key{k % 3, std::uint32_t(k % 7), std::uint32_t(k), std::uint32_t(3 * k + 1), 17};
  };
  const auto valueOf = [](int k) { return 0.5f * static_cast<float>(k) + 1.0f; };
  std::atomic<int> computed{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kKeys; ++n) {
        const int k = (n * (t + 1)) % kKeys;  // each thread its own order of the same keys
        // The callable runs only if the key is not held; the returned value may come from another
        // thread's computation.
        const float v = cache.value(keyOf(k), [&] {
          ++computed;
          return valueOf(k);
        });
        if (v != valueOf(k)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The thread with stride 1 visits all keys, so at least kKeys values are computed. More are
  // allowed, as two threads may miss the same key at the same time.
  EXPECT_GE(computed.load(), kKeys);
  const int before = computed.load();
  for (int k = 0; k < kKeys; ++k) {
    // The true values start at 1, so -1 would reveal a key that was computed again.
    EXPECT_EQ(cache.value(keyOf(k), [&] { ++computed; return -1.0f; }), valueOf(k)) << k;
  }
  EXPECT_EQ(computed.load(), before);
}

}  // namespace
}  // namespace corvane
