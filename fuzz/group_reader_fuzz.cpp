// The group-format reader through the steering: the input is the whole
// standard input of a run (groups INPUT and SYST with every key bound).
// Reading either succeeds or ends the run with RunFailure; anything else
// (a crash, another exception, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "run/fatal.hpp"
#include "run/printer.hpp"
#include "run/steering.hpp"
#include "run/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static fuzzing::ReusedStore reused;
  Store& store = reused.fresh();
  std::istringstream steering{std::string(fuzzing::asText(data, size))};
  std::ostringstream printed;
  Printer out(printed);
  try {
    readSteering(store, steering, out);
  } catch (const RunFailure&) {
  }
  return 0;
}
