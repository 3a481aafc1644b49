// Writes the end-to-end capacity case into a directory: the grid, the 50
// measurement files of the reading benchmark, a steering that asks for every
// result file (per-Q2 tables, the rotated-source table, the eigen files and
// the covariance output) and an empty output/.
//
//   bench_capacity_case DIR
#include <cstdio>
#include <fstream>

#include "bench/capacity_files.hpp"

int main(int argc, char** argv) {
  using namespace corvane::bench;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path directory = argv[1];
  writeCapacityFiles(directory);
  std::ofstream(directory / "steering.txt") << steeringText(", IOUT=1314");
  fs::create_directories(directory / "output");
  return 0;
}
