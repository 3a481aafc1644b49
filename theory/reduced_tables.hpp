// Precomputed reduced cross sections on a 161 x 161 (x, Q2) grid for four
// processes at two proton energies, each with an upper and a lower variation,
// interpolated bilinearly in x and Q2.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "run/printer.hpp"

namespace corvane {

inline constexpr int kReducedNodes = 161;
inline constexpr int kReducedProcesses = 4;  // 1 NC e-, 2 CC e-, 3 NC e+, 4 CC e+
inline constexpr int kReducedEnergies = 2;   // 1: 820 GeV protons, 2: 920 GeV

// The file of process k (1..4) at energy index e (1..2), e.g. "emnc_820.dat".
std::string reducedFileName(int k, int energy);

// One 161 x 161 slice, x node fastest: value(ix, iQ) at [(iQ-1)*161 + ix-1].
using ReducedSlice = std::vector<float>;

// The grid nodes: Q2 from 1 to 1e5 GeV2, x from 1e-5 to 0.97724; interval i
// runs from node i to node i+1 (lower <= v < upper).
struct ReducedGrid {
  std::array<float, kReducedNodes> q2;
  std::array<float, kReducedNodes> x;
};
const ReducedGrid& reducedGrid();  // computed once

// Bilinear interpolation of `slice` in x and Q2. 0 for Q2 < 0.39, x < 1e-6 or
// x > 0.977, and for points between those limits that lie outside the grid.
float zpdfn(float x, float q2, const ReducedSlice& slice);

// The eight files: central value and upper and lower variations.
struct ReducedTables {
  // [variant][energy-1][k-1], variant 0 central, 1 up, 2 down.
  std::array<std::array<std::array<ReducedSlice, kReducedProcesses>, kReducedEnergies>, 3> slices;
  const ReducedSlice& slice(int variant, int k, int energy) const {
    return slices[static_cast<std::size_t>(variant)][static_cast<std::size_t>(energy - 1)]
                 [static_cast<std::size_t>(k - 1)];
  }
};

// Reads the eight files from `directory` (energy 820 then 920, processes 1..4),
// printing "Read from file=" for each. A missing or malformed file ends the
// run with a message naming its full path.
ReducedTables loadReducedTables(const std::filesystem::path& directory, Printer& out);

}  // namespace corvane
