// Heavy-quark F2 and FL: the convolution of gluon and light-quark densities
// with the coefficient functions, integrated by daind.
#pragma once

#include "heavyquark/coefficients.hpp"
#include "heavyquark/pdf.hpp"
#include "heavyquark/remainder_tables.hpp"

namespace corvane {

// Parameters of the current calculation, set by f2h and flh on every call.
struct HeavyQuarkParameters {
  double x = 0, q2 = 0, muF2 = 0, muR2 = 0, m2 = 0, e2 = 0;
};
HeavyQuarkParameters& parf2c();
// Colour factors of the current calculation, set by f2char on every call.
ColourFactors& group();

// Two-loop strong coupling at scale mu (GeV), three flavours, Λ = 0.407 GeV.
double alpha_s(double mu);

// Heavy-quark F2 and FL at (x, Q² in GeV²) with factorisation and
// renormalisation scales muF, muR (GeV), quark mass m (GeV) and charge e;
// exactly 0 when x·(1 + 4m²/Q²) ≥ 1. Read the run's parton densities and
// remainder grids (loaded on first use).
double f2h(double x, double q2, double muF, double muR, double m, double e);
double flh(double x, double q2, double muF, double muR, double m, double e);

// The F2 and FL integrands at gluon momentum fraction t for the parameters in
// parf2c() and the colour factors in group().
double f2hi(double t);
double f2li(double t);

// The integrand with everything that depends only on the parameters formed
// once: the coupling, the ξ terms, the remainder grids and the parton densities
// reduced to one dimension at that ξ and at μF.
class HeavyQuarkIntegrand {
 public:
  HeavyQuarkIntegrand(const HeavyQuarkParameters& p, const ColourFactors& colour,
                      const PartonDensities& pdf, const RemainderGrids& grids);
  double f2(double t) const;
  double fl(double t) const;

 private:
  struct Point {
    CoefficientSet c;
    double g, sum, chargeSum;
  };
  Point point(double t) const;

  HeavyQuarkParameters p_;
  ColourFactors colour_;
  XiTerms xiTerms_;
  RemainderSlice remainders_;
  PdfSlice pdf_;
  double as_;         // αs(μR)/(4π)
  double logMuF2_;    // ln(μF²/m²)
};

}  // namespace corvane
