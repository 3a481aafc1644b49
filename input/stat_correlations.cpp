/*
 * Converts a matrix of statistical correlations into extra sources plus a reduced uncorrelated
 * error per row. For each file, addFile reads the triples, normalises them to a checked
 * correlation matrix, diagonalises it and keeps the components that matter, without touching the
 * store. Once all files are in, apply numbers the kept components as new sources and writes shifts
 * and errors. It must run once, since a second call would append the sources again.
 */
#include "input/stat_correlations.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>

#include "input/free_format.hpp"
#include "input/input_errors.hpp"
#include "input/input_file.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Two readings of one element (the two triangles) may differ by rounding only.
constexpr double kSymmetryTolerance = 1e-4;
// The square root of a covariance diagonal element and the statistical error of its row.
constexpr double kVarianceTolerance = 0.01;
// A sweep visits each pair above the diagonal once; running out of sweeps makes jacobiEigen report
// failure.
constexpr int kMaxSweeps = 60;

// Dense symmetric n x n matrix, row-major, 0-based.
struct Square {
  // The elements start at 0, which the code below relies on for unread matrix elements, the
  // deviation sums and the off-diagonal part of the initial eigenvectors.
  explicit Square(int n) : n(n), a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
  int n;
  std::vector<double> a;
};

std::string element(int i, int j) { return "(" + std::to_string(i) + "," + std::to_string(j) + ")"; }

std::string text(double value) { return numberText(static_cast<float>(value)); }

// The triples of the companion file as a full matrix; `given` marks the elements read.
struct ReadMatrix {
  explicit ReadMatrix(int n) : values(n), given(n) {}
  Square values;
  Square given;
};

// Returns the elements exactly as listed, without mirroring them. An element that is absent stays
// 0 with `given` 0, so the caller can tell it from an explicit 0.
ReadMatrix readTriples(const std::string& path, int n, Printer& out) {
  InputFile file(path, out);
  if (!file.isOpen()) failCannotOpen(path);
  std::istream& in = file.stream();
  ReadMatrix m(n);
  std::string line;
  float fields[3];
  for (int number = 1; std::getline(in, line); ++number) {
    if (isSkippedLine(line)) continue;
    const ScanResult scan = scanNumbers(line, std::span<float>(fields, 3));
    if (scan.status != ScanResult::Status::Ok) failReading(path, atLine(number, describeScanProblem(scan, 3)));
    int index[2];
    for (int k = 0; k < 2; ++k) {
      const float f = fields[k];
      // The test comes before the conversion to int and is negated so that NaN fails; a value such
      // as 2.5 is caught by the floor comparison.
      if (!(f >= 1 && f <= static_cast<float>(n) && std::floor(f) == f)) {
        failReading(path, atLine(number, "row and column must be whole numbers from 1 to the " +
                                             std::to_string(n) + " rows of the data file, found " +
                                             numberText(f)));
      }
      index[k] = static_cast<int>(f) - 1;
    }
    if (!std::isfinite(fields[2])) failReading(path, atLine(number, "the element is not finite"));
    const int i = index[0], j = index[1];
    // Only the same ordered position counts as a repeat: (1,2) and (2,1) may both be present and
    // are compared later.
    if (m.given(i, j) != 0) failReading(path, atLine(number, "element " + element(i + 1, j + 1) + " is given twice"));
    m.given(i, j) = 1;
    m.values(i, j) = fields[2];
  }
  // The loop ends on a read error as well as at the end of the file, so a truncated matrix would
  // otherwise pass as complete.
  if (in.bad()) failReading(path, "the file could not be read to its end");
  return m;
}

