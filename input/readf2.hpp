// The input stage: steering, grid file and measurement files into the store.
#pragma once

#include <istream>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void readf2(Store& store, std::istream& steering, Printer& out);

}  // namespace corvane
