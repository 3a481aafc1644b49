#include "theory/xscorrcme.hpp"

namespace corvane {

// The theory values are not built yet: the value stays as measured.
void xscorrcme(const Store& /*store*/, Printer& /*out*/, int /*reaction*/, float /*q2*/, float /*x*/,
               float /*sFrom*/, float /*sTo*/, float& /*value*/) {}

}  // namespace corvane
