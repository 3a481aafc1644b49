/*
 * Turns the text of an lhagrid1 file into blocks of densities on logarithmic knots and
 * interpolates them. Parsing checks the header, reads block after block and ends the run on
 * malformed content, so the interpolation can rely on ascending knots, at least two per axis and a
 * full value table without testing again. Evaluation has two stages: PartonDensities::slice picks
 * a block and reduces its Q² axis to one scale, then PdfSlice::at interpolates that result in ln x
 * and prints range warnings. partonDensities() holds the grid shared by the run.
 */
#include "heavyquark/pdf.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "heavyquark/output.hpp"
#include "run/data_location.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

[[noreturn]] void malformed(const std::string& name, int line, const std::string& why) {
  const std::string where = "line " + std::to_string(line) + ": " + why;
  fail({"Can not read parton-density grid file:", name, where});
}

// Only the first three non-blank characters count, so a longer run of dashes is a separator too.
bool isSeparator(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  return first != std::string::npos && line.compare(first, 3, "---") == 0;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

template <class T>
std::vector<T> numbers(const std::string& line, const std::string& name, int lineNumber) {
  std::vector<T> out;
  const char* p = line.data();
  const char* end = p + line.size();
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p == end) return out;
    if (*p == '+') ++p;  // from_chars takes no explicit plus sign
    T value{};
    const auto [next, ec] = std::from_chars(p, end, value);
    // from_chars stops at the first character it cannot use, so "12abc" would pass as 12;
    // requiring a blank or the line end after the number rejects it. With T = int this also
    // refuses "2.0".
    if (ec != std::errc() || (next < end && *next != ' ' && *next != '\t' && *next != '\r'))
      malformed(name, lineNumber, "not a number list");
    out.push_back(value);
    p = next;
  }
}

// Line reader that counts lines and skips blank ones.
class Lines {
 public:
  explicit Lines(std::istream& in) : in_(in) {}
  bool next(std::string& line) {
    while (std::getline(in_, line)) {
      // Skipped blank lines are counted as well, so error messages give the position in the file
      // itself.
      ++number_;
      if (!isBlank(line)) return true;
    }
    return false;
  }
  int number() const { return number_; }

 private:
  std::istream& in_;
  int number_ = 0;
};

std::vector<double> logKnots(const std::vector<double>& knots, double power, const std::string& name,
                             int line) {
  if (knots.size() < 2) malformed(name, line, "fewer than two knots");
  std::vector<double> out;
  for (std::size_t k = 0; k < knots.size(); ++k) {
    // The negated comparison also rejects a NaN, which from_chars can parse and which would slip
    // through "<= 0".
    if (!(knots[k] > 0.0)) malformed(name, line, "knot not positive");
    if (k > 0 && !(knots[k] > knots[k - 1])) malformed(name, line, "knots not ascending");
    // With power 2 a Q knot becomes ln Q²: Q = 10 gives 2·ln 10 = ln 100.
    out.push_back(power * std::log(knots[k]));
  }
  return out;
}

// The eight densities from one data line of flavour values.
Densities densitiesFrom(const std::vector<double>& row, const std::map<int, std::size_t>& column) {
  auto flavour = [&](int pid) {
    const auto it = column.find(pid);
    return it == column.end() ? 0.0 : row[it->second];
  };
  // The gluon may be listed as 21 or as 0; 21 wins when both are present, and with neither the
  // density is 0.
  const double gluon = column.count(21) ? flavour(21) : flavour(0);
  // The entries must follow the order of enum Density; the two valence densities are quark minus
  // antiquark.
  return {flavour(2) - flavour(-2), flavour(1) - flavour(-1), flavour(-2), flavour(-1),
          flavour(3),               flavour(4),               flavour(5),  gluon};
}

