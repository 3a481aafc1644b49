// Placement of measured rows on grid points: nearest node, energy slot,
// swimming factor, the grid point of (slot, reaction, x node, Q2 line) created
// on first use, and points of one data set that meet on one grid point.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/energy_slots.hpp"
#include "input/grid_file.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// One table row with its errors formed, as handed to the placement.
struct MeasuredRow {
  float q2 = 0;
  float x = 0;
  float value = 0;
  float stat = 0;   // statistical error
  float uncor = 0;  // uncorrelated systematic error
  float totuc = 0;  // statistical and uncorrelated systematic in quadrature
  std::span<float> columns;  // systematic column i at index i-1; the uncorrelated ones are 0
  int line = 0;              // line of the file, for messages
};

// A correlated column of a file: its number (1-based) and its global source.
struct CorrelatedColumn {
  int column = 0;
  int source = 0;
};

// What the placement needs from the file a row comes from.
struct FileFacts {
  std::string_view name;
  int dataSet = 0;
  int reaction = 0;
  int reactionPos = 0;  // position of the reaction in RLIST
  float cmeexp = 0;
  float ymaxexp = 0;
  float polar = 0;
  std::span<const CorrelatedColumn> correlated;  // in column order
};

class Placement {
 public:
  Placement(Store& store, const Grid& grid, const EnergyList& energies, Printer& out);

  // Moves `row` to its grid node, corrects and scales it there and stores it
  // for the file's data set; returns its grid point. `row` is left with the scaled values.
  int place(const FileFacts& file, MeasuredRow& row);

 private:
  struct Node {
    int i = 0;  // x node on the line
    int j = 0;  // Q2 line
  };

  // Where a row goes: its grid point and the kinematics stored there.
  struct Target {
    int p = 0;
    float q2Node = 0;
    float xNode = 0;
    float y = 0;   // the node's y at the point's final energy
    float y0 = 0;  // the point's own y
  };

  Node nearestNode(const FileFacts& file, const MeasuredRow& row) const;
  void applyFactor(MeasuredRow& row, float factor) const;
  int gridPointFor(int slot, int reactionPos, Node node);
  void storeRow(const Target& target, const FileFacts& file, const MeasuredRow& row);
  void averageWithStored(int p, const FileFacts& file, const MeasuredRow& row);

  Store& store_;
  const Grid& grid_;
  const EnergyList& energies_;
  Printer& out_;
  // Key (slot, reaction position, x node, Q2 line) -> grid point.
  std::unordered_map<std::uint64_t, int> pointOfKey_;
  std::vector<int> sources_;   // one row's correlated sources and their errors
  std::vector<float> errors_;
};

}  // namespace corvane
