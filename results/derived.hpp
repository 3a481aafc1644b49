// Per-point quantities that the result files show but the solution does not
// store: each is a plain function of the stored results and the solution's
// arrays, so the writers only format.
#pragma once

#include <algorithm>
#include <cmath>

namespace corvane {

// sqrt(EUNC^2 - ESTAT^2): the uncorrelated error without its statistical
// part. A difference that float rounding makes negative counts as 0.
inline double uncorrelatedSystematic(float eunc, float estat) {
  const double e = eunc;
  const double s = estat;
  return std::sqrt(std::max(0.0, e * e - s * s));
}

// S(j,p): effect of declared source j at its fitted error, in percent of the value.
inline double declaredSourcePercent(double corr, double shiftErr, double diag, float ave) {
  return -100.0 * corr * shiftErr / (diag * ave);
}

// Ra(k,p): effect of rotated source k (error 1/sqrt(lambda)) in absolute
// units; rootLambda = sqrt(lambda(k)), taken once per source by the writers.
inline double rotatedSourceAbsolute(double corr2, double diag, double rootLambda) {
  return -corr2 / (diag * rootLambda);
}

// R(k,p): the same in percent of the value.
inline double rotatedSourcePercent(double corr2, double diag, double rootLambda, float ave) {
  return 100.0 * rotatedSourceAbsolute(corr2, diag, rootLambda) / ave;
}

// rho(i,j): correlation of two fitted shifts from their covariance V.
inline double shiftCorrelation(double vij, double vii, double vjj) { return vij / std::sqrt(vii * vjj); }

}  // namespace corvane
