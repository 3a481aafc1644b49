// The engine's fatal conditions: each prints its explanatory lines and ends
// the run (exit status 1) instead of letting a zero or non-finite value
// propagate into the results.
#pragma once

#include <string>
#include <string_view>

#include "run/store.hpp"

namespace corvane {

// A number in a short general form, for messages.
std::string number(double value);

// "grid point pt (Q2=..., x=..., reaction ...)".
std::string gridPoint(const Store& store, int pt);

// A count of the problem exceeds what the engine's arrays hold.
[[noreturn]] void failCapacity(std::string_view quantity, long long value, long long limit);

// A present measurement (pt, ds) whose `field` holds an unusable `value`.
[[noreturn]] void failMeasurement(const Store& store, int pt, int ds, std::string_view field,
                                  double value, std::string_view why);

// The soft FL limit has no usable width.
[[noreturn]] void failFlLimitWidth(float rerror);

// Parameter p has a zero or non-finite diagonal after decoupling.
[[noreturn]] void failParameterWithoutInformation(const Store& store, int p, double diagonal);

// The reduced source system could not be solved; `status` is the LAPACK status.
[[noreturn]] void failSourceSolve(const Store& store, int status);

// An in-place inversion of the source diagonalisation failed.
[[noreturn]] void failInversion(std::string_view what, int status);

// The eigen-decomposition of the reduced source matrix failed.
[[noreturn]] void failEigen(int status);

}  // namespace corvane
