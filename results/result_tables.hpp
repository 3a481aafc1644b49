// The result tables of a plain average (IAVMETH = 0): one table per reaction
// on standard output and the same rows in output/xsec<code>.
#pragma once

#include <string>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// "output/xsec" followed by the reaction code in decimal, without leading
// zeros or blanks (codes above 99999 keep all their digits).
std::string xsecFileName(int reaction);

// Reads Q2F2, XF2, YF2, AVE, EUNC, ECOR, ETOT of the points of each RLIST
// entry (after the return from logarithms); writes the tables on `out` and
// the files output/xsec<code>, one per RLIST entry, created or replaced.
void writeResultTables(const Store& store, Printer& out);

}  // namespace corvane
