// The table loaders of the theory layer: the first byte picks the loader
// (expansion member, reference NC table, fractal parameter file, reduced
// cross-section table), the rest is the file. A table that loads is evaluated
// over its domain and beyond, so that the evaluation meets whatever the
// loader accepted.
#include <cstddef>
#include <cstdint>
#include <new>
#include <sstream>

#include "fuzz/fuzz_support.hpp"
#include "run/fatal.hpp"
#include "run/printer.hpp"
#include "theory/expansions.hpp"
#include "theory/fractal.hpp"
#include "theory/reduced_tables.hpp"
#include "theory/reference_nc.hpp"

namespace {

constexpr float kXs[] = {1e-7f, 1.1e-5f, 1e-3f, 0.1f, 0.5f, 0.97f, 1.0f, 2.0f};
constexpr float kQ2s[] = {0.1f, 1.0f, 4.0f, 4.5f, 100.0f, 71000.0f, 1e6f};

template <class Evaluate>
void overKinematics(Evaluate evaluate) {
  volatile float sink = 0;
  for (const float x : kXs) {
    for (const float q2 : kQ2s) sink = sink + evaluate(x, q2);
  }
}

void loadAndEvaluate(std::uint8_t choice, std::string_view bytes) {
  using namespace corvane;
  using fuzzing::writeScratchFile;
  switch (choice % 4) {
    case 0: {
      const ExpansionGrid grid = loadExpansionGrid(writeScratchFile("f2nchiq200.dat", bytes));
      overKinematics([&](float x, float q2) { return evaluateExpansion(grid, x, q2); });
      break;
    }
    case 1: {
      const ReferenceGrid grid = loadReferenceGrid(writeScratchFile("sinehp00k3ms.dat", bytes));
      overKinematics([&](float x, float q2) { return evaluateReference(grid, x, q2); });
      break;
    }
    case 2: {
      const FractalParameters p = readFractalParameters(writeScratchFile("fractout.dat", bytes));
      overKinematics([&](float x, float q2) { return fractalReduced(p, FractalFl::constantRatio, x, q2, 0.5f); });
      break;
    }
    default: {
      // The first of the eight files; the loader stops at the next, missing one.
      writeScratchFile(reducedFileName(1, 1), bytes);
      std::ostringstream printed;
      Printer out(printed);
      const ReducedTables tables = loadReducedTables(fuzzing::scratchDirectory(), out);
      overKinematics([&](float x, float q2) { return zpdfn(x, q2, tables.slice(0, 1, 1)); });
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  try {
    loadAndEvaluate(data[0], corvane::fuzzing::asText(data + 1, size - 1));
  } catch (const corvane::RunFailure&) {
  } catch (const std::bad_alloc&) {
    // What the program reports as "Out of memory": a size the machine can not hold.
  }
  return 0;
}
