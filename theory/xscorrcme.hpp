// The centre-of-mass-energy correction: brings a measured value from the
// energy of its data set to the common energy of the run at unchanged x, Q2.
#pragma once

#include <optional>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/theory_tables.hpp"

namespace corvane {

// reaction      in      reaction code
// q2, x         in      kinematics of the point
// sFrom, sTo    in      squared centre-of-mass energy of the data set (CMEEXP) and of the run (COMEXP)
// value         in/out  the measured value (its natural logarithm under LOGAVE), replaced by the
//                       corrected value
// Reads LFRACTAL, LOGAVE and IRSTUDY. Only the value changes; the caller keeps the point's errors.
// NC (515, 615) is corrected additively, value - T(sFrom) + T(sTo); CC (3515, 3615) multiplicatively,
// value * T(sTo)/T(sFrom). A CC point whose T(sFrom) is 0 or whose factor is not finite keeps its
// value and gets one warning line. Uses the run's theory tables.
void xscorrcme(const Store& store, Printer& out, int reaction, float q2, float x, float sFrom, float sTo,
               float& value);

// The same with the given tables.
void xscorrcme(TheoryTables& tables, const Store& store, Printer& out, int reaction, float q2, float x,
               float sFrom, float sTo, float& value);

// The value (its logarithm when `logarithmic`) moved from theory value tFrom to tTo:
// NC additively, value - tFrom + tTo; CC multiplicatively, value * tTo/tFrom. No value
// for a CC point whose tFrom is 0 or whose factor is not finite.
std::optional<float> energyCorrected(bool chargedCurrent, bool logarithmic, float value, float tFrom, float tTo);

}  // namespace corvane
