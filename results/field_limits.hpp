// The widths of the index fields of the result files: a run whose point,
// source or data-set numbers do not fit a field that the run will write is
// refused before any work, with the file, the field and the switch that avoids it.
#pragma once

#include "run/store.hpp"

namespace corvane {

// Ends the run (RunFailure) when an index the result files of this run print
// is wider than its field. NPAR is taken from NF2 and IAVMETH.
void checkResultFields(const Store& store, int npar);

}  // namespace corvane
