// Lines printed by the heavy-quark code, captured for inspection.
#pragma once

#include <sstream>
#include <string>

#include "heavyquark/f2char.hpp"

namespace corvane::test {

// Routes the heavy-quark output into one buffer for the whole test binary and
// empties it; returns the buffer.
inline std::ostringstream& captureHeavyQuarkOutput() {
  static std::ostringstream buffer;
  static Printer printer(buffer);
  buffer.str("");
  setHeavyQuarkOutput(printer);
  return buffer;
}

}  // namespace corvane::test
