// The parton-density grid reader (lhagrid1) and the heavy-quark remainder
// tables: the first byte picks the reader (even: parton-density grid, odd:
// remainder table number 1..12), the rest is the file. A parton-density grid
// that reads is evaluated inside, at the edges and outside its range.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "heavyquark/pdf.hpp"
#include "heavyquark/remainder_tables.hpp"
#include "run/fatal.hpp"

namespace {

void evaluateGrid(corvane::PdfGrid grid) {
  const corvane::PartonDensities densities(std::move(grid));
  volatile double sink = 0;
  for (const double x : {1e-9, 1e-5, 1e-3, 0.1, 0.5, 0.99, 1.0, 5.0}) {
    for (const double q : {0.1, 1.3, 2.0, 10.0, 100.0, 1e5}) sink = sink + densities.evaluate(x, q)[corvane::kGluon];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::istringstream in{std::string(fuzzing::asText(data + 1, size - 1))};
  // The range warnings of the evaluation go to standard output; keep them quiet.
  std::streambuf* const console = std::cout.rdbuf(nullptr);
  try {
    if (choice % 2 == 0) {
      evaluateGrid(parseLhagrid1(in, "fuzz.dat"));
    } else {
      auto grids = std::make_unique<RemainderGrids>();
      parseRemainderTable(in, "fuzz.dat", 1 + (choice / 2) % 12, *grids);
    }
  } catch (const RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  std::cout.rdbuf(console);
  return 0;
}
