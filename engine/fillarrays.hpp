// Assembly of the normal equations of the average.
#pragma once

#include "engine/arrays.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Number of averaged parameters: NF2 per extracted block (F2 always, FL and
// xF3 by the units and tens digits of IAVMETH).
int parameterCount(const Store& store);

// fillarrays: builds the normal equations of the chi2 of the average from
// the measurements of the store, zeroing first what it fills. Writes NPAR.
//   store   (in/out) F2EXP, TOTUCEXP, STAEXP, SYSEXP, FLCOEXP, F3COEXP, IREASET;
//                    settings; NPAR written
//   diag    (out) [NPAR]          diagonal of the parameter block
//   last    (out) [NPAR+NSYSTOT]  right-hand side, parameters then sources
//   corr    (out) [NSYSTOT,NPAR]  coupling of source j and parameter p
//   box     (out) [NSYSTOT,NSYSTOT] source block, unit penalty included
//   dfl     (out) [NF2]           F2-FL coupling per grid point (0 without FL block)
//   dxf3    (out) [2*NF2]         with the xF3 block: dxf3(pt) couples F2 and xF3 of
//                                 grid point pt, dxf3(NF2+pt) FL and xF3; otherwise
//                                 dxf3(1..NF2) = 0
//   diagst  (out) [NPAR]          diagonal built from statistical errors
//   dflst   (out) [NF2]           F2-FL coupling of that matrix
// Ends the run when a count exceeds the array capacities or a present
// measurement has an unusable error or value.
void fillarrays(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                Vec dxf3, Vec diagst, Vec dflst);

}  // namespace corvane
