// Pieces of the run sequence shared by the entry point and its tests.
#pragma once

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void printBanner(Printer& out);

// Opens the steering file `name`; ends the run with "Can not open steering
// file:" and the name when it cannot be read.
void openSteering(std::ifstream& file, const std::string& name);

// Ends the run (RunFailure) when `out` could not take everything printed on it.
void checkStandardOutput(std::ostream& out);

// Runs `stages`; a RunFailure prints its message on `out` and gives exit
// status 1, an orderly end gives 0. A failed allocation prints the memory
// the run needs at least (the tables asked for) and gives 1. When `out`
// itself fails, the message goes to standard error and the status is 1.
int runGuarded(std::ostream& out, const std::function<void()>& stages);

// Empties the per-source values of the measurements (SYSEXP, SYSORIG) and
// hands their memory back to the system. At capacity they are most of the
// run's memory and nothing reads them after the records of the per-Q2 files:
// released beside the covariance output, the run's end need not wait for
// their pages to be returned.
void releaseSourceTables(Store& store);

}  // namespace corvane
