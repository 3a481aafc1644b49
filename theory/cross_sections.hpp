// NC and CC cross sections built from the tabulated expansions and the
// reference NC parametrisation. Single precision throughout; only ratios and
// differences of their results are used.
#pragma once

#include <array>

#include "theory/theory_tables.hpp"

namespace corvane {

// NC reduced cross section, unpolarised, charge e (+1 positron, -1 electron):
// the expansions above Q2 = 4, the reference parametrisation at and below.
// FL is dropped when IRSTUDY is 1.
float signc2(const Theory& theory, float x, float q2, float e, float s);
// The same with FL dropped as `dropFl` says, whatever IRSTUDY is; reads
// nothing of the store.
float signc2(const Theory& theory, float x, float q2, float e, float s, bool dropFl);
// The same at two points (x[p], Q2[p]) of one e and s: the values of two
// calls, in less time where both lie above Q2 = 4.
std::array<float, 2> signc2(const Theory& theory, const std::array<float, 2>& x, const std::array<float, 2>& q2,
                            float e, float s, bool dropFl);

// NC reduced cross section of the reference parametrisation, unpolarised.
float signc(const Theory& theory, float x, float q2, float e, float s);

// NC reduced cross section of the reference parametrisation at polarisation P:
// the helicity tables mixed with weights (1 +- P)/2; 0 outside 0 <= y <= 1.
float signcpol(const Theory& theory, float x, float q2, float e, float polar, float s);

// signcpol at one Q2, e and P for many x (the dsigma/dQ2 integration): the Q2
// part of the table interpolation is done once. at(x, s) == signcpol(x, Q2, e, P, s).
class FixedQ2Reference {
 public:
  FixedQ2Reference(const Theory& theory, float q2, float e, float polar);
  float at(float x, float s) const;

 private:
  const ReferenceGrid* plus_;
  const ReferenceGrid* minus_;
  ReferenceCell q2Plus_, q2Minus_;
  bool sharedNodes_;
  float q2_, polar_;
};

// CC d2sigma/dx dQ2 in pb/GeV2, unpolarised.
float sigcc(const Theory& theory, float x, float q2, float e, float s);

// One member of the expansions, or one reference table, at (x, Q2).
float structureFunction(const Theory& theory, Expansion member, float x, float q2);
// Three members at one (x, Q2), in the order given: the values of three
// structureFunction calls.
std::array<float, 3> structureFunctions(const Theory& theory, const std::array<Expansion, 3>& members, float x,
                                        float q2);
float referenceValue(const Theory& theory, ReferenceTable table, float x, float q2);

}  // namespace corvane
