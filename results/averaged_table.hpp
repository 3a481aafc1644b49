// The averaged tables that later fits read: output/tab.dat for a plain
// average (IAVMETH = 0, variant by the hundreds digit H of IOUT), or
// output/f2.dat and output/fl.dat when structure functions are extracted.
#pragma once

#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane {

// The arrays of the block solution the tables are made from (reporting pass).
struct SolvedSources {
  View<double, 1> diag;    // [NPAR] decoupled diagonal of the parameter block
  View<double, 2> corr;    // [NSYSTOT,NPAR] couplings as assembled (times AVE under LOGAVE)
  View<double, 2> corr2;   // [NSYSTOT,NPAR] couplings of the rotated sources (likewise)
  View<double, 1> lambda;  // [NSYSTOT] eigenvalues of the reduced source matrix
  View<double, 2> v;       // [NSYSTOT,NSYSTOT] cleaned covariance of the fitted shifts
};

// IAVMETH = 0: output/tab.dat when H = (IOUT / 100) mod 10 is not 0 (H = 1, 2, 3
// select the body; 4..9 write the heading records only); otherwise
// output/f2.dat and output/fl.dat. Reads the results of the store.
void writeAveragedTables(const Store& store, const SolvedSources& solved);

}  // namespace corvane
