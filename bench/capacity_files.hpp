// The capacity-size input of the reading and end-to-end benchmarks: a grid of
// 50 x 100 nodes and 50 measurement files of 5000 rows with 150 systematic
// columns each (every tenth column uncorrelated, the others sources 1..150),
// rows a little off the nodes. The same seed gives the same files.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace corvane::bench {

namespace fs = std::filesystem;

constexpr int kFiles = 50;
constexpr int kRows = 5000;
constexpr int kColumns = 150;
constexpr int kQ2Lines = 50;
constexpr int kXNodes = 100;  // kQ2Lines * kXNodes = kRows grid nodes

inline float q2Node(int j) { return 2.0f * static_cast<float>(j); }
inline float xNode(int i) { return 1e-4f * static_cast<float>(i); }

inline std::string fileName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "set_%02d.dat", k);
  return name;
}

// Every tenth column is uncorrelated; the others are source i.
inline int sourceOfColumn(int i) { return i % 10 == 0 ? 0 : i; }

inline void writeGrid(const fs::path& path) {
  std::ofstream out(path);
  out << ' ' << kQ2Lines << ' ' << kXNodes << '\n';
  for (int j = 1; j <= kQ2Lines; ++j) {
    out << ' ' << q2Node(j);
    for (int i = 1; i <= kXNodes; ++i) out << ' ' << xNode(i);
    out << '\n';
  }
}

// One row per node, placed a little off the node.
inline void writeMeasurementFile(const fs::path& path, std::mt19937& random) {
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  std::uniform_real_distribution<float> error(-0.02f, 0.02f);
  std::ofstream out(path);
  out << "&FHEAD NF2FILE=" << kRows << ", NSFILE=" << kColumns << ", REACTION=615,\n SYSTYPE=";
  for (int i = 1; i <= kColumns; ++i) out << sourceOfColumn(i) << (i < kColumns ? "," : "\n");
  out << "&END\n";
  std::string line;
  char field[128];
  for (int j = 1; j <= kQ2Lines; ++j) {
    for (int i = 1; i <= kXNodes; ++i) {
      line.clear();
      std::snprintf(field, sizeof field, "%9.4f %11.4e %8.5f %8.5f", q2Node(j) * (1 + 0.1f * jitter(random)),
                    xNode(i) * (1 + 0.1f * jitter(random)), 1.0f + jitter(random), 0.01f + 0.1f * std::abs(error(random)));
      line += field;
      for (int c = 1; c <= kColumns; ++c) {
        std::snprintf(field, sizeof field, " %9.6f", error(random));
        line += field;
      }
      line += '\n';
      out << line;
    }
  }
}

// The INPUT and SYST groups naming the files; `extra` is added to the INPUT group.
inline std::string steeringText(const std::string& extra = "") {
  std::string text = "&INPUT NF2FILES=";
  text.append(std::to_string(kFiles)).append(", F2FILES=");
  for (int k = 1; k <= kFiles; ++k) text.append("'").append(fileName(k)).append("' ");
  text.append(", Q2XGRID='grid.dat', COMEXP=100000., NREACT=1, RLIST=615").append(extra).append(" &END\n");
  text.append("&SYST NSYSTOT=").append(std::to_string(kColumns)).append(" &END\n");
  return text;
}

// Writes the grid and the files into `directory` (created if missing).
inline void writeCapacityFiles(const fs::path& directory) {
  fs::create_directories(directory);
  writeGrid(directory / "grid.dat");
  std::mt19937 random(20090910);
  for (int k = 1; k <= kFiles; ++k) writeMeasurementFile(directory / fileName(k), random);
}

}  // namespace corvane::bench
