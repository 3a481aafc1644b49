// The group-format reader through the input stage: the input is the whole
// standard input of a run (groups INPUT and SYST with every key bound), read
// by readf2 in the directory of the input-test fixtures, so that steerings
// naming those grid and measurement files go on to read them with the
// settings given. Reading either succeeds or ends the run with RunFailure;
// anything else (a crash, another exception, a sanitizer report) is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "input/readf2.hpp"
#include "run/fatal.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static fuzzing::ReusedStore reused;
  Store& store = reused.fresh();
  std::istringstream steering{std::string(fuzzing::asText(data, size))};
  std::ostringstream printed;
  Printer out(printed);
  const fuzzing::InDirectory here(CORVANE_FUZZ_FIXTURES);
  try {
    readf2(store, steering, out);
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  return 0;
}