// The correlation matrix of the rows, checked.
Square correlationMatrix(const StatMatrixRequest& request, const std::vector<PlacedRow>& rows,
                         const ReadMatrix& m) {
  // Correlation coefficients keep a scale of 1. Covariances get the square root of their diagonal
  // element, and all scales must be known before the second loop divides by them.
  const std::string& path = request.matrixFile;
  const int n = static_cast<int>(rows.size());
  std::vector<double> scale(static_cast<std::size_t>(n), 1.0);
  for (int i = 0; i < n; ++i) {
    const double diag = m.values(i, i);
    const double stat = rows[static_cast<std::size_t>(i)].statRead;
    if (request.covariance) {
      if (m.given(i, i) == 0 || !(diag > 0)) {
        failReading(path, "the covariance matrix needs a positive diagonal element " + element(i + 1, i + 1));
      }
      scale[static_cast<std::size_t>(i)] = std::sqrt(diag);
      // The comparison uses the error as read, not the one at the grid point. For a diagonal of
      // 0.0004 the root is 0.02: an error of 0.0201 passes, as 0.0001 is below 1% of it, but
      // 0.0205 fails.
      if (std::fabs(std::sqrt(diag) - stat) > kVarianceTolerance * stat) {
        failReading(path, "the square root of the covariance " + element(i + 1, i + 1) + ", " +
                              text(std::sqrt(diag)) + ", differs by more than 1% from the statistical error " +
                              text(stat) + " of row " + std::to_string(i + 1));
      }
    } else if (m.given(i, i) != 0 && std::fabs(diag - 1) > kSymmetryTolerance) {
      failReading(path, "the diagonal element " + element(i + 1, i + 1) +
                            " of a correlation matrix must be 1, it is " + text(diag));
    }
  }
  Square r(n);
  for (int i = 0; i < n; ++i) {
    r(i, i) = 1;
    for (int j = i + 1; j < n; ++j) {
      const double s = scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
      // Scaling first makes the symmetry tolerance apply to correlations, whatever the size of the
      // covariances.
      const double upper = m.values(i, j) / s;
      const double lower = m.values(j, i) / s;
      if (m.given(i, j) != 0 && m.given(j, i) != 0 && std::fabs(upper - lower) > kSymmetryTolerance) {
        failReading(path, "element " + element(i + 1, j + 1) + " = " + text(m.values(i, j)) +
                              " differs from element " + element(j + 1, i + 1) + " = " + text(m.values(j, i)));
      }
      // Two given triangles are averaged, and a single one is used alone. If neither is given,
      // `lower` is 0 and the two rows are uncorrelated.
      const double rho = m.given(i, j) != 0 && m.given(j, i) != 0 ? 0.5 * (upper + lower)
                                                                 : (m.given(i, j) != 0 ? upper : lower);
      // The small margin admits coefficients of ±1 that rounding in the division pushed slightly
      // beyond the limit.
      if (!(std::fabs(rho) <= 1 + 1e-6)) {
        failReading(path, "the correlation " + element(i + 1, j + 1) + " = " + text(rho) + " is outside -1..1");
      }
      // A shift is a multiple of the row's statistical error, so a row without one could not carry
      // a correlation. Such rows are accepted as long as they correlate with no other.
      if (rho != 0) {
        for (int k : {i, j}) {
          const PlacedRow& row = rows[static_cast<std::size_t>(k)];
          if (!(row.stat > 0)) {
            failReading(path, "row " + std::to_string(k + 1) + " (line " + std::to_string(row.line) +
                                  " of the data file) is correlated but has no statistical error");
          }
        }
      }
      r(i, j) = r(j, i) = rho;
    }
  }
  return r;
}

// Cyclic Jacobi rotations: on return `a` is diagonal (the eigenvalues) and the
// rows of `vt` are the eigenvectors. Fixed order of operations, so the same
// bits on every machine. Rows are swept (contiguous), columns follow by
// symmetry. Returns false when the rotations do not converge.
bool jacobiEigen(Square& a, Square& vt) {
  const int n = a.n;
  for (int i = 0; i < n; ++i) vt(i, i) = 1;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    // Sum of squares above the diagonal; below 1e-30 no single element there exceeds about 1e-15.
    double off = 0;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) off += a(p, q) * a(p, q);
    }
    if (off < 1e-30) return true;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double apq = a(p, q);
        // Skipping vanishing elements also keeps the division by 2·apq below from dividing by
        // zero.
        if (std::fabs(apq) < 1e-300) continue;
        // After the first sweeps, an element below rounding of both diagonals is set to 0.
        const double g = 100 * std::fabs(apq);
        if (sweep > 3 && std::fabs(a(p, p)) + g == std::fabs(a(p, p)) && std::fabs(a(q, q)) + g == std::fabs(a(q, q))) {
          a(p, q) = a(q, p) = 0;
          continue;
        }
        // Picks the smaller of the two possible rotations, so |t| is at most 1. With both
        // diagonals 1 and apq = 0.5, theta is 0 and t is 1, and the diagonals become 0.5 and 1.5.
        const double theta = (a(q, q) - a(p, p)) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = t * c;
        double* const rowP = &a(p, 0);
        double* const rowQ = &a(q, 0);
        for (int k = 0; k < n; ++k) {
          // The elements where rows and columns p and q cross are updated after the loop from the
          // saved apq; rotating them here as well would apply the change twice.
          if (k == p || k == q) continue;
          const double g = rowP[k], h = rowQ[k];
          rowP[k] = c * g - s * h;
          rowQ[k] = s * g + c * h;
          a(k, p) = rowP[k];
          a(k, q) = rowQ[k];
        }
        rowP[p] -= t * apq;
        rowQ[q] += t * apq;
        rowP[q] = rowQ[p] = 0;
        double* const vp = &vt(p, 0);
        double* const vq = &vt(q, 0);
        // Applying the same rotation to the rows of `vt` keeps row k the eigenvector that belongs
        // to a(k,k).
        for (int k = 0; k < n; ++k) {
          const double g = vp[k], h = vq[k];
          vp[k] = c * g - s * h;
          vq[k] = s * g + c * h;
        }
      }
    }
  }
  return false;
}

}  // namespace