// On entry `line` already holds the x knots, read by the caller's loop; on return it holds the
// closing separator, so the next read starts the following block.
PdfSubgrid readBlock(Lines& lines, std::string& line, const std::string& name) {
  PdfSubgrid block;
  const auto x = numbers<double>(line, name, lines.number());
  block.logX = logKnots(x, 1.0, name, lines.number());
  if (x.back() > 1.0) malformed(name, lines.number(), "x knot above 1");
  if (!lines.next(line)) malformed(name, lines.number(), "Q knots missing");
  block.logQ2 = logKnots(numbers<double>(line, name, lines.number()), 2.0, name, lines.number());
  if (!lines.next(line)) malformed(name, lines.number(), "flavour list missing");
  const auto pids = numbers<int>(line, name, lines.number());
  if (pids.empty()) malformed(name, lines.number(), "flavour list empty");
  std::map<int, std::size_t> column;
  for (std::size_t k = 0; k < pids.size(); ++k) column[pids[k]] = k;

  const std::size_t count = block.logX.size() * block.logQ2.size();
  // The knot lines alone may claim more values than memory holds; reserve only
  // what a real grid needs and let a longer block grow as its lines are read.
  constexpr std::size_t kReservedValues = std::size_t{1} << 16;
  block.values.reserve(std::min(count, kReservedValues));
  // Rows arrive with Q running fastest, the order PdfSubgrid::at expects: with 50 Q knots, the row
  // for ix = 2, iq = 3 is values[103].
  for (std::size_t k = 0; k < count; ++k) {
    if (!lines.next(line) || isSeparator(line)) malformed(name, lines.number(), "too few value lines");
    const auto row = numbers<double>(line, name, lines.number());
    // The column numbers all lie below pids.size(), so this check keeps the lookups in
    // densitiesFrom inside the row.
    if (row.size() != pids.size()) malformed(name, lines.number(), "wrong number of flavour values");
    block.values.push_back(densitiesFrom(row, column));
  }
  if (!lines.next(line) || !isSeparator(line)) malformed(name, lines.number(), "block not closed by ---");
  return block;
}

void checkHeader(Lines& lines, const std::string& name) {
  std::string line;
  while (lines.next(line)) {
    if (isSeparator(line)) return;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream key(line.substr(0, colon)), value(line.substr(colon + 1));
    std::string k, v;
    key >> k;
    value >> v;
    if (k == "Format" && v != "lhagrid1") malformed(name, lines.number(), "format is not lhagrid1");
  }
  malformed(name, lines.number(), "header not closed by ---");
}

void printWarnings(double x, bool xOutside, double q2, bool q2Outside) {
  static const Format kX("('  WARNING:   X  VALUE IS OUT OF RANGE   ','x= ',E10.5)");
  static const Format kQ2("('  WARNING:  Q^2 VALUE IS OUT OF RANGE   ','q2= ',E10.5)");
  if (xOutside) heavyQuarkOutput().write(kX, x);
  if (q2Outside) heavyQuarkOutput().write(kQ2, q2);
}

}  // namespace

PdfGrid parseLhagrid1(std::istream& in, const std::string& name) {
  Lines lines(in);
  checkHeader(lines, name);
  PdfGrid grid;
  std::string line;
  while (lines.next(line)) grid.subgrids.push_back(readBlock(lines, line, name));
  if (in.bad()) fail({"Can not read parton-density grid file:", name});
  if (grid.subgrids.empty()) malformed(name, lines.number(), "no grid block");
  double logXMin = grid.subgrids[0].logX.front(), logXMax = grid.subgrids[0].logX.back();
  for (std::size_t k = 0; k < grid.subgrids.size(); ++k) {
    const auto& block = grid.subgrids[k];
    logXMin = std::min(logXMin, block.logX.front());
    logXMax = std::max(logXMax, block.logX.back());
    // Equality passes, because neighbouring blocks may share their edge knot.
    if (k > 0 && block.logQ2.front() < grid.subgrids[k - 1].logQ2.back())
      malformed(name, lines.number(), "Q blocks overlap or are not ascending");
  }
  grid.xMin = std::exp(logXMin);
  grid.xMax = std::exp(logXMax);
  grid.q2Min = std::exp(grid.subgrids.front().logQ2.front());
  grid.q2Max = std::exp(grid.subgrids.back().logQ2.back());
  return grid;
}

PdfGrid readLhagrid1(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail({"Can not open parton-density grid file:", path});
  return parseLhagrid1(in, path);
}

double clampToKnots(std::span<const double> knots, double u) {
  return std::clamp(u, knots.front(), knots.back());
}

