// The two entry points of the fractal parametrisation.
#pragma once

#include "theory/theory_tables.hpp"

namespace corvane {

// Built-in parameters; the FL model is IRSTUDY (0, 1 or 2; any other value
// ends the run with "FitFract: wrong IRSTUDY --- stop"). Prints
// "Init fit fract" on its first call.
float fitfract(const Theory& theory, float x, float q2, float y);

// Parameters from "fractout.dat" in the table directory, read on the first
// call; FL always from the constant ratio r.
float fitfracth(const Theory& theory, float x, float q2, float y);

}  // namespace corvane
