// The grid-file reader: the input is the grid file. A grid that reads is
// searched for a few points, which must give node indices within the grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>

#include "fuzz/fuzz_support.hpp"
#include "input/grid_file.hpp"
#include "run/fatal.hpp"

namespace {

void searchGrid(const corvane::Grid& grid) {
  for (const float q2 : {0.5f, 10.0f, 1e4f}) {
    const int j = grid.nearestQ2Line(q2);
    if (j < 0 || j > grid.nq()) std::abort();
    if (j == 0) continue;
    const int i = grid.nearestX(j, 0.01f);
    const int k = grid.nearestY(j, 0.1f, 1e5f);
    if (i < 0 || i > grid.nx() || k < 0 || k > grid.nx()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto path = fuzzing::writeScratchFile("grid.dat", fuzzing::asText(data, size));
  std::ostringstream printed;
  Printer out(printed);
  try {
    searchGrid(readGridFile(path.string(), out));
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  return 0;
}
