// The averaged-table client: load one reaction's block of an averaged table
// file and compute the χ² of a theory prediction against it with the full
// covariance of the average. Failures throw ClientError with the lines the
// C entry prints before it stops.
#pragma once

#include <cstddef>
#include <deque>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/covariance.hpp"
#include "client/error.hpp"
#include "client/table_file.hpp"

namespace corvane::client {

// One reaction's block, loaded once; its χ² for any number of theory vectors.
class AveragedTable {
 public:
  // Loads the block of `reaction` from the table file; a file without it gives
  // 0 points (and χ² 0). `progress` receives the free-format reading lines.
  AveragedTable(const std::string& fileName, int reaction, std::ostream* progress = nullptr);
  explicit AveragedTable(Block block);

  int points() const { return block_.points; }
  int sources() const { return block_.sources; }
  int reaction() const { return reaction_; }
  const Block& block() const { return block_; }

  // Per point, in table order, widened from the stored 4-byte values.
  std::vector<double> x() const { return widened(block_.x); }
  std::vector<double> y() const { return widened(block_.y); }
  std::vector<double> q2() const { return widened(block_.q2); }
  std::vector<double> data() const { return widened(block_.value); }

  // χ² of a theory (one value per point) through the m × m system.
  double chi2(std::span<const double> theory) const { return client::chi2(block_, theory); }
  // The same by the dense (n + m)² procedure; for checks and comparisons.
  double chi2Dense(std::span<const double> theory) const { return client::chi2Dense(block_, theory); }
  // Inverse covariance W, n × n row-major, for that theory.
  std::vector<double> inverseCovariance(std::span<const double> theory) const {
    return recovar(block_, theory);
  }

 private:
  static std::vector<double> widened(const std::vector<float>& values) {
    return {values.begin(), values.end()};
  }

  Block block_;
  int reaction_ = 0;
};

// The tables of the chi2res entry, identified by their file names (compared
// without trailing blanks); as many as the caller loads.
class TableRegistry {
 public:
  // `progress` receives the free-format lines of every load (nullptr: none).
  explicit TableRegistry(std::ostream* progress = nullptr) : progress_(progress) {}
  void setProgress(std::ostream* progress) { progress_ = progress; }

  // Mode 0 loads the block of `reaction` under the name (again, if it is known)
  // and returns it; modes 1 and 2 return the table loaded under the name. The
  // reference stays valid (a later load of the same name replaces its content).
  // Throws ClientError for an unknown name or mode, or a failed load.
  const AveragedTable& select(int mode, int reaction, std::string_view fileName);

  struct Result {
    int points = 0;
    std::vector<double> x, y, q2, data;  // modes 0 and 1
    double chi2 = 0.0;                   // mode 2
  };
  // The chi2res call: mode 0 load and return the points, 1 return the points,
  // 2 the χ² of `theory` (one value per point; ignored in modes 0 and 1).
  Result chi2res(int mode, std::span<const double> theory, int reaction, std::string_view fileName);

 private:
  // A name is stored only once its table has loaded; a returned table stays
  // where it is while others are added.
  std::deque<std::pair<std::string, AveragedTable>> tables_;
  std::ostream* progress_;
};

}  // namespace corvane::client
