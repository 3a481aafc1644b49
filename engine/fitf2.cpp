#include "engine/fitf2.hpp"

namespace corvane {

// The stage is not built yet; the run passes through it unchanged.
void fitf2(Store& /*store*/, Printer& /*out*/) {}

}  // namespace corvane
