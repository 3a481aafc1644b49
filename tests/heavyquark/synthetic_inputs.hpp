// Synthetic charm inputs: the fixture lhagrid1 grid and twelve remainder
// tables written to a temporary directory, selected through the environment
// before the first charm calculation of the test binary.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "heavyquark/coefficients.hpp"

namespace corvane::test {

// Table k at (log10 η, log10 ξ) = (a, b): small smooth values, distinct per table.
inline double syntheticRemainder(int k, double a, double b) {
  return 1e-3 * (k + 1) * (1.0 + 0.05 * a) * (1.0 - 0.02 * b);
}

// Written beside its place and renamed into it, so that test processes
// running at the same time never read a half-written table.
inline void writeRemainderTable(const std::filesystem::path& path, int k) {
  const std::filesystem::path partial = path.string() + "." + std::to_string(getpid());
  {
    std::ofstream out(partial);
    out << "# synthetic remainder table " << kRemainderNames[k] << "\n";
    out.precision(17);
    for (int j = 1; j <= kXiNodes; ++j) {
      for (int i = 1; i <= kEtaNodes; ++i)
        out << syntheticRemainder(k, -6.0 + (i - 1) / 6.0, -3.0 + (j - 1) / 6.0) << (i < kEtaNodes ? " " : "\n");
    }
  }
  std::filesystem::rename(partial, path);
}

inline std::filesystem::path syntheticTableDirectory() {
  static const std::filesystem::path directory = [] {
    const auto dir = std::filesystem::path(testing::TempDir()) / "corvane_hq_tables";
    std::filesystem::create_directories(dir);
    for (int k = 0; k < kRemainderTables; ++k) writeRemainderTable(dir / (std::string(kRemainderNames[k]) + ".dat"), k);
    return dir;
  }();
  return directory;
}

inline void useSyntheticCharmInputs() {
  setenv("CORVANE_PDF", (std::string(CORVANE_FIXTURES) + "/heavyquark/synthetic_lhagrid1.dat").c_str(), 1);
  setenv("CORVANE_HQ_TABLES", syntheticTableDirectory().c_str(), 1);
}

}  // namespace corvane::test
