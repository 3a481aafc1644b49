#include "input/readf2.hpp"

#include "run/steering.hpp"

namespace corvane {

void readf2(Store& store, std::istream& steering, Printer& out) { readSteering(store, steering, out); }

}  // namespace corvane
