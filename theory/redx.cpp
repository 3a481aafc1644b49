#include "theory/redx.hpp"

#include "run/fatal.hpp"
#include "theory/fitfract.hpp"

namespace corvane {
namespace {

// y^2 / Y+, to which the reduced cross section is close to linear at fixed x, Q2.
float helicityWeight(float y) { return y * y / (1.0f + (1.0f - y) * (1.0f - y)); }

int variantOf(int icud) {
  switch (icud) {
    case 0: return 0;
    case 1: return 1;
    case -1: return 2;
    default: fail({"WRONG ICUD Option"});
  }
}

// Extrapolation in the centre-of-mass energy along the line through the 920
// and 820 GeV values, in the variable y^2/Y+.
float extrapolateInEnergy(const ReducedTables& tables, float x, float q2, int k, float sqrtS) {
  const float red920 = zpdfn(x, q2, tables.slice(0, k, 2));
  const float red820 = zpdfn(x, q2, tables.slice(0, k, 1));
  const float yp920 = helicityWeight(q2 / (x * 101200.0f));
  const float yp820 = helicityWeight(q2 / (x * 90200.0f));
  const float yp = helicityWeight(q2 / (sqrtS * sqrtS * x));
  return red920 + (red920 - red820) / (yp820 - yp920) * (yp920 - yp);
}

// Reduced CC cross section -> d2sigma/dx dQ2 in pb/GeV2 (double precision).
float chargedCurrentCrossSection(float reduced, float x, float q2) {
  constexpr double kMw2 = 6465.768688940443;
  constexpr double kMw4 = 41806164.738882616;
  constexpr double kGf2 = 1.364387424919128e-10;
  constexpr double kTwoPi = 6.2831854820251465;
  constexpr double kPicobarn = 389383392.0;
  const double q = q2;
  return static_cast<float>(static_cast<double>(reduced) * kMw4 / ((q + kMw2) * (q + kMw2)) * kGf2 /
                            (kTwoPi * static_cast<double>(x)) * kPicobarn);
}

}  // namespace

float redx(const Theory& theory, float x, float q2, int k, float sqrtS, int icud) {
  const ReducedTables& tables = theory.tables.reduced(theory.out);
  float v = 0.0f;
  if (sqrtS > 260.0f) {
    const int energy = sqrtS > 310.0f ? 2 : 1;
    v = zpdfn(x, q2, tables.slice(variantOf(icud), k, energy));
  } else {
    v = extrapolateInEnergy(tables, x, q2, k, sqrtS);
  }
  if (k == 2 || k == 4) v = chargedCurrentCrossSection(v, x, q2);
  if (k == 3 && q2 < 3.0f) {
    const float y = q2 / (sqrtS * sqrtS * x);
    const float fractal = fitfracth(theory, x, q2, y);
    v = q2 <= 2.5f ? fractal : ((q2 - 2.5f) * v + (3.0f - q2) * fractal) / 0.5f;
  }
  return v;
}

}  // namespace corvane
