// The averaging driver: assembly, solution, rescaling passes and covariance output.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void fitf2(Store& store, Printer& out);

}  // namespace corvane