void StatCorrelations::addFile(const StatMatrixRequest& request, const std::vector<PlacedRow>& rows,
                               Printer& out) {
  const std::string& path = request.matrixFile;
  const int n = static_cast<int>(rows.size());
  if (!(request.tolerance >= 0 && request.tolerance < 1)) {
    failReading(request.dataFile, "STATCORTOL = " + numberText(request.tolerance) + " is outside 0..1");
  }
  // Results are stored per grid point and data set, so a second row on one point would add the
  // same source numbers again and overwrite the first row's errors.
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) {
      if (rows[static_cast<std::size_t>(k)].p == rows[static_cast<std::size_t>(i)].p) {
        failReading(request.dataFile,
                    "rows " + std::to_string(k + 1) + " and " + std::to_string(i + 1) + " (lines " +
                        std::to_string(rows[static_cast<std::size_t>(k)].line) + " and " +
                        std::to_string(rows[static_cast<std::size_t>(i)].line) +
                        ") land on one grid point; with a statistical correlation matrix every row needs its own");
      }
    }
  }
  const ReadMatrix read = readTriples(path, n, out);
  Square a = correlationMatrix(request, rows, read);
  Square vt(n);
  if (!jacobiEigen(a, vt)) failReading(path, "the eigen-decomposition of the correlation matrix did not converge");

  // Sorts indices only, so a(k,k) and row k of `vt` stay matched. The stable sort keeps equal
  // eigenvalues in index order, which makes the source numbering reproducible.
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&a](int x, int y) { return a(x, x) < a(y, y); });
  // Without rows there is no order[0]; the substitute 1 then only reaches the printed line.
  const double smallest = n > 0 ? a(order[0], order[0]) : 1.0;
  if (n > 0 && smallest < kMinCorrelationEigenvalue) {
    failReading(path, "the correlation matrix is not positive definite enough: its smallest eigenvalue is " +
                          text(smallest) + ", at least 0.001 is needed");
  }
  // Leave out the smallest components while every reconstructed correlation stays within the tolerance.
  Square deviation(n);
  double largest = 0;
  std::size_t dropped = 0;
  for (; dropped < order.size(); ++dropped) {
    const int k = order[dropped];
    // The first component has mu = 0 and therefore always drops out, leaving at most n - 1
    // sources. Two rows with correlation 0.5 have eigenvalues 0.5 and 1.5: the second has mu = 1
    // and would cause a deviation of 0.5, so a tolerance of 0.01 keeps it.
    const double mu = std::max(0.0, a(k, k) - smallest);
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) worst = std::max(worst, std::fabs(deviation(i, j) + mu * vt(k, i) * vt(k, j)));
    }
    // The deviation is tested before it is added, so `deviation` and `largest` describe accepted
    // components only. Stopping at the first failure keeps the dropped ones a prefix of `order`.
    if (worst > request.tolerance) break;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) deviation(i, j) += mu * vt(k, i) * vt(k, j);
    }
    largest = worst;
  }

  Decomposition d{request, rows, std::vector<double>(static_cast<std::size_t>(n), smallest), {}};
  // The dropped components' diagonal goes back into the uncorrelated part. For each row this
  // fraction and the squared shifts of the kept components still add up to 1 within rounding, so
  // only correlations change, not the row's variance.
  for (std::size_t m = 0; m < dropped; ++m) {
    const int k = order[m];
    const double mu = std::max(0.0, a(k, k) - smallest);
    for (int i = 0; i < n; ++i) d.uncorrelated[static_cast<std::size_t>(i)] += mu * vt(k, i) * vt(k, i);
  }
  // Kept components, largest first; each eigenvector's largest component positive.
  for (std::size_t m = order.size(); m-- > dropped;) {
    const int k = order[m];
    // The sign of an eigenvector is arbitrary, so it is fixed by its largest component, the first
    // one in case of a tie.
    int big = 0;
    for (int i = 1; i < n; ++i) {
      if (std::fabs(vt(k, i)) > std::fabs(vt(k, big))) big = i;
    }
    const double sign = vt(k, big) < 0 ? -1.0 : 1.0;
    // In the example of two rows with correlation 0.5, the root is 1 and both shifts are 0.7071;
    // their product restores 0.5, and 0.5 of each variance stays uncorrelated.
    const double root = std::sqrt(a(k, k) - smallest);
    std::vector<double> shifts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) shifts[static_cast<std::size_t>(i)] = sign * root * vt(k, i);
    d.sources.push_back(std::move(shifts));
  }
  out.free("Statistical correlations of", request.dataFile, "from", path, ":", n, "rows,",
           static_cast<int>(d.sources.size()), "sources, largest deviation of a correlation",
           static_cast<float>(largest), "(STATCORTOL=", request.tolerance,
           "), uncorrelated part of the variance at least", static_cast<float>(smallest));
  files_.push_back(std::move(d));
}

