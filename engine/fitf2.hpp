// The averaging driver: assembly, solution, rescaling passes and covariance output.
#pragma once

#include <functional>

#include "results/source_sums.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

void fitf2(Store& store, Printer& out);

// The same, with `beside` run on a thread of its own while the covariance
// output is written (or after the passes when none is asked for). `beside`
// must print nothing, write no file and touch no part of the store that the
// covariance output reads (the counts, Q2F2, XF2, IREAF2, AVE, ETOT). A
// failure of the covariance output ends the run first; one of `beside` is
// raised after the covariance output has ended in order. `beside` receives
// the measurements moved by the fitted shifts (valid while it runs).
void fitf2(Store& store, Printer& out, const std::function<void(const MovedMeasurements&)>& beside);

}  // namespace corvane
