// Block solution of the normal equations: the parameters are eliminated in
// closed form, the dense source system is solved and inverted, and on the
// reporting pass the errors, the chi2 and the diagonalised sources follow.
#pragma once

#include "engine/arrays.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// toblockdiag: solves the equations of fillarrays (same arrays, same order).
//   store   (in/out) reads settings and measurements; writes SHIFT and AVE every pass,
//                    SHIFTERR, EUNC, ESTAT, ECOR, ETOT on the reporting pass
//                    (NSTATADJ = 0, or every pass when IDEBUG > 2)
//   diag    (in/out) [NPAR]          decoupled in place when IAVMETH != 0
//   last    (in/out) [NPAR+NSYSTOT]  on return last(NPAR+j) = b(j), the fitted shifts
//   corr    (in/out) [NSYSTOT,NPAR]  as assembled; under LOGAVE multiplied by AVE on the
//                                    reporting pass
//   box     (in/out) [NSYSTOT,NSYSTOT] on return V, the covariance of the shifts
//                                    (cleaned on the reporting pass)
//   dfl, dxf3, diagst, dflst (in/out) as assembled; decoupled when IAVMETH != 0
//   work    (out)    corrt when IAVMETH != 0 (without FL or xF3 blocks the row-side
//                    couplings are corr itself), and on the reporting pass the
//                    diagonalised sources
void toblockdiag(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                 Vec dxf3, Vec diagst, Vec dflst, SolutionArrays& work);

// The steps of toblockdiag after the decoupling: expects work.corrt to hold
// the row-side couplings, diag and last a diagonal parameter block and dfl the
// F2-FL couplings as the decoupling left them (0 where FL is frozen).
void solveDecoupled(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                    SolutionArrays& work);

}  // namespace corvane
