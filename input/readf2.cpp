#include "input/readf2.hpp"

#include "input/energy_slots.hpp"
#include "input/grid_file.hpp"
#include "input/measurement_file.hpp"
#include "input/placement.hpp"
#include "input/reading_summary.hpp"
#include "run/steering.hpp"

namespace corvane {

void readf2(Store& store, std::istream& steering, Printer& out) {
  readSteering(store, steering, out);
  EnergyList energies(store.cf2.COMEXP);
  // A run without measurement files needs no grid; one that names a grid still reads it.
  const bool needsGrid = store.input.NF2FILES > 0 || !store.input.Q2XGRID.isBlank();
  const Grid grid = needsGrid ? readGridFile(store.input.Q2XGRID.trimmed(), out) : Grid(0, 0);
  Placement placement(store, grid, energies, out);
  FileReading reading;
  for (int dataSet = 1; dataSet <= store.input.NF2FILES; ++dataSet) {
    readMeasurementFile(store, dataSet, energies, placement, reading, out);
  }
  summarizeReading(store, reading.rowsRead, out);
}

}  // namespace corvane
