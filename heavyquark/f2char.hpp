// Charm contribution to F2 at next-to-leading order (three light flavours,
// massive charm): the theory value of reaction 415.
#pragma once

#include "run/printer.hpp"

namespace corvane {

// F2 of charm at (Q² in GeV², Bjorken x). `s` (the squared centre-of-mass
// energy) is accepted so that every theory value of the dispatcher has the same
// shape; it does not enter the result. Returns exactly 0 above the charm-pair
// threshold x·(1 + 4m²/Q²) ≥ 1. Loads the parton-density grid (environment
// variable CORVANE_PDF) and the coefficient-function remainder grids
// (CORVANE_HQ_TABLES) on the first call; a missing file ends the run naming it.
float f2char(float q2, float x, float s);

// Where the charm calculation prints its lines (parton-density out-of-range
// warnings, the integrator's zero-result message). Until set, a Printer on
// std::cout is used. The printer must outlive the charm calls.
void setHeavyQuarkOutput(Printer& out);

}  // namespace corvane