CubicWeights cubicWeights(std::span<const double> u, double at) {
  const std::size_t n = u.size();
  const auto above = std::upper_bound(u.begin(), u.end(), at);
  // Finds the interval k with u[k] ≤ at < u[k+1]. The cap at n − 2 matters at the last knot: with
  // 5 knots k drops from 4 to 3 and tau becomes 1, which returns the last knot's value.
  std::size_t k = above == u.begin() ? 0 : static_cast<std::size_t>(above - u.begin()) - 1;
  k = std::min(k, n - 2);

  // Slope at knot m as a·f(m−1) + b·f(m) + c·f(m+1).
  struct Slope {
    double a, b, c;
  };
  auto slope = [&](std::size_t m) -> Slope {
    if (m == 0) return {0.0, -1.0 / (u[1] - u[0]), 1.0 / (u[1] - u[0])};
    if (m == n - 1) return {-1.0 / (u[m] - u[m - 1]), 1.0 / (u[m] - u[m - 1]), 0.0};
    // An inner slope is the mean of the difference quotients on either side, hence the factor 0.5
    // in both terms.
    const double left = 0.5 / (u[m] - u[m - 1]);
    const double right = 0.5 / (u[m + 1] - u[m]);
    return {-left, left - right, right};
  };
  const double width = u[k + 1] - u[k];
  const double tau = (at - u[k]) / width;
  const double tau2 = tau * tau;
  const double tau3 = tau2 * tau;
  const double h00 = 2.0 * tau3 - 3.0 * tau2 + 1.0;
  // The slopes are per unit of u while tau runs from 0 to 1, so both slope terms carry the
  // interval width.
  const double h10 = (tau3 - 2.0 * tau2 + tau) * width;
  const double h01 = -2.0 * tau3 + 3.0 * tau2;
  const double h11 = (tau3 - tau2) * width;
  const Slope s0 = slope(k);
  const Slope s1 = slope(k + 1);

  CubicWeights w;
  // In an end interval the missing neighbour repeats the edge index, which keeps it in range; its
  // weight is 0 because the one-sided slope has no such term. The weights sum to 1: for knots 0,
  // 1, 2, 3 at 1.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
  w.knot = {k == 0 ? 0 : k - 1, k, k + 1, std::min(k + 2, n - 1)};
  w.weight = {h10 * s0.a, h00 + h10 * s0.b + h11 * s1.a, h01 + h10 * s0.c + h11 * s1.b, h11 * s1.c};
  return w;
}

PdfSlice PartonDensities::slice(double q) const {
  PdfSlice out;
  // The slice borrows the grid and one of its blocks, so it must not outlive this PartonDensities
  // object.
  out.grid_ = &grid_;
  out.q2_ = q * q;
  out.q2Outside_ = out.q2_ < grid_.q2Min || out.q2_ > grid_.q2Max;

  // The block holding the scale: the last one starting at or below it.
  const double logQ2 = std::log(out.q2_);
  const PdfSubgrid* block = &grid_.subgrids.front();
  // There is no early exit, so on a shared edge knot the upper block wins; a scale below all
  // blocks stays with the first.
  for (const auto& candidate : grid_.subgrids)
    if (candidate.logQ2.front() <= logQ2) block = &candidate;
  out.subgrid_ = block;

  // Clamping to the chosen block's knots gives the edge value outside the grid, and the lower
  // block's top value in a gap between two blocks.
  const CubicWeights wq = cubicWeights(block->logQ2, clampToKnots(block->logQ2, logQ2));
  out.atKnots_.assign(block->logX.size(), Densities{});
  for (std::size_t ix = 0; ix < block->logX.size(); ++ix) {
    Densities& d = out.atKnots_[ix];
    for (int b = 0; b < 4; ++b) {
      const Densities& node = block->at(ix, wq.knot[b]);
      for (std::size_t f = 0; f < d.size(); ++f) d[f] += wq.weight[b] * node[f];
    }
  }
  return out;
}

Densities PdfSlice::at(double x) const {
  // The warning tests the x range of the whole grid, whereas the clamp below uses the knots of the
  // selected block.
  const bool xOutside = x < grid_->xMin || x > grid_->xMax;
  if (xOutside || q2Outside_) printWarnings(x, xOutside, q2_, q2Outside_);
  const auto& logX = subgrid_->logX;
  const CubicWeights wx = cubicWeights(logX, clampToKnots(logX, std::log(x)));
  Densities d{};
  for (int a = 0; a < 4; ++a) {
    const Densities& node = atKnots_[wx.knot[a]];
    for (std::size_t f = 0; f < d.size(); ++f) d[f] += wx.weight[a] * node[f];
  }
  return d;
}

std::string partonDensityPath() {
  return dataLocation("CORVANE_PDF", "heavyquark/pdf/nf3nlo_0000.dat", CORVANE_PDF_DEFAULT).string();
}

const PartonDensities& partonDensities() {
  // The path is looked up once, on the first call; changing the environment variable afterwards
  // has no effect.
  static const PartonDensities densities(readLhagrid1(partonDensityPath()));
  return densities;
}

}  // namespace corvane
