// The C entries: the process-wide tables, the reading lines on standard output
// when asked (always for chi2res), and the stop with exit status 1 on any failure.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/corvane_client.h"

namespace {

using corvane::client::AveragedTable;
using corvane::client::ClientError;
using corvane::client::TableRegistry;

// Translates C calls with raw pointers into calls on one shared registry of loaded tables. The
// exported functions differ only in the verbosity and capacity they hand to entry, which checks
// the pointers, selects the table, then computes the chi2 or copies the points out. The registry
// is a function-local static that lives until the process ends, so a mode 0 call must precede
// modes 1 and 2 for the same name.
TableRegistry& processTables() {
  static TableRegistry tables;
  return tables;
}

// std::exit runs the destructors of static objects, the table registry among them, but does not
// unwind the callers' stacks.
[[noreturn]] void stop(const ClientError& error) {
  for (const std::string& line : error.lines()) std::cout << ' ' << line << '\n';
  std::cout.flush();
  std::exit(1);
}

void copyWidened(const std::vector<float>& values, double* out) {
  std::copy(values.begin(), values.end(), out);
}

// The capacity of chi2res and chi2resv: the caller's arrays are taken to hold the points.
constexpr int kUnchecked = std::numeric_limits<int>::max();

// A null pointer where the mode needs an array or a result stops the caller;
// a size query (modes 0 and 1 with a negative capacity) needs no arrays.
void requireArguments(int mode, int capacity, const int* n, const double* theory, const double* x,
                      const double* y, const double* q2, const double* data, const char* fileName) {
  struct Argument {
    const char* name;
    const void* pointer;
    bool needed;
  };
  // A mode outside 0 to 2 requires only the file name here; select rejects it afterwards.
  const bool points = mode == 0 || mode == 1;
  const bool arrays = points && capacity >= 0;
  const Argument arguments[] = {{"file_name", fileName, true}, {"theory", theory, mode == 2},
                                {"n", n, points},              {"x", x, arrays},
                                {"y", y, arrays},              {"q2", q2, arrays},
                                {"data", data, arrays}};
  for (const Argument& a : arguments) {
    if (a.needed && a.pointer == nullptr) {
      throw ClientError({"chi2res: argument " + std::string(a.name) + " is a null pointer in mode " +
                         std::to_string(mode)});
    }
  }
}

void checkCapacity(int points, int capacity) {
  if (points > capacity) {
    throw ClientError({"chi2res: the table has " + std::to_string(points) + " points, more than the " +
                       std::to_string(capacity) + " values the arrays hold"});
  }
}

void entry(int verbosity, int mode, int* n, int capacity, const double* theory, double* x, double* y,
           double* q2, int reaction, double* data, double* chi2, const char* file_name) {
  // The registry outlives the call, so its stream is set anew each time; otherwise a verbose call
  // would leave progress lines switched on for a later quiet one.
  processTables().setProgress(verbosity > 0 ? &std::cout : nullptr);
  try {
    // Tested ahead of the other pointers because the next statement writes through chi2.
    if (chi2 == nullptr) throw ClientError({"chi2res: argument chi2 is a null pointer"});
    *chi2 = 0.0;
    requireArguments(mode, capacity, n, theory, x, y, q2, data, file_name);
    // Must follow requireArguments: file_name becomes a std::string_view here, and building one
    // from a null pointer is undefined.
    const AveragedTable& table = processTables().select(mode, reaction, file_name);
    const corvane::client::Block& block = table.block();
    if (mode == 2) {
      checkCapacity(block.points, capacity);
      *chi2 = table.chi2(std::span<const double>(theory, static_cast<std::size_t>(block.points)));
    } else {
      *n = block.points;
      // With capacity -1 the caller gets only *n. With capacity 50 and a block of 60 points,
      // checkCapacity throws before the first copy.
      if (capacity >= 0) {
        checkCapacity(block.points, capacity);
        copyWidened(block.x, x);
        copyWidened(block.y, y);
        copyWidened(block.q2, q2);
        copyWidened(block.value, data);
      }
    }
  } catch (const ClientError& error) {
    stop(error);
  } catch (const std::exception& error) {
    // Wraps failures that are not ClientError, such as std::bad_alloc, so that they end with the
    // same printed message and exit status.
    stop(ClientError({"chi2res: " + std::string(error.what())}));
  }
  std::cout.flush();
}

}  // namespace

extern "C" void chi2res(int mode, int* n, const double* theory, double* x, double* y, double* q2,
                        int reaction, double* data, double* chi2, const char* file_name) {
  // kUnchecked is the largest int, so checkCapacity cannot throw, and being non-negative it still
  // selects the copying path.
  entry(1, mode, n, kUnchecked, theory, x, y, q2, reaction, data, chi2, file_name);
}

extern "C" void chi2resv(int verbosity, int mode, int* n, const double* theory, double* x, double* y,
                         double* q2, int reaction, double* data, double* chi2, const char* file_name) {
  entry(verbosity, mode, n, kUnchecked, theory, x, y, q2, reaction, data, chi2, file_name);
}

extern "C" void chi2resn(int verbosity, int mode, int* n, int capacity, const double* theory, double* x,
                         double* y, double* q2, int reaction, double* data, double* chi2,
                         const char* file_name) {
  entry(verbosity, mode, n, capacity, theory, x, y, q2, reaction, data, chi2, file_name);
}
