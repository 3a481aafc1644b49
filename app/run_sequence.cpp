#include "app/run_sequence.hpp"

#include <string>

#include "run/fatal.hpp"

namespace corvane {

void printBanner(Printer& out) {
  const std::string rule(83, '-');
  out.free(rule);
  out.free("    Initiating Corvane  program");
  out.free(" ");
  out.free(" Version of Thu Sep 10 2009 ");
  out.free(" ");
  out.free(rule);
}

int runGuarded(std::ostream& out, const std::function<void()>& stages) {
  try {
    stages();
  } catch (const RunFailure& failure) {
    out << failure.output();
    out.flush();
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace corvane
