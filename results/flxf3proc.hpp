// Decoupling of the F2 and FL parameters of each grid point, so that the
// parameter block of the normal equations becomes diagonal; FL is frozen to 0
// where the measurements cannot determine it.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane {

// Threshold below which a reduced FL diagonal counts as zero: single-precision
// 1e-10 as a double.
inline constexpr double kFrozenFlThreshold = static_cast<double>(1.0e-10f);

// The YMAXAVE entry of the reaction of grid point p: below it FL is frozen.
// Ends the run when the point's reaction is not in RLIST.
float yLimitOf(const Store& store, int p);

// flxf3proc: row operations on the assembled equations, every pass, before the
// source equations are reduced. p = 1..NF2 a grid point, L = NF2+p its FL
// parameter, s = 1..NSYSTOT a source. Acts only when the units digit of
// IAVMETH is 1; otherwise it changes nothing. With the tens digit 1 (xF3
// extracted) the point blocks are reduced by reducePointBlocks instead.
//   store   (in)     NF2, NPAR, NSYSTOT, IAVMETH, IDEBUG, IREAF2, RLIST, NREACT,
//                    YMAXAVE, YMAXF2
//   diag    (in/out) [NPAR]  on return diag(p) = a - d^2/l, diag(L) = l - d^2/a,
//                            with a, l the assembled diagonals and d = dfl(p)
//   last    (in/out) [NPAR]  each row combined with its partner row likewise
//   corr    (in/out) [NSYSTOT,NPAR] column-side couplings; only the FL columns of
//                            frozen points change (to 0)
//   corrt   (in/out) [NSYSTOT,NPAR] row-side couplings, a copy of corr on entry;
//                            on return the couplings of the decoupled rows
//   dfl     (in/out) [NF2]   F2-FL coupling; set to 0 where FL is frozen
//   dxf3    (in/out) [2*NF2] xF3 couplings (see reducePointBlocks); used only
//                            when xF3 is extracted
//   diagst, dflst (in/out)  the statistical-only diagonal and coupling, reduced
//                            the same way (diagst(L) = 1, dflst(p) = 0 where frozen)
// A frozen FL row reads FL = 0: diagonal 1, right-hand side 0, no couplings.
// FL is frozen when |diag(L)| < kFrozenFlThreshold after the reduction or when
// YMAXF2(p) is below the YMAXAVE entry of the point's reaction. When IDEBUG > 3
// prints corrt and corr of every parameter and source. Ends the run when a
// point's reaction is not in RLIST.
void flxf3proc(const Store& store, Printer& out, View<double, 1> diag, View<double, 1> last,
               View<double, 2> corr, View<double, 2> corrt, View<double, 1> dfl,
               View<double, 1> dxf3, View<double, 1> diagst, View<double, 1> dflst);

}  // namespace corvane
