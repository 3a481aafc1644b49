// The C entries: the process-wide tables, the reading lines on standard output
// when asked (always for chi2res), and the stop with exit status 1 on any failure.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/corvane_client.h"

namespace {

using corvane::client::AveragedTable;
using corvane::client::ClientError;
using corvane::client::TableRegistry;

TableRegistry& processTables() {
  static TableRegistry tables;
  return tables;
}

[[noreturn]] void stop(const ClientError& error) {
  for (const std::string& line : error.lines()) std::cout << ' ' << line << '\n';
  std::cout.flush();
  std::exit(1);
}

void copyWidened(const std::vector<float>& values, double* out) {
  std::copy(values.begin(), values.end(), out);
}

// A null pointer where the mode needs an array or a result stops the caller.
void requireArguments(int mode, const int* n, const double* theory, const double* x, const double* y,
                      const double* q2, const double* data, const char* fileName) {
  struct Argument {
    const char* name;
    const void* pointer;
    bool needed;
  };
  const bool points = mode == 0 || mode == 1;
  const Argument arguments[] = {{"file_name", fileName, true}, {"theory", theory, mode == 2},
                                {"n", n, points},              {"x", x, points},
                                {"y", y, points},              {"q2", q2, points},
                                {"data", data, points}};
  for (const Argument& a : arguments) {
    if (a.needed && a.pointer == nullptr) {
      throw ClientError({"chi2res: argument " + std::string(a.name) + " is a null pointer in mode " +
                         std::to_string(mode)});
    }
  }
}

}  // namespace

extern "C" void chi2res(int mode, int* n, const double* theory, double* x, double* y, double* q2,
                        int reaction, double* data, double* chi2, const char* file_name) {
  chi2resv(1, mode, n, theory, x, y, q2, reaction, data, chi2, file_name);
}

extern "C" void chi2resv(int verbosity, int mode, int* n, const double* theory, double* x, double* y,
                         double* q2, int reaction, double* data, double* chi2, const char* file_name) {
  processTables().setProgress(verbosity > 0 ? &std::cout : nullptr);
  try {
    if (chi2 == nullptr) throw ClientError({"chi2res: argument chi2 is a null pointer"});
    *chi2 = 0.0;
    requireArguments(mode, n, theory, x, y, q2, data, file_name);
    const AveragedTable& table = processTables().select(mode, reaction, file_name);
    const corvane::client::Block& block = table.block();
    if (mode == 2) {
      *chi2 = table.chi2(std::span<const double>(theory, static_cast<std::size_t>(block.points)));
    } else {
      *n = block.points;
      copyWidened(block.x, x);
      copyWidened(block.y, y);
      copyWidened(block.q2, q2);
      copyWidened(block.value, data);
    }
  } catch (const ClientError& error) {
    stop(error);
  } catch (const std::exception& error) {
    stop(ClientError({"chi2res: " + std::string(error.what())}));
  }
  std::cout.flush();
}
