/*
 * Computes heavy-quark structure functions by integrating gluon and light-quark contributions from
 * the production threshold up to 1. f2h and flh store their arguments in parf2c(), build one
 * HeavyQuarkIntegrand that copies them and reduces the grids, and hand its f2 or fl member to
 * daind. At each node point() supplies the densities and coefficients that these members combine.
 * The colour factors are taken from group(), so they must be set before the integrand is built.
 */
#include "heavyquark/charm.hpp"

#include <algorithm>
#include <cmath>

#include "heavyquark/daind.hpp"
#include "heavyquark/f2char.hpp"

namespace corvane {
namespace {

constexpr double kFourPi = 12.5663706144;
// The value is 16π; as_ holds αs/(4π), so as_² times this constant gives αs²/π in front of the
// next-to-leading part.
constexpr double kSixteenPiSquared = 50.2654824576;
constexpr double kPi = 3.1415926536;
constexpr double kCharmMass = 1.43;
constexpr double kCharmCharge = 2.0 / 3.0;

using Integrand = double (HeavyQuarkIntegrand::*)(double) const;

double heavyQuark(Integrand integrand, double x, double q2, double muF, double muR, double m,
                  double e) {
  HeavyQuarkParameters& p = parf2c();
  p = {x, q2, muF * muF, muR * muR, m * m, e * e};
  const double lower = x * (1.0 + 4.0 * p.m2 / q2);
  // Returns before any grid is requested, so a point below threshold needs no table; parf2c() has
  // already been overwritten by then.
  if (lower >= 1.0) return 0.0;
  // A named local fixes the loading order, which C++ leaves open between the arguments of one
  // call.
  const PartonDensities& pdf = partonDensities();  // the parton set first: its file is named first
  const HeavyQuarkIntegrand kernel(p, group(), pdf, remainderGrids());
  int count = 0;
  double error = 0;
  const auto fun = [&](double t) { return (kernel.*integrand)(t); };
  return p.e2 * daind(lower, 1.0, fun, 1e-5, 2, 10000, count, error);
}

}  // namespace

HeavyQuarkParameters& parf2c() {
  static HeavyQuarkParameters parameters;
  return parameters;
}

ColourFactors& group() {
  static ColourFactors colour;
  return colour;
}

double alpha_s(double mu) {
  constexpr double lambda = 0.407;
  constexpr double b0 = 9.0;
  constexpr double b1 = 64.0;
  // mu must exceed lambda: at equality l is 0 and divides, and below it ln(l) has no real value.
  // The scale from f2char is at least 2m = 2.86, where l ≈ 3.90 and the result ≈ 0.26.
  const double l = std::log(mu * mu / (lambda * lambda));
  return kFourPi / (b0 * l) * (1.0 - b1 * std::log(l) / (b0 * b0 * l));
}

// Members initialise in declaration order and remainders_ reads xiTerms_.stencil, so xiTerms_ must
// stay declared before it.
HeavyQuarkIntegrand::HeavyQuarkIntegrand(const HeavyQuarkParameters& p, const ColourFactors& colour,
                                         const PartonDensities& pdf, const RemainderGrids& grids)
    : p_(p),
      colour_(colour),
      xiTerms_(p.q2 / p.m2),
      remainders_(grids.slice(xiTerms_.stencil)),
      pdf_(pdf.slice(std::sqrt(p.muF2))),
      as_(alpha_s(std::sqrt(p.muR2)) / kFourPi),
      logMuF2_(std::log(p.muF2 / p.m2)) {}

HeavyQuarkIntegrand::Point HeavyQuarkIntegrand::point(double t) const {
  const Densities d = pdf_.at(t);
  // u and dq hold one sea term each; the return adds the second, for quark plus antiquark. Its
  // last sum weights down-type flavours by 1/4, that is (1/9)/(4/9), and the factor e2, 4/9 for
  // charm, turns the weights into squared charges.
  const double u = d[kUValence] + d[kUBar];
  const double dq = d[kDValence] + d[kDBar];
  const double s = d[kStrange];
  // At the lower limit (1 − z)/z equals 4m²/Q², so eta is 0 there apart from rounding.
  const double z = p_.x / t;
  // Rounding can put a node next to the lower limit a hair below threshold.
  const double eta = std::max((1.0 - z) * p_.q2 / (4.0 * z * p_.m2) - 1.0, 0.0);
  const auto h = remainders_.at(etaStencil(eta));
  return {coefficients(eta, xiTerms_, h, colour_), d[kGluon],
          u + d[kUBar] + dq + d[kDBar] + s + s, (u + d[kUBar]) + (dq + d[kDBar] + s + s) / 4.0};
}

double HeavyQuarkIntegrand::f2(double t) const {
  const Point pt = point(t);
  const CoefficientSet& c = pt.c;
  const double xi = xiTerms_.xi;
  const double lo = (as_ * xi / kPi) * pt.g * (c.ctg0 + c.clg0);
  const double n1 = pt.g * ((c.ctg1 + c.clg1) + logMuF2_ * (c.ctg1l + c.clg1l));
  const double n2 = pt.sum * ((c.ctq1 + c.clq1) + logMuF2_ * (c.ctq1l + c.clq1l));
  const double n3 = pt.chargeSum * (c.dtq1 + c.dlq1);
  const double nlo = (n1 + n2 + n3) * xi * kSixteenPiSquared;
  return (lo + as_ * as_ * nlo) / t;
}

double HeavyQuarkIntegrand::fl(double t) const {
  const Point pt = point(t);
  const CoefficientSet& c = pt.c;
  const double xi = xiTerms_.xi;
  const double lo = (as_ * xi / kPi) * pt.g * c.clg0;
  const double n1 = pt.g * (c.clg1 + logMuF2_ * c.clg1l);
  const double n2 = pt.sum * (c.clq1 + logMuF2_ * c.clq1l);
  const double n3 = pt.chargeSum * c.dlq1;
  const double nlo = (n1 + n2 + n3) * xi * kSixteenPiSquared;
  return (lo + as_ * as_ * nlo) / t;
}

double f2h(double x, double q2, double muF, double muR, double m, double e) {
  return heavyQuark(&HeavyQuarkIntegrand::f2, x, q2, muF, muR, m, e);
}

double flh(double x, double q2, double muF, double muR, double m, double e) {
  return heavyQuark(&HeavyQuarkIntegrand::fl, x, q2, muF, muR, m, e);
}

double f2hi(double t) {
  // Rebuilds the whole integrand for a single t, reading whatever parf2c() and group() hold now;
  // f2h instead builds it once per integral.
  return HeavyQuarkIntegrand(parf2c(), group(), partonDensities(), remainderGrids()).f2(t);
}

double f2li(double t) {
  return HeavyQuarkIntegrand(parf2c(), group(), partonDensities(), remainderGrids()).fl(t);
}

float f2char(float q2, float x, float /*s*/) {
  group() = ColourFactors{3.0, 4.0 / 3.0, 0.5};
  const double m = kCharmMass;
  const double muF = std::sqrt(static_cast<double>(q2) + 4.0 * m * m);
  return static_cast<float>(f2h(x, q2, muF, muF, m, kCharmCharge));
}

}  // namespace corvane
