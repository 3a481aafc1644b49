// The reference NC parametrisation (banner "k3pdf2000"): reduced cross
// sections of fully polarised electron and positron beams on a fixed
// (ln x, ln Q2) grid at s = 101200 GeV2, interpolated bilinearly.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "run/printer.hpp"

namespace corvane {

enum class ReferenceTable {
  sinehp00k3ms,  // electron, P = +1
  sinehn00k3ms,  // electron, P = -1
  sinphp00k3ms,  // positron, P = +1
  sinphn00k3ms,  // positron, P = -1
};
inline constexpr int kReferenceTableCount = 4;
inline constexpr float kReferenceS = 101200.0f;

// The table's file name, e.g. "sinehp00k3ms.dat".
std::string_view referenceFileName(ReferenceTable table);

// One table: ln x nodes (ascending, the last one 0, x = 1), ln Q2 nodes
// (ascending; read as Q2 and turned into logarithms once), and the values
// f(i, j), i (x) fastest.
struct ReferenceGrid {
  std::vector<float> lnX;
  std::vector<float> lnQ2;
  std::vector<float> values;
  float at(int i, int j) const {  // 0-based
    return values[static_cast<std::size_t>(j) * lnX.size() + static_cast<std::size_t>(i)];
  }
};

// Reads a table file (format in docs/theory-tables-format.md). A missing or
// malformed file ends the run with a message naming its full path.
ReferenceGrid loadReferenceGrid(const std::filesystem::path& file);

// The reduced cross section at (x, Q2): 0 above y = 1 at s = 101200 GeV2,
// linear extrapolation of the edge intervals outside the grid.
float evaluateReference(const ReferenceGrid& grid, float x, float q2);

// The pieces of an evaluation, for callers that reuse the Q2 part over many x
// or the x part over tables with the same nodes. The result is the same.
struct ReferenceCell {
  int index;       // 0-based lower node of the interval
  float fraction;  // position in the interval, outside 0..1 when extrapolating
};
ReferenceCell locateX(const ReferenceGrid& grid, float x);
ReferenceCell locateQ2(const ReferenceGrid& grid, float q2);
float interpolateReference(const ReferenceGrid& grid, ReferenceCell x, ReferenceCell q2);
bool sameNodes(const ReferenceGrid& a, const ReferenceGrid& b);

// Prints the parametrisation's banner; the tables need no initialisation.
void k32000pdf(Printer& out);

}  // namespace corvane
