// Appends smeared toy copies of the input data set (NSIM of them).
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void simf2(Store& store, Printer& out);

}  // namespace corvane
