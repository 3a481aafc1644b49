// The steering: groups INPUT and SYST from standard input, their defaults,
// the consistency check and the echo lines.
#pragma once

#include <istream>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Sets the steering defaults, reads INPUT and SYST from `steering` into the
// store, checks them and prints the echo. Ends the run (RunFailure) on a read
// error, inconsistent settings or a capacity exceeded.
void readSteering(Store& store, std::istream& steering, Printer& out);

}  // namespace corvane
