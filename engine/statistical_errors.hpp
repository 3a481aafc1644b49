// Statistical errors of the averaged values: the part of each estimator's
// variance that comes from the statistical errors of the measurements.
#pragma once

#include "engine/arrays.hpp"
#include "run/store.hpp"

namespace corvane {

// Statistical error of every parameter 1..NPAR, written to ESTAT.
// A grid point's estimator is K^-1 A^T Sigma^-1 m, with K its block of the
// normal matrix (F2 alone, or F2 and FL with the soft limits when FL is
// extracted), so its statistical covariance is K^-1 (A^T Sigma^-1 S Sigma^-1 A) K^-1
// with S = diag(s^2); the soft limits carry no statistical part.
//   store (in/out) F2EXP, TOTUCEXP, STAEXP, FLCOEXP and settings; ESTAT written
//   dfl   (in)     [NF2] F2-FL couplings after the decoupling: 0 where FL is frozen
// A frozen FL keeps the unit error of its fixed equation. With xF3 extracted
// the point blocks are those of pointBlock (2x2 or 3x3), frozen members out.
void statisticalErrors(Store& store, Vec dfl);

}  // namespace corvane
