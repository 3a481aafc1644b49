// The fractal parametrisation: its FL models, its two entry points, the
// once-only lines and the parameter file.
#include <gtest/gtest.h>

#include <cmath>

#include "run/fatal.hpp"
#include "synthetic_tables.hpp"
#include "theory/fitfract.hpp"
#include "theory/fractal.hpp"

namespace corvane {
namespace {

using namespace theory_testing;

// F2 written out independently in double precision from the built-in values.
double referenceF2(double x, double q2) {
  // The f suffixes matter: the constants are rounded to float first and widened afterwards, so the
  // reference starts from float values although it computes in double.
  const double d0 = 0.675585f, d1 = 0.0554421f, d2 = 1.08f, d3 = -1.198858f, q0 = 0.1115989f;
  const double lnX = std::log(x);
  const double a = d0 * q0 * std::pow(q2 / (q2 + q0), d2 - 1) * std::pow(x, 1 - d2) / (1 + d3 - d1 * lnX);
  return a * (std::pow(x, -d1 * std::log(1 + q2 / q0)) * std::pow(1 + q2 / q0, d3 + 1) - 1);
}

// One FL hypothesis: the IRSTUDY that selects it and the ratio FL / F2 it should lead to.
struct FlCase {
  const char* name;
  int irstudy;
  double flOverF2;
};

class FractalFlModels : public testing::TestWithParam<FlCase> {};

TEST_P(FractalFlModels, ReducedCrossSection) {
  const FlCase& c = GetParam();
  TheoryBench bench(freshDirectory("fractal_fl"));
  bench.store->cf2i.IRSTUDY = c.irstudy;
  const float x = 2.0e-4f, q2 = 2.0f;
  const double f2 = referenceF2(x, q2);
  // FL enters with the weight y^2 / Y+, which vanishes at y = 0, so the three models must agree
  // there.
  EXPECT_NEAR(fitfract(bench.theory(), x, q2, 0.0f), f2, 1e-6) << "y = 0 gives F2 for every model";
  const double y = 0.6;
  const double yPlus = 1 + (1 - y) * (1 - y);
  // At y = 0.6 the weight is 0.36 / 1.16 = 0.310. With FL = F2 / 2 the reduced cross-section is
  // 0.845 F2, with the constant ratio 0.885 F2, and without FL it is F2.
  EXPECT_NEAR(fitfract(bench.theory(), x, q2, 0.6f), f2 * (1 - y * y / yPlus * c.flOverF2), 1e-6);
  // fitfract ran twice on this bench, so the once-only line has to be remembered between calls,
  // and a new bench starts afresh.
  EXPECT_EQ(countOf(bench.output(), "Init fit fract"), 1);
}

// A constant ratio R gives FL = F2 R / (1 + R), here 0.5865549 / 1.5865549 = 0.3697.
INSTANTIATE_TEST_SUITE_P(Cases, FractalFlModels,
                         testing::Values(FlCase{"ConstantRatio", 0, 0.5865549f / (1 + 0.5865549f)},
                                         FlCase{"NoFl", 1, 0.0}, FlCase{"HalfF2", 2, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FractalFlModels, OtherIrstudyStopsTheRun) {
  TheoryBench bench(freshDirectory("fractal_irstudy"));
  // 0, 1 and 2 are the values with a model; 3 is the first beyond them.
  bench.store->cf2i.IRSTUDY = 3;
  try {
    fitfract(bench.theory(), 0.01f, 2.0f, 0.1f);
    FAIL() << "IRSTUDY 3 accepted";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.output(), " FitFract: wrong IRSTUDY --- stop\n");
  }
}

TEST(FractalFile, SameValuesAsTheBuiltInOnesAndItsLinesOnce) {
  TheoryBench bench(writeSyntheticTables("fractal_file"));
  for (float q2 : {0.5f, 2.0f, 2.9f}) {
    for (float y : {0.0f, 0.3f, 0.8f}) {
      // Evaluated in a statement of its own. Inside the macro the order of the two calls would be
      // open, and with it the order of the lines compared below.
      const float fromFile = fitfracth(bench.theory(), 1.0e-3f, q2, y);
      EXPECT_FLOAT_EQ(fromFile, fitfract(bench.theory(), 1.0e-3f, q2, y));
    }
  }
  // The initial line appears twice because each entry point announces itself once, fitfracth with
  // the parameters it read and fitfract without them. The nine rounds of the loop add nothing
  // more.
  EXPECT_EQ(bench.output(),
            " Init fit fract\n"
            " Fractal parameters:\n"
            "    0.675585    0.055442    1.080000   -1.198858    0.111599    0.586555\n"
            " Init fit fract\n");
}

TEST(FractalFile, MissingOrMalformedStopsTheRunNamingThePath) {
  const std::filesystem::path dir = freshDirectory("fractal_bad");
  TheoryBench missing(dir);
  EXPECT_THROW(fitfracth(missing.theory(), 0.01f, 1.0f, 0.1f), RunFailure);
  // Three fields of 16 characters where the record needs six, so the fourth is the first one
  // missing.
  writeText(dir / "fractout.dat", "  0.67558497E+00  0.55442099E-01  0.10800000E+01\n");
  // Created after the file is written and separate from the first bench, which has already failed
  // on the absent file.
  TheoryBench shortRecord(dir);
  try {
    fitfracth(shortRecord.theory(), 0.01f, 1.0f, 0.1f);
    FAIL() << "three fields accepted";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.output().rfind(" Error reading theory table:\n " + (dir / "fractout.dat").string() +
                                         "\n field 4 of the (6E16.8) record",
                                     0),
              0u)
        << failure.output();
  }
}

TEST(FortranRealField, EditDescriptorInput) {
  struct Case {
    const char* field;
    bool ok;
    double value;
  };
  // The second argument of the parser, 8, is the number of implied decimals, used when the field
  // has no point: 12345678 becomes 0.12345678, and 2E+01 becomes 2 * 10^-8 * 10 = 2e-7. A written
  // point overrides it. D is accepted as exponent letter; a blank field is refused.
  const Case cases[] = {{"  0.67558497E+00", true, 0.67558497}, {" -1.5D-01", true, -0.15},
                        {"1.25", true, 1.25},                     {"12345678", true, 0.12345678},
                        {" 2E+01", true, 2.0e-7},                  {"+3.0e2", true, 300.0},
                        {"                ", false, 0.0},          {"0.1x", false, 0.0}};
  for (const Case& c : cases) {
    double value = -1.0;
    EXPECT_EQ(parseFortranReal(c.field, 8, value), c.ok) << c.field;
    // The number is compared for accepted fields alone; what a refused field leaves in value is
    // not laid down.
    if (c.ok) {
      EXPECT_NEAR(value, c.value, 1e-15) << c.field;
    }
  }
}

}  // namespace
}  // namespace corvane
