// The structure-function table of an F2/FL extraction: correlation of the
// fitted shifts, the chi2 against F2 and FL, and one row per grid point on
// standard output and in output/f2fl.dat.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane {

// writef2fl: on the reporting pass of an extraction, after the errors.
//   store   (in)  IAVMETH, NF2, NDATASET, NSYSTOT, XF2, Q2F2, YMAXF2, F2EXP, TOTUCEXP,
//                 SYSEXP, FLCOEXP, F3COEXP, IREASET, AVE, EUNC, ESTAT, ETOT, SHIFT (FL of point p at NF2+p)
//   out     (out) standard output
//   v       (in)  [NSYSTOT,NSYSTOT] V, the covariance of the fitted shifts
// Replaces output/f2fl.dat with one row per grid point: F2 and FL, or with xF3
// extracted F2, FL (when extracted) and xF3; the printed xF3 table adds the
// lepton charges of each point's data.
void writef2fl(const Store& store, Printer& out, View<double, 2> v);

}  // namespace corvane
