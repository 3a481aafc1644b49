#include "input/readf2.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "input/energy_slots.hpp"
#include "input/grid_file.hpp"
#include "input/measurement_file.hpp"
#include "input/placement.hpp"
#include "input/reading_summary.hpp"
#include "input/source_correlations.hpp"
#include "run/steering.hpp"
#include "run/threads.hpp"
#include "run/warning.hpp"

namespace corvane {
namespace {

// File names listed in F2FILES beyond NF2FILES are never read.
void warnUnreadFileNames(const Store& store, Printer& out) {
  const int nf2files = store.input.NF2FILES;
  int listed = 0;
  bool beyond = false;
  for (int k = 1; k <= store.input.F2FILES.extent(0); ++k) {
    if (store.input.F2FILES(k).isBlank()) continue;
    ++listed;
    beyond = beyond || k > nf2files;
  }
  if (beyond) {
    warn(out, "F2FILES lists " + std::to_string(listed) + " file names, but NF2FILES = " +
                  std::to_string(nf2files) + ": only the first " + std::to_string(nf2files) + " are read");
  }
}

// A source that no file's SYSTYPE names is not determined by the data.
void warnUnusedSources(const Store& store, Printer& out) {
  const Cf2i& i = store.cf2i;
  for (int source = 1; source <= i.NSYSTOT; ++source) {
    bool used = false;
    for (int r = 1; r <= i.NREACT && !used; ++r) {
      for (int k = 1; k <= i.NSYSREA(r) && !used; ++k) used = i.ISYSREA(k, r) == source;
    }
    if (!used) {
      warn(out, "systematic source " + std::to_string(source) + " (" + std::string(store.cn.SYSNAM(source).trimmed()) +
                    ") is used by no file: no data determine its shift");
    }
  }
}

// A first look at the files: their headers announce the rows (NF2FILE), and
// each row makes one grid point at most, of which there is one per grid node,
// reaction and energy met. The point tables are sized to the smaller bound
// before reading; a file with more rows than that grows them while placed.
// Returns the REACTION each header gives, its default (the file before's) included.
std::vector<int> sizeFromFiles(Store& store, const Grid& grid) {
  std::vector<int> announced;
  long long rows = 0;
  std::set<int> reactions;
  std::vector<float> energies{store.cf2.COMEXP};
  int reaction = 0;
  for (int k = 1; k <= store.input.NF2FILES; ++k) {
    const FileAnnouncement a = announceFile(store, std::string(store.input.F2FILES(k).trimmed()), reaction);
    reaction = a.reaction;
    announced.push_back(reaction);
    if (a.rows == 0) continue;
    rows += a.rows;
    reactions.insert(a.reaction);
    if (std::none_of(energies.begin(), energies.end(), [&](float e) { return std::fabs(e - a.cmeexp) < 0.001f; })) {
      energies.push_back(a.cmeexp);
    }
  }
  const long long nodes = static_cast<long long>(grid.nq()) * grid.nx();
  const long long points = nodes * static_cast<long long>(std::max<std::size_t>(reactions.size(), 1)) *
                           static_cast<long long>(energies.size());
  StoreSizes sizes;
  sizes.points = static_cast<int>(std::min({rows, points, static_cast<long long>(std::numeric_limits<int>::max() / 4)}));
  growStore(store, sizes);
  return announced;
}

}  // namespace

void readf2(Store& store, std::istream& steering, Printer& out) {
  readSteering(store, steering, out);
  warnUnreadFileNames(store, out);
  checkSourcePairs(store);
  EnergyList energies(store.cf2.COMEXP);
  // A run without measurement files needs no grid; one that names a grid still reads it.
  const bool needsGrid = store.input.NF2FILES > 0 || !store.input.Q2XGRID.isBlank();
  const Grid grid = needsGrid ? readGridFile(store.input.Q2XGRID.trimmed(), out) : Grid(0, 0);
  const std::vector<int> reactions = sizeFromFiles(store, grid);
  Placement placement(store, grid, energies, out);
  FileReading reading;
  // The tables of the next files are scanned on other threads while this one
  // places the rows of the current file; files are still placed in order.
  // The scans also form and swim the rows where they can, sharing the theory
  // values at the nodes.
  const int nfiles = store.input.NF2FILES;
  SwimCache nodeValues;
  const ScanAhead context(store, grid, nodeValues);
  // With one thread nothing is scanned ahead; otherwise files dataSet ..
  // dataSet + ahead - 1 have been launched when file dataSet is placed, so
  // that threadCount() scans run beside the placement and no core waits
  // while the main thread places a file.
  const int ahead = threadCount() > 1 ? threadCount() + 1 : 0;
  std::deque<std::future<ScannedTable>> scans;
  // The table of a file placed is handed to the next scan, whose rows then
  // fill pages already in use instead of fresh ones.
  std::vector<ScannedTable> placed;
  int launched = 0;
  for (int dataSet = 1; dataSet <= nfiles; ++dataSet) {
    for (; ahead > 0 && launched < std::min(nfiles, dataSet - 1 + ahead); ++launched) {
      const int previousReaction = launched == 0 ? 0 : reactions[static_cast<std::size_t>(launched - 1)];
      ScannedTable recycled;
      if (!placed.empty()) {
        recycled = std::move(placed.back());
        placed.pop_back();
      }
      scans.push_back(std::async(std::launch::async, scanTable,
                                 std::string(store.input.F2FILES(launched + 1).trimmed()), &context,
                                 previousReaction, std::move(recycled)));
    }
    ScannedTable scanned;
    if (!scans.empty()) {
      scanned = scans.front().get();
      scans.pop_front();
    }
    readMeasurementFile(store, dataSet, energies, placement, reading, out, &scanned);
    placed.push_back(std::move(scanned));
  }
  if (store.input.NF2FILES > 0) warnUnusedSources(store, out);
  splitPartiallyCorrelatedSources(store, out);
  reading.statCorrelations.apply(store, out);
  summarizeReading(store, reading.rowsRead, out);
}

}  // namespace corvane
