// The single-differential cross section dsigma/dQ2: the double-differential
// one integrated over x at fixed Q2 up to an upper y limit.
#pragma once

#include "theory/theory_tables.hpp"

namespace corvane {

// mode 1: charged current (cut pt = sqrt((1-y) Q2) >= ptMin); any other value:
// neutral current at polarisation P (cut on the scattered-lepton energy
// >= eMin). ep, ee: proton and lepton beam energies in GeV; e: lepton charge.
// Returns pb/GeV2; 0 when every point is cut away.
float dsdq2(const Theory& theory, int mode, float q2, float ymax, float eMin, float ptMin, float ep, float ee,
            float e, float polar);

}  // namespace corvane
