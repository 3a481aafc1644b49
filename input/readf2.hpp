// The input stage: steering, grid file and measurement files into the store.
#pragma once

#include <istream>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Reads the steering from `steering`, then the grid file Q2XGRID and the
// measurement files F2FILES(1..NF2FILES), places every row on its grid point
// and prints the echo, warning and summary lines on `out`. Expects a store
// fresh from construction. On return the store holds the averaging problem:
// NF2 grid points with XF2, Q2F2, YF2, IREAF2, YMAXF2, NMEASF2; for data sets
// 1..NDATASET the per-point values and errors (0 where a data set does not
// measure a point); IREASET, NF2REA, NSYSREA, ISYSREA. Bad input ends the run
// (RunFailure) with a message naming the file.
void readf2(Store& store, std::istream& steering, Printer& out);

}  // namespace corvane
