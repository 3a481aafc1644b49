// Measurement files: the header group FHEAD, its echo, the reaction and its
// sources, and the table rows, each turned into a value with statistical,
// uncorrelated and correlated errors and handed to the placement.
#pragma once

#include "input/energy_slots.hpp"
#include "input/placement.hpp"
#include "input/stat_correlations.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// What carries over from one measurement file to the next.
struct FileReading {
  int reaction = 0;  // REACTION of the previous file, the default of the next
  int rowsRead = 0;  // data rows read in all files so far
  StatCorrelations statCorrelations;  // matrices of the files read, applied after the last
};

// Reads measurement file number `dataSet` of F2FILES into data set `dataSet`:
// registers its energy in `energies`, sets IREASET and the reaction's source
// list (NSYSREA, ISYSREA), and places every row through `placement`. Ends the
// run on a file that cannot be opened or read, an unknown reaction, or header
// values beyond the capacities.
void readMeasurementFile(Store& store, int dataSet, EnergyList& energies, Placement& placement,
                         FileReading& reading, Printer& out);

}  // namespace corvane
