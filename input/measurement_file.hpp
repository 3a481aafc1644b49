// Measurement files: the header group FHEAD, its echo, the reaction and its
// sources, and the table rows, each turned into a value with statistical,
// uncorrelated and correlated errors and handed to the placement.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/energy_slots.hpp"
#include "input/grid_file.hpp"
#include "input/placement.hpp"
#include "input/stat_correlations.hpp"
#include "run/huge_pages.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/f2swim.hpp"

namespace corvane {

// What carries over from one measurement file to the next.
struct FileReading {
  int reaction = 0;  // REACTION of the previous file, the default of the next
  int rowsRead = 0;  // data rows read in all files so far
  StatCorrelations statCorrelations;  // matrices of the files read, applied after the last
};

// The numbers of one file's table rows, scanned ahead of the sequential
// reading (on another thread). Only a file whose rows all scanned cleanly is
// usable; any other is read the ordinary way, which reports its problem.
struct ScannedTable {
  bool usable = false;
  int nf2file = 0;            // NF2FILE and NSFILE of the header as scanned
  int nsfile = 0;
  // per row: Q2, x, value, statistical error, NSFILE columns (a few MB a file)
  std::vector<float, HugePageAllocator<float>> fields;
  std::vector<int> lines;     // line number of each row in the file
  bool tooMany = false;       // a row beyond NF2FILE follows the rows
  int wideRow = -1;           // the first row holding more numbers than it uses, or -1
  int wideNumbers = 0;        // how many numbers that row holds

  // The rows also formed and swum ahead, when `swum`: the header values that
  // went into it (the defaults of the reading included), each row's errors
  // and node, and the lines its swimming printed. The NSFILE columns of each
  // row in `fields` are then those placed (formed and swum in place).
  struct SwumRow {
    float value = 0, stat = 0, uncor = 0, totuc = 0;
    GridNode node;
    bool builtinFractal = false;
  };
  bool swum = false;
  int reaction = 0;
  float cmeexp = 0, ymaxexp = 0, polar = 0;
  std::vector<SwumRow> rows;
  std::string swimLines;             // all rows' lines, row after row
  std::vector<std::size_t> lineEnds; // where each row's lines end in swimLines

  // The buffer the file was read through, handed on with the others.
  std::unique_ptr<char[]> block;
  std::size_t blockSize = 0;

  // Empties the table for the scan of another file, keeping its buffers (and
  // so their pages) for that file's rows.
  void clear();
};

// What the rows of a file need to be formed and swum while they are scanned:
// the run's settings, taken on the main thread before the scans start, and
// the grid, the theory tables and the cache of node values that the scans
// share. `store` only completes the theory context: nothing of it is read.
struct ScanAhead {
  ScanAhead(const Store& store, const Grid& grid, SwimCache& cache);

  const Store& store;
  const Grid& grid;
  SwimCache& cache;
  TheoryTables& tables;
  SwimSettings swim;
  float comexp;
  bool logave, lswimy, lcorcmse;
  int idebug;
};

// What the header of a measurement file announces: its rows (NF2FILE), its
// reaction and its energy.
struct FileAnnouncement {
  int rows = 0;
  int reaction = 0;
  float cmeexp = 0;
};

// The header of measurement file `fileName` with the defaults of the ordinary
// reading (`previousReaction` is the REACTION of the file before); no rows
// when it can not be read (the ordinary reading reports why). Prints nothing
// and changes nothing.
FileAnnouncement announceFile(const Store& store, const std::string& fileName, int previousReaction);

// Scans the table of the measurement file `fileName`; touches nothing shared
// but what `ahead` names. With `ahead`, the rows are also formed and swum
// where that needs nothing of the reading before (`previousReaction`, the
// REACTION of the file before, is the header's default).
// `recycled` lends the buffers of a table no longer needed.
ScannedTable scanTable(const std::string& fileName, const ScanAhead* ahead = nullptr, int previousReaction = 0,
                       ScannedTable recycled = {});

// Reads measurement file number `dataSet` of F2FILES into data set `dataSet`:
// registers its energy in `energies`, sets IREASET and the reaction's source
// list (NSYSREA, ISYSREA), and places every row through `placement`. Ends the
// run on a file that cannot be opened or read, an unknown reaction, or
// header values out of range.
// With a usable `scanned` table of the same header, its rows are placed
// instead of scanning the file's rows again (the same numbers, the same output);
// the placement reads the swum columns where they lie in the table.
void readMeasurementFile(Store& store, int dataSet, EnergyList& energies, Placement& placement,
                         FileReading& reading, Printer& out, ScannedTable* scanned = nullptr);

}  // namespace corvane
