// The centre-of-mass-energy correction and the single-differential
// integration, on synthetic tables.
#include <gtest/gtest.h>

#include <cmath>

#include "synthetic_tables.hpp"
#include "theory/dsdq2.hpp"
#include "theory/fitfract.hpp"
#include "theory/cross_sections.hpp"
#include "theory/xscorrcme.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// Checks how a measured value is moved from the centre-of-mass energy of its data set to that of
// the run, and how the double-differential theory is summed into a single-differential one.
// energyCorrected is tested on bare numbers first. xscorrcme is then run against synthetic tables,
// with expected values formed from the same signc2, sigcc and fitfract calls that theory code
// offers. Each test gets a fresh TheoryBench holding settings, tables and captured output, while
// the table directory is written once per suite. The dsdq2 tests reuse that fixture, and the last
// one compares the sum with a closed-form integral.
struct CorrectionCase {
  const char* name;
  bool chargedCurrent, logarithmic;
  float value, expected;
};

class EnergyCorrected : public testing::TestWithParam<CorrectionCase> {};

// Theory values 0.950 at the data set's energy and 0.960 at the run's.
TEST_P(EnergyCorrected, AdditiveForNcMultiplicativeForCc) {
  const CorrectionCase& c = GetParam();
  // The theory at the data set's energy comes before the theory at the run's. NC gives 1.000 -
  // 0.950 + 0.960 = 1.010, CC gives 1.000 * 0.960 / 0.950 = 1.0105263.
  const std::optional<float> v = energyCorrected(c.chargedCurrent, c.logarithmic, c.value, 0.950f, 0.960f);
  // ASSERT rather than EXPECT, since the next line dereferences the optional and must not run when
  // it is empty.
  ASSERT_TRUE(v.has_value());
  EXPECT_FLOAT_EQ(*v, c.expected);
}

// In the logarithmic cases the input 0.0 stands for ln 1, so the correction acts on 1 and the
// logarithm is taken again: ln 1.010 for NC, ln(0.960 / 0.950) for CC.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyCorrected,
    testing::Values(CorrectionCase{"Nc", false, false, 1.000f, 1.010f},
                    CorrectionCase{"Cc", true, false, 1.000f, 1.0105263f},
                    CorrectionCase{"NcLogarithm", false, true, 0.0f, std::log(1.010f)},
                    CorrectionCase{"CcLogarithm", true, true, 0.0f, std::log(0.960f / 0.950f)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnergyCorrected, UndefinedChargedCurrentFactorGivesNoValue) {
  EXPECT_FALSE(energyCorrected(true, false, 1.0f, 0.0f, 0.96f).has_value());
  // Neither theory value is zero here, but 1e30 / 1e-30 = 1e60 is beyond the range of a float, so
  // the factor is not finite and no value comes back.
  EXPECT_FALSE(energyCorrected(true, false, 1.0f, 1.0e-30f, 1.0e30f).has_value());
  EXPECT_TRUE(energyCorrected(false, false, 1.0f, 0.0f, 0.96f).has_value()) << "NC is additive";
}

// googletest builds a new fixture object for each test, so changed settings and printed text do
// not leak from one test to the next. The bench member dereferences dir_, which is why the path
// must already be set by SetUpTestSuite.
class Xscorrcme : public testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new std::filesystem::path(writeSyntheticTables("xscorrcme")); }
  // Frees the path object; the files on disk are not touched by this.
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path* dir_;
  TheoryBench bench{*dir_};
  // xscorrcme changes its last argument in place. The value is taken by copy here and returned, so
  // callers can pass literals. The energies are squared ones, with y = Q2 / (s x).
  float corrected(int reaction, float q2, float x, float value, float sFrom = 50000.0f, float sTo = 100000.0f) {
    xscorrcme(bench.tables, *bench.store, bench.out, reaction, q2, x, sFrom, sTo, value);
    return value;
  }
};
std::filesystem::path* Xscorrcme::dir_ = nullptr;

TEST_F(Xscorrcme, EqualEnergiesChangeNothingForEveryCode) {
  for (int reaction : {515, 615, 3515, 3615, 415, 10515, 12345}) {
    // Exact equality, because with equal energies the value must not even pass through a
    // subtraction and addition that could round it.
    EXPECT_EQ(corrected(reaction, 10.0f, 0.01f, 0.737f, 1.0e5f, 1.0e5f), 0.737f) << reaction;
  }
  // Codes 415 and 12345 are in the list too, yet nothing is printed: equal energies are dealt with
  // before a code can be reported as unknown.
  EXPECT_EQ(bench.output(), "");
}

