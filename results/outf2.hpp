// The per-reaction and per-Q2 result files, the last stage of a run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "results/ordered_text.hpp"
#include "results/output_file.hpp"
#include "results/source_sums.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// outf2: under LOGAVE first converts F2EXP back from logarithms and makes
// TOTUCEXP and SYSEXP absolute, in place, for every grid point and data set.
// Then, when the units digit m of IOUT is 1..4, writes for each RLIST entry R:
//   output/<R>q2.dat         one record per Q2 group: Q2 and the number of points
//   output/<R>.dat           all points of R, group after group
//   output/<R>_<Q2>.dat      the points of one group (Q2 as F8.2)
// Each record puts every data set of reaction R (value, error) next to AVE and
// ETOT: raw values with their total error (m = 1, 3) or values moved by the
// fitted shifts with their error after the fit (m = 2, 4); m = 3, 4 add y.
// Points group by exact Q2 in order of their first point; the points of R are
// those of reaction R, or with xF3 (tens digit of IAVMETH 1, e- and e+ sharing
// grid points) those that a data set of R measures. Prints nothing.
void outf2(Store& store, Printer& out);

// The records of one reaction's files, formed before any is written.
struct ReactionRecords {
  struct Group {
    float q2 = 0;
    int points = 0;
    HeldText groupRecords;  // the per-Q2 file
    HeldText allRecords;    // its part of the reaction's file
  };
  int reaction = 0;
  std::vector<Group> groups;
};
using Outf2Records = std::vector<ReactionRecords>;

// outf2 in two steps: the conversion and the records, which touch no file and
// print nothing (so they may run beside another stage), then the files, in
// the order outf2 writes them. `moved`, when given, holds the measurements
// moved by the shifts that the store holds now (as the engine leaves them).
// The moved measurements' errors after the fit (fittedErrorSquares) are
// taken from `moved` when it holds them, as recordsUseFittedErrors asks.
Outf2Records formOutf2Records(Store& store, const MovedMeasurements* moved = nullptr);

// Whether formOutf2Records shows the errors after the fit of the
// measurements as the engine leaves them (not converted from logarithms).
bool recordsUseFittedErrors(const Store& store);
void writeOutf2Records(const Outf2Records& records);

// writeOutf2Records in two steps: the files written and finished (see
// OutputFile::finish), so that the writing too may run beside another stage,
// then closed in the order writeOutf2Records closes them, which keeps the
// order of their renames.
using Outf2Files = std::vector<std::unique_ptr<OutputFile>>;
Outf2Files writeOutf2Files(const Outf2Records& records);
void closeOutf2Files(Outf2Files& files);

// The name of the per-Q2 file of reaction `reaction` for the group at `q2`.
std::string perQ2FileName(int reaction, float q2);

}  // namespace corvane
