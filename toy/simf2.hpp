// The toy simulation: smeared copies of the single input data set.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Sources one toy may carry: toy t owns the source numbers 10·t+1 .. 10·t+10.
inline constexpr int kSourcesPerToy = 10;

// simf2: appends NSIM toys of data set 1, data sets d = t+1 for t = 1..NSIM.
//   store (in/out) reads NDATASET, NF2, NSYSTOT, NSIM, ISEED and F2EXP, TOTUCEXP,
//                  SYSEXP of data set 1; writes F2EXP, TOTUCEXP, TOTUCORIG
//                  (NF2 points) and SYSEXP, SYSORIG (sources k+10·t) of each toy;
//                  adds NSIM to NDATASET and 10·NSIM to NSYSTOT
// Toy t: v = v0 + TOTUCEXP·h(p) + sum_k SYSEXP(k)·g(k), with NSYSTOT deviates g
// drawn first and NF2 deviates h after them; every error scales by v/v0.
// Ends the run when more than one data set is read, when the toys would exceed
// the capacities or share sources, when a value of data set 1 is 0, or when
// ISEED is not a valid generator seed.
void simf2(Store& store, Printer& out);

}  // namespace corvane
