// The swimming factor: the ratio theory(node)/theory(point) that moves a
// measured point to its grid node, carrying the y-range and polarisation
// corrections of single-differential data.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/theory_tables.hpp"

namespace corvane {

// reaction         in  reaction code of the data set (REACTION)
// q2In, xIn        in  kinematics of the measured point
// q2Out, xOut      in  kinematics of the target grid node
// ymaxIn, polarIn  in  the data set's upper y limit (YMAXEXP) and polarisation (POLAR)
// s                in  squared centre-of-mass energy (GeV^2) the point stands at
// Returns the factor T(target)/T(measured), 1 when no correction applies.
// Reads NREACT, RLIST, RPOLAR, YMAXINT, LFRACTAL, LORVA02; holds IRSTUDY at 0
// during the call and restores it on every way out. Prints the interpolation
// lines. When a theory value is 0 or not finite the factor is 1 and one
// warning line names the point. Uses the run's theory tables.
float f2swim(Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out, float xOut,
             float ymaxIn, float polarIn, float s);

// The same with the given tables.
float f2swim(TheoryTables& tables, Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out,
             float xOut, float ymaxIn, float polarIn, float s);

}  // namespace corvane
