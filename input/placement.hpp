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

// Correlated columns column .. column + count - 1, adjacent in the row.
struct ColumnRun {
  int column = 0;
  int count = 0;
};

// The correlated columns (in column order) as runs of adjacent ones.
std::vector<ColumnRun> columnRuns(std::span<const CorrelatedColumn> correlated);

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
  std::span<const int> sources;                  // correlated[k].source, index by index
  std::span<const ColumnRun> runs;               // columnRuns(correlated)
  // The number of `sources` in SYSEXP and in SYSORIG (SourceTable::listOf), or 0.
  std::uint32_t sysexpList = 0, sysorigList = 0;
};

// A grid node: x node i on Q2 line j, 1-based; i == 0 when there is none.
struct GridNode {
  int i = 0;
  int j = 0;
};

// The node a point moves to: the nearest Q2 line, on it the node nearest in x
// (or with `swimY`, in y at energy `cmeexp`); none when no node is nearer than 1e10.
GridNode nearestNodeOf(const Grid& grid, bool swimY, float q2, float x, float cmeexp);

// Applies the swimming factor to the row's value and errors (under LOGAVE,
// whose errors are relative, to the logarithm of the value alone).
void applySwimFactor(MeasuredRow& row, float factor, bool logave);

class Placement {
 public:
  Placement(Store& store, const Grid& grid, const EnergyList& energies, Printer& out);

  // Moves `row` to its grid node, corrects and scales it there and stores it
  // for the file's data set; returns its grid point. `row` is left with the scaled values.
  int place(const FileFacts& file, MeasuredRow& row);

  // As place, for a row already moved to `node` and swum on another thread
  // at the file's own energy (which the run keeps): `row` carries the factor,
  // `swimLines` holds the lines the swimming printed, and `builtinFractal`
  // tells that its theory values came from the built-in fractal parametrisation.
  int placeSwum(const FileFacts& file, MeasuredRow& row, GridNode node, bool builtinFractal,
                std::string_view swimLines);

 private:
  using Node = GridNode;

  // Where a row goes: its grid point and the kinematics stored there.
  struct Target {
    int p = 0;
    float q2Node = 0;
    float xNode = 0;
    float y = 0;   // the node's y at the point's final energy
    float y0 = 0;  // the point's own y
  };

  Node nearestNode(const FileFacts& file, const MeasuredRow& row) const;
  EnergyChoice energyOf(const FileFacts& file, MeasuredRow& row, Node node);
  int keep(const Target& target, Node node, int slot, const FileFacts& file, const MeasuredRow& row);
  int gridPointFor(int slot, int reactionPos, Node node);
  void storeRow(const Target& target, const FileFacts& file, const MeasuredRow& row);
  void averageWithStored(int p, const FileFacts& file, const MeasuredRow& row);

  Store& store_;
  const Grid& grid_;
  const EnergyList& energies_;
  Printer& out_;
  // Key (slot, reaction position, x node, Q2 line) -> grid point, 0 for
  // none yet: keys below denseKeys_ in a table by key, which the few keys of
  // a run fill closely, the others in a map.
  int& pointOf(std::uint64_t key);
  std::uint64_t denseKeys_ = 0;
  std::vector<int> pointOfDenseKey_;
  std::unordered_map<std::uint64_t, int> pointOfKey_;
  std::vector<float> errors_;  // one row's correlated errors, as file.sources
};

}  // namespace corvane
