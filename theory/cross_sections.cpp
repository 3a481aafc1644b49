/*
 * Computes neutral and charged current cross sections from tabulated theory. For neutral currents
 * Q2 decides the source: above 4 the expansions give F2, FL and xF3, which are combined with
 * factors of y; at or below 4 two helicity reference tables are mixed by polarisation. Charged
 * currents use the expansions at any Q2. The tables come through the Theory argument and are
 * loaded on first use, so a call may fail on a missing file. The lepton charge e is expected as +1
 * or -1.
 */
#include "theory/cross_sections.hpp"

namespace corvane {

float structureFunction(const Theory& theory, Expansion member, float x, float q2) {
  return evaluateExpansion(theory.tables.expansion(member), x, q2);
}

std::array<float, 3> structureFunctions(const Theory& theory, const std::array<Expansion, 3>& members, float x,
                                        float q2) {
  // The tables are fetched (loaded on first use) in the members' order.
  const std::array<const ExpansionGrid*, 3> grids = {&theory.tables.expansion(members[0]),
                                                     &theory.tables.expansion(members[1]),
                                                     &theory.tables.expansion(members[2])};
  return evaluateExpansions(grids, x, q2);
}

float referenceValue(const Theory& theory, ReferenceTable table, float x, float q2) {
  return evaluateReference(theory.tables.reference(table), x, q2);
}

float signc2(const Theory& theory, float x, float q2, float e, float s) {
  // IRSTUDY equal to 1 leaves the FL term out; other values keep it.
  return signc2(theory, x, q2, e, s, theory.store.cf2i.IRSTUDY == 1);
}

namespace {

// The order matters: ncFromStructureFunctions unpacks the values as F2, FL, xF3.
constexpr std::array<Expansion, 3> kNcMembers = {Expansion::f2nchiq200, Expansion::flnchiq200,
                                                 Expansion::f3nchiq200};

// The NC reduced cross section above Q2 = 4 from F2, FL and xF3 at (x, Q2).
float ncFromStructureFunctions(const std::array<float, 3>& functions, float x, float q2, float e, float s,
                               bool dropFl) {
  float y = q2 / s / x;
  // The cap affects only the factors below, not the point at which the functions were taken. For
  // Q2 = 200, x = 0.001, s = 100000 the quotient is 2 and 0.99 is used, giving yPlus = 1.0001 and
  // yMinus = 0.9999.
  if (y > 0.99f) y = 0.99f;
  const float yPlus = 1.0f + (1.0f - y) * (1.0f - y);
  const float yMinus = 1.0f - (1.0f - y) * (1.0f - y);
  const auto [f2, flValue, xf3] = functions;
  const float fl = dropFl ? 0.0f : flValue;
  // Only the xF3 term changes sign with the lepton charge.
  if (e > 0.0f) return f2 - (yMinus / yPlus) * xf3 - (y * y / yPlus) * fl;
  return f2 + (yMinus / yPlus) * xf3 - (y * y / yPlus) * fl;
}

}  // namespace

float signc2(const Theory& theory, float x, float q2, float e, float s, bool dropFl) {
  // The expansions are zero at Q2 = 4 itself, so the boundary belongs to the reference tables.
  // dropFl has no effect on this branch.
  if (q2 <= 4.0f) return signc(theory, x, q2, e, s);
  return ncFromStructureFunctions(structureFunctions(theory, kNcMembers, x, q2), x, q2, e, s, dropFl);
}

std::array<float, 2> signc2(const Theory& theory, const std::array<float, 2>& x, const std::array<float, 2>& q2,
                            float e, float s, bool dropFl) {
  // The paired evaluation serves only points that both use the expansions; otherwise each point
  // chooses its own source.
  if (q2[0] <= 4.0f || q2[1] <= 4.0f) {
    return {signc2(theory, x[0], q2[0], e, s, dropFl), signc2(theory, x[1], q2[1], e, s, dropFl)};
  }
  const std::array<const ExpansionGrid*, 3> grids = {&theory.tables.expansion(kNcMembers[0]),
                                                     &theory.tables.expansion(kNcMembers[1]),
                                                     &theory.tables.expansion(kNcMembers[2])};
  const auto functions = evaluateExpansions(grids, x, q2);
  return {ncFromStructureFunctions(functions[0], x[0], q2[0], e, s, dropFl),
          ncFromStructureFunctions(functions[1], x[1], q2[1], e, s, dropFl)};
}

float signc(const Theory& theory, float x, float q2, float e, float s) {
  // Polarisation 0 gives both helicity tables the weight 1/2.
  return signcpol(theory, x, q2, e, 0.0f, s);
}

float signcpol(const Theory& theory, float x, float q2, float e, float polar, float s) {
  return FixedQ2Reference(theory, q2, e, polar).at(x, s);
}

// Does the work that depends only on Q2, charge and polarisation once, so that at() can be called
// for many x. It keeps pointers to the tables, which must outlive this object.
FixedQ2Reference::FixedQ2Reference(const Theory& theory, float q2, float e, float polar)
    : q2_(q2), polar_(polar) {
  const bool electron = e < 0.0f;
  plus_ = &theory.tables.reference(electron ? ReferenceTable::sinehp00k3ms : ReferenceTable::sinphp00k3ms);
  minus_ = &theory.tables.reference(electron ? ReferenceTable::sinehn00k3ms : ReferenceTable::sinphn00k3ms);
  q2Plus_ = locateQ2(*plus_, q2);
  q2Minus_ = locateQ2(*minus_, q2);
  // If both tables have the same nodes, at() can use one x cell for both.
  sharedNodes_ = sameNodes(*plus_, *minus_);
}

// The helicity tables mixed with weights (1 +- P)/2.
float FixedQ2Reference::at(float x, float s) const {
  const float y = q2_ / (x * s);
  // Points outside 0 <= y <= 1 at the caller's s give 0.
  if (y < 0.0f || y > 1.0f) return 0.0f;
  float plus = 0.0f;
  float minus = 0.0f;
  // A point allowed at the caller's s but beyond this limit keeps both values at 0, so the result
  // is 0 as well.
  if (!(q2_ > x * kReferenceS)) {  // the tables' own y <= 1 at their energy
    const ReferenceCell xPlus = locateX(*plus_, x);
    const ReferenceCell xMinus = sharedNodes_ ? xPlus : locateX(*minus_, x);
    plus = interpolateReference(*plus_, xPlus, q2Plus_);
    minus = interpolateReference(*minus_, xMinus, q2Minus_);
  }
  // For P = 0.2 the weights are 0.6 and 0.4.
  return (1.0f + polar_) / 2.0f * plus + (1.0f - polar_) / 2.0f * minus;
}

float sigcc(const Theory& theory, float x, float q2, float e, float s) {
  constexpr float kPicobarn = 389383392.0f;  // GeV^-2 -> pb
  constexpr float kMw2 = 6465.7686f;
  constexpr float kMw4 = 41806164.0f;
  constexpr float kGf2 = 1.3643875e-10f;
  constexpr float kTwoPi = 6.2831855f;
  constexpr float kPolarisation = 0.0f;

  // Unlike the neutral current case, y is not capped here.
  const float y = q2 / s / x;
  const float yPlus = 1.0f + (1.0f - y) * (1.0f - y);
  const float yMinus = 1.0f - (1.0f - y) * (1.0f - y);
  const bool positron = e > 0.0f;
  const auto [w2, wl, xw3] =
      positron ? structureFunctions(theory, {Expansion::w2cphiq200, Expansion::wlcphiq200, Expansion::w3cphiq200}, x, q2)
               : structureFunctions(theory, {Expansion::w2cehiq200, Expansion::wlcehiq200, Expansion::w3cehiq200}, x, q2);
  // e enters as a factor, so xW3 is subtracted for +1 and added for -1; another magnitude would
  // scale the term.
  const float sum = yPlus * w2 - e * yMinus * xw3 - y * y * wl;
  const float d = sum * kPicobarn * (1.0f + e * kPolarisation) / 2.0f;
  // The conversion factor cancels, leaving sum / 4 at polarisation 0; it is applied again in the
  // return statement.
  const float reduced = d / (2.0f * kPicobarn);
  // The W propagator falls with Q2: at Q2 = 500 the first factor is (6465.77 / 6965.77)^2, about
  // 0.86.
  const float propagator = kMw4 / ((q2 + kMw2) * (q2 + kMw2)) * kGf2 / (kTwoPi * x);
  return reduced * propagator * kPicobarn;
}

}  // namespace corvane
