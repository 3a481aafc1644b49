/*
 * Fills the twelve remainder tables from text files, one file per table, and keeps a single copy
 * for the run. Each file is a plain stream of numbers whose line breaks carry no meaning, and its
 * length must match the lattice exactly, or the run ends with a message.
 */
#include "heavyquark/remainder_tables.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "run/data_location.hpp"
#include "run/fatal.hpp"

namespace corvane {

void parseRemainderTable(std::istream& in, const std::string& name, int table, RemainderGrids& grids) {
  constexpr int kValues = kEtaNodes * kXiNodes;
  int count = 0;
  int lineNumber = 0;
  std::string line;
  auto malformed = [&](const char* why) {
    const std::string where = "line " + std::to_string(lineNumber) + ": " + why;
    fail({"Can not read heavy-quark grid file:", name, where});
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    const auto first = line.find_first_not_of(" \t\r");
    // A '#' starts a comment only as the first non-blank character; after a number it is reported
    // as malformed.
    if (first == std::string::npos || line[first] == '#') continue;
    const char* p = line.data() + first;
    const char* end = line.data() + line.size();
    while (p < end) {
      if (*p == '+') ++p;
      double value = 0;
      const auto [next, ec] = std::from_chars(p, end, value);
      if (ec != std::errc() || (next < end && *next != ' ' && *next != '\t' && *next != '\r'))
        malformed("not a number");
      // Testing before the store keeps the ξ node at 49 or below.
      if (count == kValues) malformed("more than 73 x 49 values");
      // η runs fastest: value 0 goes to node (1, 1), value 72 to (73, 1) and value 73 to (1, 2).
      grids.at(table, count % kEtaNodes + 1, count / kEtaNodes + 1) = value;
      ++count;
      p = next;
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    }
  }
  if (in.bad()) fail({"Can not read heavy-quark grid file:", name});
  if (count != kValues) malformed("fewer than 73 x 49 values");
}

RemainderGrids readRemainderGrids(const std::string& directory) {
  RemainderGrids grids;
  for (int k = 0; k < kRemainderTables; ++k) {
    // k selects both the file name and the table, so the names must stay in the order of enum
    // Remainder.
    const std::string path = directory + "/" + kRemainderNames[k] + ".dat";
    std::ifstream in(path);
    if (!in) fail({"Can not open heavy-quark grid file:", path});
    parseRemainderTable(in, path, k, grids);
  }
  return grids;
}

std::string remainderTableDirectory() {
  return dataLocation("CORVANE_HQ_TABLES", "heavyquark/tables", CORVANE_HQ_TABLES_DEFAULT).string();
}

const RemainderGrids& remainderGrids() {
  static const RemainderGrids grids = readRemainderGrids(remainderTableDirectory());
  return grids;
}

}  // namespace corvane
