#include "theory/f2swim.hpp"

namespace corvane {

// The theory values are not built yet: every point is taken to sit on its node.
float f2swim(Store& /*store*/, Printer& /*out*/, int /*reaction*/, float /*q2In*/, float /*xIn*/,
             float /*q2Out*/, float /*xOut*/, float /*ymaxIn*/, float /*polarIn*/, float /*s*/) {
  return 1.0f;
}

}  // namespace corvane
