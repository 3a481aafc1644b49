// The end of the input stage: per-reaction and per-grid-point counts and the
// lines that report what was read.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Sets NF2REA(1..NREACT) and NMEASF2(1..NF2), prints the counts of rows read
// (`rowsRead`) and of grid points, and with IDEBUG > 0 the table of all values.
void summarizeReading(Store& store, int rowsRead, Printer& out);

}  // namespace corvane
