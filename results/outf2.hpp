// Writes the per-reaction and per-Q2 result files.
#pragma once

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void outf2(Store& store, Printer& out);

}  // namespace corvane
