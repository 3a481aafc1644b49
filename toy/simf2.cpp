#include "toy/simf2.hpp"

namespace corvane {

// The stage is not built yet; the run passes through it unchanged.
void simf2(Store& /*store*/, Printer& /*out*/) {}

}  // namespace corvane
