/*
 * Computes the theory ratio that carries a measured value from its own kinematics to a target
 * point. The call pins IRSTUDY to 0, takes the target y limit and polarisation from the store, and
 * returns 1 at once when nothing moves. Otherwise the reaction code and the measured point select
 * one kind of theory value, which is evaluated at both ends and divided. Unknown reactions and
 * unusable values fall back to a factor of 1.
 */
#include "theory/f2swim.hpp"

#include <cmath>
#include <optional>

#include "heavyquark/f2char.hpp"
#include "theory/cross_sections.hpp"
#include "theory/dsdq2.hpp"
#include "theory/fitfract.hpp"
#include "theory/redx.hpp"

namespace corvane {
namespace {

// Holds IRSTUDY at 0 while it lives: the swimming always uses the nominal FL.
class NominalFl {
 public:
  explicit NominalFl(Store& store) : irstudy_(store.cf2i.IRSTUDY), saved_(irstudy_) { irstudy_ = 0; }
  ~NominalFl() { irstudy_ = saved_; }
  NominalFl(const NominalFl&) = delete;
  NominalFl& operator=(const NominalFl&) = delete;

 private:
  // Must stay declared ahead of saved_: members are initialised in declaration order, and saved_
  // takes its value through this reference.
  int& irstudy_;
  int saved_;
};

// One end of the move: the kinematics and the y limit and polarisation that
// the single-differential codes feed into their theory value.
struct SwimPoint {
  float q2, x, y, ymax, polar;
};

// How the theory values of a reaction are formed; chosen once per call.
enum class Quantity { charm, ncElectron, ncPositron, ccElectron, ccPositron, singleDifferential, fractal,
                      tables, none };

struct Choice {
  Quantity quantity;
  float charge = 0.0f;  // e of the NC and CC values
  int process = 0;      // k of the reduced cross-section tables
};

// Looks only at the measured end, and the result then serves both ends, so numerator and
// denominator come from the same parametrisation. Reaction 615 moved from Q2 = 3.5 to 4.5, with
// both flags off, uses the fractal form twice. An empty result means an unknown code;
// Quantity::none is a known code whose factor is 1.
std::optional<Choice> chooseQuantity(const Store& store, int reaction, const SwimPoint& in) {
  const bool tables = store.cf2i.LORVA02;
  switch (reaction) {
    case 415: return Choice{Quantity::charm};
    case 515: return tables ? Choice{Quantity::tables, 0, 1} : Choice{Quantity::ncElectron, -1.0f};
    case 615:
      // Tested before the tables flag, so LFRACTAL wins for 615 when both are set.
      if (store.cf2i.LFRACTAL) return Choice{Quantity::fractal};
      if (tables) return Choice{Quantity::tables, 0, 3};
      return in.q2 >= 4.0f ? Choice{Quantity::ncPositron, 1.0f} : Choice{Quantity::fractal};
    case 3515: return tables ? Choice{Quantity::tables, 0, 2} : Choice{Quantity::ccElectron, -1.0f};
    case 3615: return tables ? Choice{Quantity::tables, 0, 4} : Choice{Quantity::ccPositron, 1.0f};
    case 10515:
    case 20515:
      // The x field of single-differential data carries 3.0 when dsigma/dQ2 applies.
      return in.x == 3.0f ? Choice{Quantity::singleDifferential, -1.0f} : Choice{Quantity::none};
    case 10615:
    case 20615: return in.x == 3.0f ? Choice{Quantity::singleDifferential, 1.0f} : Choice{Quantity::none};
    default: return std::nullopt;
  }
}

float theoryValue(const Theory& theory, const Choice& c, const SwimPoint& p, float s) {
  switch (c.quantity) {
    case Quantity::charm: setHeavyQuarkOutput(theory.out); return f2char(p.q2, p.x, s);
    case Quantity::ncElectron:
    case Quantity::ncPositron: return signc2(theory, p.x, p.q2, c.charge, s);
    case Quantity::ccElectron:
    case Quantity::ccPositron: return sigcc(theory, p.x, p.q2, c.charge, s);
    case Quantity::fractal: return fitfract(theory, p.x, p.q2, p.y);
    case Quantity::tables: return redx(theory, p.x, p.q2, c.process, std::sqrt(s), 0);
    case Quantity::singleDifferential:
      // s, x and y play no part here: the two ends can differ only in Q2, y limit and
      // polarisation.
      return dsdq2(theory, 2, p.q2, p.ymax, 0.0f, 0.0f, 920.0f, 27.6f, c.charge, p.polar);
    case Quantity::none: return 1.0f;
  }
  return 1.0f;
}

float targetPolarisation(const Store& store, int reaction) {
  float polar = 0.0f;
  for (int i = 1; i <= store.cf2i.NREACT; ++i) {
    // There is no break, so the last matching entry wins; a reaction absent from the list gets 0.
    if (store.cf2i.RLIST(i) == reaction) polar = store.cf2i.RPOLAR(i);
  }
  return polar;
}

bool usable(float t) { return t != 0.0f && std::isfinite(t); }

}  // namespace

float f2swim(Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out, float xOut,
             float ymaxIn, float polarIn, float s) {
  return f2swim(runTheoryTables(), store, out, reaction, q2In, xIn, q2Out, xOut, ymaxIn, polarIn, s);
}

float f2swim(TheoryTables& tables, Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out,
             float xOut, float ymaxIn, float polarIn, float s) {
  // Has to precede the theory calls because fitfract reads IRSTUDY as its FL model; 0 selects the
  // constant ratio.
  const NominalFl nominal(store);
  const float ymaxOut = store.cf2i.YMAXINT;
  const float polarOut = targetPolarisation(store, reaction);
  // Q2 and x may differ by rounding, but y limit and polarisation must match exactly. A move from
  // Q2 = 200 to 200.0005 with all else equal returns 1 here, before the reaction code is examined
  // and without printing.
  if (std::fabs(q2In - q2Out) <= 0.001f && std::fabs(xIn - xOut) <= 1.0e-7f && ymaxIn == ymaxOut &&
      polarIn == polarOut) {
    return 1.0f;
  }
  const SwimPoint in{q2In, xIn, q2In / (s * xIn), ymaxIn, polarIn};
  const SwimPoint target{q2Out, xOut, q2Out / (s * xOut), ymaxOut, polarOut};

  float ratio = 1.0f;
  if (const std::optional<Choice> choice = chooseQuantity(store, reaction, in)) {
    const Theory theory{tables, store, out};
    const float tIn = theoryValue(theory, *choice, in, s);
    const float tOut = theoryValue(theory, *choice, target, s);
    if (usable(tIn) && usable(tOut)) ratio = tOut / tIn;
    // The quotient needs its own test: two usable values such as 1e30 and 1e-30 overflow single
    // precision when divided.
    if (!usable(tIn) || !usable(tOut) || !std::isfinite(ratio)) {
      out.free("Warning: no swimming for reaction", reaction, "from Q2=", q2In, "x=", xIn, "theory values", tIn,
               tOut);
      ratio = 1.0f;
    }
  } else {
    out.free("UNKNOWN REACTION=", reaction);
    out.free("NO INTERPOLATION");
  }

  static const Format kMove("(2F13.7,' -> ',2F13.7,' Scale=',F10.4)");
  static const Format kYRange("('Correct for Y integration range',F5.2,' ->',F5.2)");
  static const Format kPolarisation("('Correct for Polarization',F8.4,' ->',F8.4)");
  out.free("Interpolation for reaction =", reaction);
  out.write(kMove, q2In, xIn, q2Out, xOut, ratio);
  if (ymaxIn != ymaxOut) out.write(kYRange, ymaxIn, ymaxOut);
  if (polarIn != polarOut) out.write(kPolarisation, polarIn, polarOut);
  return ratio;
}

}  // namespace corvane
