// The whole run on one measurement file: the stages readf2, fitf2 and outf2
// as the program calls them, in a scratch directory with output/, so that
// whatever the reader accepts goes on through the averaging and the result
// files. The first byte picks one of a few steerings (plain, rescaling passes,
// F2/FL extraction, every output file, LOGAVE); the rest is the file. A run
// either ends in order or with RunFailure (exit status 1).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include "engine/fitf2.hpp"
#include "fuzz/fuzz_support.hpp"
#include "input/readf2.hpp"
#include "results/outf2.hpp"
#include "results/output_file.hpp"
#include "run/fatal.hpp"
#include "run/store.hpp"

namespace {

constexpr const char* kSettings[] = {
    "COMEXP=101200., NREACT=2, RLIST=615,515",
    "COMEXP=101200., NREACT=2, RLIST=615,515, NSTATADJ=2, LSQRTSTAT=T",
    "COMEXP=101200., NREACT=2, RLIST=615,515, IAVMETH=1",
    "COMEXP=101200., NREACT=2, RLIST=615,515, IOUT=1113, IDEBUG=1",
    "COMEXP=101200., NREACT=2, RLIST=615,515, LOGAVE=T, NSTATADJ=-1",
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
  static const bool made = std::filesystem::create_directories(fuzzing::scratchDirectory() / "output");
  (void)made;
  const fuzzing::InDirectory here(fuzzing::scratchDirectory().c_str());
  try {
    checkOutputDirectory();
    readf2(store, steering, out);
    fitf2(store, out);
    outf2(store, out);
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  return 0;
}