TEST_F(Xscorrcme, ElectronNcAtOrBelowQ2FourIsLeftAlonePositronNcIsNot) {
  // The limit itself belongs to the untouched range: Q2 = 4.0 for electrons returns the input bit
  // for bit.
  EXPECT_EQ(corrected(515, 4.0f, 1.0e-4f, 0.9f), 0.9f);
  // y = 1.2 at the data set's energy (reference value 0), 0.6 at the run's.
  const float x = 5.0e-5f, q2 = 3.0f;
  const Theory t = bench.theory();
  const float expected = 0.9f - signc2(t, x, q2, 1.0f, 50000.0f) + signc2(t, x, q2, 1.0f, 100000.0f);
  EXPECT_FLOAT_EQ(corrected(615, q2, x, 0.9f), expected);
  // Keeps the comparison above meaningful, as it would also pass for an untouched value if both
  // theory values happened to agree.
  EXPECT_NE(expected, 0.9f);
}

TEST_F(Xscorrcme, FractalFitForPositronsWhenAsked) {
  bench.store->cf2i.LFRACTAL = true;
  bench.store->cf2i.IRSTUDY = 2;  // the energy correction keeps the FL hypothesis
  const float x = 1.0e-3f, q2 = 20.0f;
  // Taken after the settings are changed, from the same store xscorrcme uses, so the expected
  // values carry IRSTUDY 2 as well.
  const Theory t = bench.theory();
  // fitfract wants y instead of the energy: 20 / (50000 * 0.001) = 0.4 at the data set's energy
  // and 0.2 at the run's.
  const float from = fitfract(t, x, q2, q2 / (50000.0f * x));
  const float to = fitfract(t, x, q2, q2 / (100000.0f * x));
  EXPECT_FLOAT_EQ(corrected(615, q2, x, 1.2f), 1.2f - from + to);
}

TEST_F(Xscorrcme, ChargedCurrentIsScaled) {
  const float x = 0.05f, q2 = 500.0f;
  const Theory t = bench.theory();
  // Run energy over data set energy; the inverse would move the value the wrong way.
  const float factor = sigcc(t, x, q2, 1.0f, 100000.0f) / sigcc(t, x, q2, 1.0f, 50000.0f);
  EXPECT_FLOAT_EQ(corrected(3615, q2, x, 2.0f), 2.0f * factor);
}

TEST_F(Xscorrcme, UnknownCodeAndLargeCorrectionLines) {
  EXPECT_EQ(corrected(415, 10.0f, 0.01f, 0.3f), 0.3f);
  EXPECT_EQ(bench.output(), " UNKNOWN REACTION= 415\n NO CoME correction\n");
  // Empties the captured text, so that the comparison below sees nothing of the unknown-reaction
  // lines.
  bench.text.str("");
  const float x = 0.001f, q2 = 50.0f;
  const Theory t = bench.theory();
  const float from = signc2(t, x, q2, 1.0f, 50000.0f), to = signc2(t, x, q2, 1.0f, 100000.0f);
  // The return value is dropped on purpose: this call is made for the line it prints.
  corrected(615, q2, x, 0.5f);
  static const Format kLine("('CME >0.2%',F10.2,2F6.2,2F7.3,F7.1)");
  // The fields are Q2, then 1.00 and 0.50, which equal 50 / (50000 * 0.001) and 50 / (100000 *
  // 0.001), the two theory values, and the shift in percent of the uncorrected value 0.5. A shift
  // of 0.01 would show as 2.0.
  EXPECT_EQ(bench.output(), kLine.render(q2, 1.0f, 0.5f, from, to, 100.0f * (to - from) / 0.5f));
}

// Under LOGAVE the difference is compared with the logarithm: below 1 never printed.
TEST_F(Xscorrcme, LogarithmOfAValueBelowOneNeverPrints) {
  bench.store->cstat.LOGAVE = true;
  const float logValue = std::log(0.5f);
  // Same point and same starting value 0.5 as in the test before, where the line was printed. The
  // silence here therefore comes from LOGAVE.
  const float x = 0.001f, q2 = 50.0f;
  const Theory t = bench.theory();
  const float from = signc2(t, x, q2, 1.0f, 50000.0f), to = signc2(t, x, q2, 1.0f, 100000.0f);
  // The shift is applied to the value itself, not to its logarithm: 0.5 is recovered, corrected
  // and turned back into a logarithm.
  EXPECT_FLOAT_EQ(corrected(615, q2, x, logValue), std::log(0.5f - from + to));
  EXPECT_EQ(bench.output(), "");
}

