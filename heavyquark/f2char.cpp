#include "heavyquark/f2char.hpp"

namespace corvane {

// Provisional: every charm point keeps its value until the calculation lands.
float f2char(float /*q2*/, float /*x*/, float /*s*/) { return 1.0f; }

void setHeavyQuarkOutput(Printer& /*out*/) {}

}  // namespace corvane
