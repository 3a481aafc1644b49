// The printer through which the heavy-quark code writes its lines.
#pragma once

#include "run/printer.hpp"

namespace corvane {

// The printer set by setHeavyQuarkOutput, or one on std::cout.
Printer& heavyQuarkOutput();

}  // namespace corvane
