#include "app/run_sequence.hpp"

#include <filesystem>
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

void openSteering(std::ifstream& file, const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_directory(name, ec)) file.open(name, std::ios::binary);
  if (!file.is_open()) fail({"Can not open steering file:", name});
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
