// The FL coefficient of a swum point: after swimming the value stands for the
// cross section at the node, so an extraction must weigh FL with the node's y.
// Two data sets at two energies measure one (Q2, x) off the node; their values
// are the program's own NC cross sections there, so after swimming they are
// the model's cross sections at the node and the extraction must return the
// model's F2 and FL at the node.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "common/scratch_directory.hpp"
#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "theory/cross_sections.hpp"

namespace corvane {
namespace {

constexpr float kQ2 = 10.0f;
constexpr float kEnergies[] = {100000.0f, 64000.0f};  // s of the two data sets (GeV^2)

double flCoefficient(double y) { return y * y / (1 + (1 - y) * (1 - y)); }

struct SwimCase {
  const char* name;
  float xMeasured;
  float xNode;
  bool measuredY;  // LFLCOMEAS
};

std::ostream& operator<<(std::ostream& os, const SwimCase& c) { return os << c.name; }

class FlCoefficient : public test_support::InScratchDirectory,
                      public ::testing::WithParamInterface<SwimCase> {};

TEST_P(FlCoefficient, ExtractedFlIsTheTwoEnergySolutionWithTheChosenY) {
  const SwimCase& c = GetParam();
  auto store = std::make_unique<Store>();
  std::ostringstream text;
  Printer out(text);
  const Theory theory{runTheoryTables(), *store, out};
  std::ofstream("grid.dat") << "* one Q2 line\n 1 3\n  10.0  0.0002  0.0003  0.0005\n";
  for (int k = 0; k < 2; ++k) {
    const float value = signc2(theory, c.xMeasured, kQ2, +1, kEnergies[k]);
    std::ofstream("set" + std::to_string(k + 1) + ".dat")
        << "&FHEAD NF2FILE=1, NSFILE=0, REACTION=615, CMEEXP=" << kEnergies[k] << " &END\n"
        << " 10.0 " << c.xMeasured << " " << value << " 0.01\n";
  }
  std::istringstream steering(
      std::string("&INPUT NF2FILES=2, F2FILES='set1.dat' 'set2.dat', Q2XGRID='grid.dat', COMEXP=100000., "
                  "NREACT=1, RLIST=615, YMAXAVE=0., IAVMETH=1, ") +
      (c.measuredY ? "LFLCOMEAS=T, " : "") + "&END\n&SYST NSYSTOT=1 &END\n");
  readf2(*store, steering, out);
  ASSERT_EQ(store->cf2i.NF2, 1);
  ASSERT_EQ(store->cf2.XF2(1), c.xNode);
  fitf2(*store, out);

  // Direct solution of m_k = F2 - f_k FL at the two energies, f_k from the node's
  // y or (LFLCOMEAS) from the measured y.
  double f[2], m[2];
  for (int k = 0; k < 2; ++k) {
    const double x = c.measuredY ? c.xMeasured : c.xNode;
    const double y = kQ2 / (x * kEnergies[k]);
    f[k] = flCoefficient(y);
    m[k] = store->cf2.F2EXP(1, k + 1);
    // The xF3 coefficient takes the same y.
    EXPECT_NEAR(store->cf2.F3COEXP(1, k + 1), (1 - (1 - y) * (1 - y)) / (1 + (1 - y) * (1 - y)), 1e-6);
  }
  const double fl = (m[0] - m[1]) / (f[1] - f[0]);
  const double f2 = m[0] + f[0] * fl;
  EXPECT_NEAR(store->cf2out.AVE(2), fl, 1e-4 * std::fabs(fl));
  EXPECT_NEAR(store->cf2out.AVE(1), f2, 1e-5 * f2);

  // Only the node's y recovers the model at the node.
  const double modelFl = structureFunction(theory, Expansion::flnchiq200, c.xNode, kQ2);
  const double modelF2 = structureFunction(theory, Expansion::f2nchiq200, c.xNode, kQ2);
  if (c.measuredY) {
    EXPECT_GT(std::fabs(store->cf2out.AVE(2) - modelFl), 0.05 * modelFl);
  } else {
    EXPECT_NEAR(store->cf2out.AVE(2), modelFl, 5e-3 * modelFl);
    EXPECT_NEAR(store->cf2out.AVE(1), modelF2, 1e-3 * modelF2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SwumInX, FlCoefficient,
    ::testing::Values(SwimCase{"DownToTheNodeWithNodeY", 0.00023f, 0.0002f, false},
                      SwimCase{"UpToTheNodeWithNodeY", 0.00027f, 0.0003f, false},
                      SwimCase{"DownToTheNodeWithMeasuredY", 0.00023f, 0.0002f, true},
                      SwimCase{"UpToTheNodeWithMeasuredY", 0.00027f, 0.0003f, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
