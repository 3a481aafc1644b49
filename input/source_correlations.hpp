// Sources partially correlated between data sets: each pair of the steering
// (SYSCOR, SYSCORRHO) becomes a common source and two independent remainders,
// so that the engine sees only uncorrelated sources.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Checks the pairs of the steering against NSYSTOT: NSYSCOR within 0..75,
// two different sources 1..NSYSTOT per pair, no source in two pairs, |rho| <= 1,
// equal RELATIVE flags under USERELATIVE. Ends the run otherwise.
void checkSourcePairs(const Store& store);

// For each pair (j, l, rho) with rho != 0 appends a common source c
// (NSYSTOT grows by one) and rewrites SYSEXP and SYSORIG of every measurement:
//   Γc = sqrt(|rho|)·Γj + sign(rho)·sqrt(|rho|)·Γl,  Γj, Γl scaled by sqrt(1-|rho|),
// so that the covariance of the measurements is Γj·Γj' + Γl·Γl' + rho·(Γj·Γl' + Γl·Γj').
// Also SYSNAM, RELATIVE and the reaction source lists of c. Prints one line per pair.
void splitPartiallyCorrelatedSources(Store& store, Printer& out);

}  // namespace corvane