namespace {

// Gives measurement (p, ds) the sources first, first+1, ... with `shifts`, in
// one write beside the sources it carries.
void appendSources(SourceTable& table, int p, int ds, int first, const std::vector<float>& shifts) {
  const std::span<const int> known = table.sources(p, ds);
  const std::span<const float> knownValues = table.values(p, ds);
  std::vector<int> sources(known.begin(), known.end());
  std::vector<float> values(knownValues.begin(), knownValues.end());
  // Shift k belongs to source first + k, so the order must match the numbering in apply: with
  // first = 5, two shifts go to sources 5 and 6.
  for (std::size_t k = 0; k < shifts.size(); ++k) {
    sources.push_back(first + static_cast<int>(k));
    values.push_back(shifts[k]);
  }
  table.assign(p, ds, sources, values);
}

}  // namespace

void StatCorrelations::apply(Store& store, Printer& out) {
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  StoreSizes needed;
  needed.sources = i.NSYSTOT;
  // Room for the sources of all files is requested at once, before the first one is numbered.
  for (const Decomposition& d : files_) needed.sources += static_cast<int>(d.sources.size());
  growStore(store, needed);
  for (const Decomposition& d : files_) {
    const int count = static_cast<int>(d.sources.size());
    const int ds = d.request.dataSet;
    const std::string stem = std::filesystem::path(d.request.dataFile).stem().string();
    // Taken before NSYSTOT grows, so it is the number of this file's first source. With no kept
    // component it lies beyond NSYSTOT and goes unused.
    const int first = i.NSYSTOT + 1;
    for (int k = 1; k <= count; ++k) {
      const int t = ++i.NSYSTOT;
      store.cn.SYSNAM(t).assign("stat" + std::to_string(k) + "_" + stem);
      i.ISYSREA(++i.NSYSREA(d.request.reactionPos), d.request.reactionPos) = t;
    }
    std::vector<float> shifts;
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
      const PlacedRow& row = d.rows[r];
      const double stat = row.stat;
      shifts.clear();
      for (int k = 0; k < count; ++k) {
        // The stored shifts are in units of the statistical error; multiplying by the row's error
        // at its grid point gives them the scale of the tabulated values.
        shifts.push_back(static_cast<float>(d.sources[static_cast<std::size_t>(k)][r] * stat));
      }
      appendSources(f.SYSEXP, row.p, ds, first, shifts);
      appendSources(f.SYSORIG, row.p, ds, first, shifts);
      // The fraction applies to the variance, hence the square of `stat`. With a fraction of 0.5,
      // stat = 0.04 and UNCEXP = 0.03, the statistical error becomes sqrt(0.0008) = 0.0283 and the
      // total sqrt(0.0017) = 0.0412.
      const double uncorrelated = d.uncorrelated[r] * stat * stat;
      const double uncor = f.UNCEXP(row.p, ds);
      f.STAEXP(row.p, ds) = f.STAORIG(row.p, ds) = static_cast<float>(std::sqrt(uncorrelated));
      f.TOTUCEXP(row.p, ds) = f.TOTUCORIG(row.p, ds) = static_cast<float>(std::sqrt(uncorrelated + uncor * uncor));
    }
    if (count > 0) {
      out.free("Sources", first, "to", i.NSYSTOT, "carry the statistical correlations of", d.request.dataFile);
    }
  }
}

}  // namespace corvane
