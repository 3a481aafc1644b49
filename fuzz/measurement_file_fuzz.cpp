// The measurement-file reader through the input stage: the input is one
// measurement file (header group FHEAD and table rows), read with a fixed
// steering and grid, so that every row that reads is also placed and swum.
// The first byte picks one of a few steerings (plain, LOGAVE, energy
// correction); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "input/readf2.hpp"
#include "run/fatal.hpp"
#include "run/store.hpp"

namespace {

// INPUT settings after the file names; the files are named by absolute paths
// in the scratch directory (the working directory stays where libFuzzer reads
// its corpus).
constexpr const char* kSettings[] = {
    "COMEXP=101200., NREACT=3, RLIST=615,515,10615",
    "COMEXP=101200., NREACT=2, RLIST=615,515, LOGAVE=T",
    "COMEXP=101200., NREACT=2, RLIST=615,3615, LCORCMSE=T",
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const std::size_t choice = data[0] % std::size(kSettings);
  fuzzing::writeScratchFile("data.dat", fuzzing::asText(data + 1, size - 1));
  static fuzzing::ReusedStore reused;
  Store& store = reused.fresh();
  std::istringstream steering{fuzzing::oneFileSteering(kSettings[choice])};
  std::ostringstream printed;
  Printer out(printed);
  try {
    readf2(store, steering, out);
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  return 0;
}
