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

constexpr const char* kGrid =
    "4 3\n"
    "2.0 0.0001 0.001 0.01\n"
    "10.0 0.001 0.01 0.1\n"
    "100.0 0.01 0.1 0.4\n"
    "1000.0 0.02 0.2 0.65\n";

std::string steeringText(std::size_t choice) {
  using corvane::fuzzing::scratchDirectory;
  static const std::string grid = corvane::fuzzing::writeScratchFile("grid.dat", kGrid).string();
  const std::string data = (scratchDirectory() / "data.dat").string();
  return "&INPUT NF2FILES=1, F2FILES='" + data + "', Q2XGRID='" + grid + "', " + kSettings[choice] +
         " &END\n&SYST NSYSTOT=4 &END\n";
}

// The scratch directory as the working directory for one input (libFuzzer
// reads and writes its corpus relative to the directory it started in).
class InScratchDirectory {
 public:
  InScratchDirectory() {
    static const bool made = std::filesystem::create_directories(corvane::fuzzing::scratchDirectory() / "output");
    (void)made;
    if (getcwd(previous_, sizeof previous_) == nullptr ||
        chdir(corvane::fuzzing::scratchDirectory().c_str()) != 0) {
      std::abort();
    }
  }
  ~InScratchDirectory() {
    if (chdir(previous_) != 0) std::abort();
  }

 private:
  char previous_[4096];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const std::size_t choice = data[0] % std::size(kSettings);
  fuzzing::writeScratchFile("data.dat", fuzzing::asText(data + 1, size - 1));
  static fuzzing::ReusedStore reused;
  Store& store = reused.fresh();
  std::istringstream steering{steeringText(choice)};
  std::ostringstream printed;
  Printer out(printed);
  const InScratchDirectory here;
  try {
    checkOutputDirectory();
    readf2(store, steering, out);
    fitf2(store, out);
    outf2(store, out);
  } catch (const RunFailure&) {
  }
  return 0;
}
