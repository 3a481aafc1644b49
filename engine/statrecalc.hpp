// Rescaling of the measurement errors between passes of the average.
#pragma once

#include "run/store.hpp"

namespace corvane {

// statrecalc: after a pass with NSTATADJ != 0 (its sign as set for that pass),
// rescales every measurement's errors from their values as read to an
// estimate of the true value, so that passes never compound.
//   store (in)  F2EXP, TOTUCORIG, STAORIG, UNCEXP, SYSORIG, AVE, SHIFT and the
//               settings NSTATADJ, LSQRTSTAT, LSQRTSTAT2, LCONSTSTAT, USERELATIVE,
//               RELATIVE, LOGAVE
//         (in/out) STAEXP, TOTUCEXP, SYSEXP rewritten (SYSEXP read first: it
//               moves the estimate by the fitted shifts)
// The estimate is m + sum_j SYSEXP·SHIFT for NSTATADJ > 0 and AVE for
// NSTATADJ < 0; the statistical error under LSQRTSTAT2 follows the average
// moved into the measurement's frame, AVE - sum_j SYSEXP·SHIFT, for either
// sign. Ends the run, naming the grid point and data set, when an estimate
// that is used is not positive and finite or a square root would be taken of
// a ratio that is not.
void statrecalc(Store& store);

}  // namespace corvane
