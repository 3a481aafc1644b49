// Theory values from the precomputed reduced cross-section tables: the NC
// reduced cross section, or the CC d2sigma/dx dQ2 in pb/GeV2, at the
// centre-of-mass energy sqrt(s).
#pragma once

#include "theory/theory_tables.hpp"

namespace corvane {

// k: 1 NC e-, 2 CC e-, 3 NC e+, 4 CC e+. sqrtS: centre-of-mass energy in GeV.
// icud: 0 central, 1 upper, -1 lower variation (any other value ends the run
// with "WRONG ICUD Option"); not consulted at sqrtS <= 260, where the value is
// extrapolated in energy from the two central tables. Below Q2 = 3 the NC e+
// value blends into the fractal parametrisation of "fractout.dat".
// Reads all eight tables on the first call.
float redx(const Theory& theory, float x, float q2, int k, float sqrtS, int icud);

}  // namespace corvane