// Outside the expansions both CC theory values are 0: the value stays, one warning.
TEST_F(Xscorrcme, ZeroChargedCurrentTheoryLeavesTheValueWithAWarning) {
  EXPECT_EQ(corrected(3515, 500.0f, 0.98f, 1.5f), 1.5f);
  EXPECT_EQ(countOf(bench.output(), "\n"), 1) << bench.output();
  // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
  // starts-with test that leaves the end of the warning open.
  EXPECT_EQ(bench.output().rfind(" Warning: no CME correction for reaction 3515 at Q2= 500 x= 0.98", 0), 0u)
      << bench.output();
}

// Inherits the suite set-up, which runs again for this suite and writes the tables anew before the
// first test.
class Dsdq2 : public Xscorrcme {
 protected:
  // Beams of 920 and 27.6 give s = 4 * 27.6 * 920 = 101568, charge +1 and no polarisation.
  float integral(float q2, float ymax, float eMin = 0.0f, int mode = 2) {
    return dsdq2(bench.theory(), mode, q2, ymax, eMin, 0.0f, 920.0f, 27.6f, 1.0f, 0.0f);
  }
};

TEST_F(Dsdq2, GrowsWithYmaxAndCoversTheWholeRangeFromOne) {
  const float q2 = 20.0f;
  float previous = 0.0f;
  for (float ymax : {0.0f, 0.01f, 0.05f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    const float value = integral(q2, ymax);
    // Greater or equal, since the first ymax of 0 yields 0, the same as the starting value of
    // previous.
    EXPECT_GE(value, previous) << ymax;
    previous = value;
  }
  EXPECT_GT(previous, 0.0f);
  EXPECT_EQ(integral(q2, 0.0f), 0.0f) << "every point cut away";
  // y = Q2 / (s x) does not exceed 1 in the integration range, so raising ymax beyond 1 admits no
  // further points.
  EXPECT_EQ(integral(q2, 1.0f), integral(q2, 5.0f));
  EXPECT_EQ(integral(q2, 1.0f, 1.0e4f), 0.0f) << "no scattered lepton that energetic";
}

// With the reference tables replaced by the constant 1, the integrand is
// Y+ 2 pi alpha^2 C / Q4 in ln x: the midpoint sum must match its integral.
TEST(Dsdq2Integral, MatchesTheAnalyticIntegralOfAConstantReducedCrossSection) {
  const std::filesystem::path dir = writeSyntheticTables("dsdq2_constant");
  // Overwrites the reference files of the full synthetic set. This has to happen before the bench
  // below is created, so that it cannot pick up the earlier contents.
  for (int t = 0; t < kReferenceTableCount; ++t) {
    writeText(dir / referenceFileName(static_cast<ReferenceTable>(t)),
              referenceText(kReferenceLnX, kReferenceQ2, [](double, double) { return 1.0; }));
  }
  TheoryBench bench(dir);
  // xLow = 20 / 101568 = 1.969e-4 is the x at which y reaches 1; the integral ends at 0.95.
  const double q2 = 20.0, s = 4.0 * 27.6f * 920.0f, xLow = q2 / s, xHigh = 0.95;
  // Y+ = 1 + (1 - a/x)^2 with a = Q2/s; its integral over ln x from xLow to xHigh.
  const auto primitive = [&](double x) { return 2.0 * std::log(x) + 2.0 * xLow / x - xLow * xLow / (2.0 * x * x); };
  // The first two constants are the 2 pi alpha^2 and the C of the comment above. The bracket is
  // about 16.96 - 2 + 0.5 = 15.46, which makes the result about 5037 and the allowed deviation
  // about 0.5.
  const double expected = 3.3458817e-4 * 389383392.0 / (q2 * q2) * (primitive(xHigh) - primitive(xLow));
  // Charge -1 and polarisation 0.3 have no counterpart in the expected formula: with constant
  // tables they must not change the result.
  EXPECT_NEAR(dsdq2(bench.theory(), 2, 20.0f, 1.0f, 0.0f, 0.0f, 920.0f, 27.6f, -1.0f, 0.3f), expected,
              1e-4 * expected);
}

}  // namespace
}  // namespace corvane
