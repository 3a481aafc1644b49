// The two entry points of the fractal parametrisation.
#pragma once

#include "theory/fractal.hpp"
#include "theory/theory_tables.hpp"

namespace corvane {

// Built-in parameters; the FL model is IRSTUDY (0, 1 or 2; any other value
// ends the run with "FitFract: wrong IRSTUDY --- stop"). Prints
// "Init fit fract" on its first call.
float fitfract(const Theory& theory, float x, float q2, float y);

// fitfract's value for FL model `fl`, without its line; touches nothing shared.
float builtinFractal(FractalFl fl, float x, float q2, float y);

// Prints "Init fit fract" unless the run of `tables` has printed it already.
void startBuiltinFractal(TheoryTables& tables, Printer& out);

// Parameters from "fractout.dat" in the table directory, read on the first
// call; FL always from the constant ratio r.
float fitfracth(const Theory& theory, float x, float q2, float y);

}  // namespace corvane
