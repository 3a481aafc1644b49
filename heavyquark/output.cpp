/*
 * Keeps one process-wide pointer to the current printer, initially a static one on std::cout,
 * which the setter replaces for later output.
 */
#include "heavyquark/output.hpp"

#include <iostream>

#include "heavyquark/f2char.hpp"

namespace corvane {
namespace {
Printer*& currentOutput() {
  static Printer standardOutput(std::cout);
  static Printer* current = &standardOutput;
  return current;
}
}  // namespace

Printer& heavyQuarkOutput() { return *currentOutput(); }

void setHeavyQuarkOutput(Printer& out) { currentOutput() = &out; }

}  // namespace corvane
