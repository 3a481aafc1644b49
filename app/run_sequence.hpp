// Pieces of the run sequence shared by the entry point and its tests.
#pragma once

#include <functional>
#include <ostream>

#include "run/printer.hpp"

namespace corvane {

void printBanner(Printer& out);

// Runs `stages`; a RunFailure prints its message on `out` and gives exit
// status 1, an orderly end gives 0.
int runGuarded(std::ostream& out, const std::function<void()>& stages);

}  // namespace corvane
