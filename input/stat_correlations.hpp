// Statistical correlations between the rows of one measurement file, read
// from a companion file of (row, column, value) triples and turned into
// equivalent correlated sources: with R the correlation matrix and c its
// smallest eigenvalue, R = c·I + Σ_k (λk − c)·vk·vkᵀ. The part c·I (plus the
// diagonal of the components left out) stays the uncorrelated statistical
// error; each kept component k becomes a source acting on row i with
// sqrt(λk − c)·vk(i)·stat(i). Components are left out, smallest first, while
// the reconstructed correlations stay within the file's tolerance.
#pragma once

#include <string>
#include <vector>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// A data row as placed: its grid point and its statistical error there
// (after swimming; relative under LOGAVE), and its absolute statistical error as read.
struct PlacedRow {
  int p = 0;
  float stat = 0;
  float statRead = 0;
  int line = 0;
};

// What a measurement file asks for.
struct StatMatrixRequest {
  std::string dataFile;    // the measurement file, for messages and source names
  std::string matrixFile;  // the companion file, as it is opened
  bool covariance = false; // the elements are covariances, not correlation coefficients
  float tolerance = 0;     // largest deviation allowed of a reconstructed correlation
  int dataSet = 0;
  int reactionPos = 0;
};

class StatCorrelations {
 public:
  // Reads and decomposes the matrix of one file whose rows are `rows` (in
  // file order); prints the number of sources kept. Ends the run on a bad
  // matrix file or rows that share a grid point.
  void addFile(const StatMatrixRequest& request, const std::vector<PlacedRow>& rows, Printer& out);

  // After the last file: appends the sources of every file (NSYSTOT grows),
  // writes their SYSEXP, SYSORIG and SYSNAM and the reduced STAEXP, STAORIG,
  // TOTUCEXP, TOTUCORIG. Ends the run when the sources exceed the capacity.
  void apply(Store& store, Printer& out);

 private:
  struct Decomposition {
    StatMatrixRequest request;
    std::vector<PlacedRow> rows;
    std::vector<double> uncorrelated;          // per row: the fraction of the variance left uncorrelated
    std::vector<std::vector<double>> sources;  // per kept component: per row, the shift in units of stat
  };
  std::vector<Decomposition> files_;
};

// The smallest eigenvalue a correlation matrix may have: below it the
// uncorrelated remainder would be lost in single-precision rounding.
inline constexpr double kMinCorrelationEigenvalue = 1e-3;

}  // namespace corvane
