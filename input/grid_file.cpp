#include "input/grid_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "input/free_format.hpp"
#include "input/input_file.hpp"
#include "input/input_errors.hpp"
#include "run/line_reader.hpp"
#include "run/store.hpp"

namespace corvane {
namespace {

constexpr float kFarAway = 1e10f;

// First index k in 1..n with the strictly smallest distance(k), 0 if none is below 1e10.
template <class Distance>
int nearest(int n, Distance distance) {
  float best = kFarAway;
  int found = 0;
  for (int k = 1; k <= n; ++k) {
    const float d = distance(k);
    if (d < best) {
      best = d;
      found = k;
    }
  }
  return found;
}

// The same answer as nearest() over |v[k-1] - t| for values v[0..n-1] that
// strictly ascend. Rounding keeps v[k-1] - t ascending in k, so the distances
// fall up to the first node at or above t and rise from there: the smallest
// is at that node or the one before, and equal distances before it, which
// the scan would have met first, are walked back over.
int nearestAscending(const float* v, int n, float t) {
  if (std::isnan(t)) return 0;
  const int above = static_cast<int>(std::lower_bound(v, v + n, t) - v) + 1;  // 1..n+1
  const auto distance = [&](int k) { return std::fabs(v[k - 1] - t); };
  int found = above;
  if (above > n || (above > 1 && distance(above - 1) <= distance(above))) {
    found = above - 1;
    const float best = distance(found);
    while (found > 1 && distance(found - 1) == best) --found;
  }
  return distance(found) < kFarAway ? found : 0;
}

bool strictlyAscends(const float* v, int n) {
  for (int k = 1; k < n; ++k) {
    if (!(v[k - 1] < v[k])) return false;
  }
  return true;
}

void checkGridSize(std::string_view fileName, int line, const char* what, int value) {
  if (value < 1) {
    failReading(fileName, atLine(line, std::string(what) + " = " + std::to_string(value) + " is not positive"));
  }
}

// A Q2 line holds its Q2 and NX x values, each at least a digit and a blank:
// more than this many do not fit the longest line read.
constexpr int kMaxXOnALine = static_cast<int>(kLineLengthCap / 2) - 1;

class GridLines {
 public:
  GridLines(std::string_view fileName, std::istream& in) : fileName_(fileName), in_(in), lines_(in) {}

  // The next line that is not skipped; false at the end of the file.
  bool next() {
    for (LineStatus status; (status = lines_.next(text_)) != LineStatus::End;) {
      ++line_;
      if (status == LineStatus::TooLong) failReading(fileName_, atLine(line_, kLineTooLong));
      if (!isSkippedLine(text_)) return true;
    }
    if (in_.bad()) failReading(fileName_, "the file could not be read to its end");
    return false;
  }

  template <class T>
  void scan(std::span<T> values) {
    const ScanResult result = scanNumbers(text_, values);
    if (result.status != ScanResult::Status::Ok) {
      failReading(fileName_, atLine(line_, describeScanProblem(result, static_cast<int>(values.size()))));
    }
  }

  void requireFinite(std::span<const float> values) {
    for (const float v : values) {
      if (!std::isfinite(v)) failReading(fileName_, atLine(line_, "a grid value is not finite"));
    }
  }

  int line() const { return line_; }

 private:
  std::string_view fileName_;
  std::istream& in_;
  LineReader lines_;
  std::string text_;
  int line_ = 0;
};

}  // namespace

Grid::Grid(int nq, int nx)
    : nq_(nq),
      nx_(nx),
      q2_(static_cast<std::size_t>(nq)),
      x_(static_cast<std::size_t>(nq) * static_cast<std::size_t>(nx)) {}

void Grid::noteAscendingLines() {
  ascendingQ2_ = strictlyAscends(q2_.data(), nq_);
  ascendingX_.assign(static_cast<std::size_t>(nq_), 0);
  for (int j = 1; j <= nq_; ++j) ascendingX_[static_cast<std::size_t>(j - 1)] = strictlyAscends(&x_[offset(1, j)], nx_);
}

int Grid::nearestQ2Line(float q2) const {
  if (ascendingQ2_) return nearestAscending(q2_.data(), nq_, q2);
  return nearest(nq_, [&](int j) { return std::fabs(this->q2(j) - q2); });
}

int Grid::nearestX(int j, float x) const {
  if (!ascendingX_.empty() && ascendingX_[static_cast<std::size_t>(j - 1)]) {
    return nearestAscending(&x_[offset(1, j)], nx_, x);
  }
  return nearest(nx_, [&](int i) { return std::fabs(this->x(i, j) - x); });
}

int Grid::nearestY(int j, float y, float s) const {
  const float q2j = q2(j);
  return nearest(nx_, [&](int i) { return std::fabs(q2j / (x(i, j) * s) - y); });
}

Grid readGridFile(std::string_view fileName, Printer& out) {
  out.free(" ");
  requireRegularFile(fileName, "Q2XGRID");
  InputFile file{std::string(fileName), out};
  if (!file.isOpen()) failCannotOpen(fileName, "Q2XGRID");
  GridLines lines(fileName, file.stream());

  if (!lines.next()) failReading(fileName, "the file holds no line with NQ and NX");
  std::array<int, 2> sizes{};
  lines.scan(std::span<int>(sizes));
  const auto [nq, nx] = sizes;
  checkGridSize(fileName, lines.line(), "NQ", nq);
  checkGridSize(fileName, lines.line(), "NX", nx);
  if (nx > kMaxXOnALine) {
    failReading(fileName, atLine(lines.line(), "NX = " + std::to_string(nx) + " x values do not fit a line of at most " +
                                                   std::to_string(kLineLengthCap) + " characters (at most " +
                                                   std::to_string(kMaxXOnALine) + ")"));
  }
  out.free(nq, nx);

  // The lines are read before the grid is allocated, so that a wrong NQ in
  // the first line can not ask for more memory than the file holds.
  std::vector<float> read;
  std::vector<float> values(static_cast<std::size_t>(nx) + 1);
  for (int j = 1; j <= nq; ++j) {
    if (!lines.next()) {
      failReading(fileName, "the file ends after " + std::to_string(j - 1) + " Q2 lines, NQ = " +
                                std::to_string(nq));
    }
    lines.scan(std::span<float>(values));
    lines.requireFinite(values);
    read.insert(read.end(), values.begin(), values.end());
  }
  Grid grid(nq, nx);
  for (int j = 1; j <= nq; ++j) {
    const float* line = read.data() + static_cast<std::size_t>(j - 1) * values.size();
    grid.q2(j) = line[0];
    for (int i = 1; i <= nx; ++i) grid.x(i, j) = line[i];
  }
  grid.noteAscendingLines();
  // Lines after the NQ-th are not used.
  out.free("Q2 grid=", grid.q2Lines());
  return grid;
}

}  // namespace corvane
