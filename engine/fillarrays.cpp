#include "engine/fillarrays.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "engine/failures.hpp"
#include "engine/source_block.hpp"

namespace corvane {
namespace {

bool hasFlBlock(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 0) == 1; }
bool hasXf3Block(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 1) == 1; }

// Coefficient of xF3 in the residual of a measurement of data set ds: the
// model is F2 - f_L FL - e f_3 xF3, e = +1 for positrons (615), -1 for electrons.
double xf3Coefficient(const Store& store, int pt, int ds) {
  const double charge = store.cf2i.IREASET(ds) == 615 ? 1.0 : -1.0;
  return charge * store.cf2.F3COEXP(pt, ds);
}

// The counts must fit the store's tables and the arrays handed in, which are
// sized from the run; anything else would index past them.
void checkCapacities(const Store& store, int npar, Vec diag, Vec dfl, Mat box) {
  const Cf2i& i = store.cf2i;
  const Cf2& f = store.cf2;
  const int dataSets = f.F2EXP.extent(1);
  const int points = std::min({f.F2EXP.extent(0), dfl.extent(0), static_cast<int>(store.cf2i.IREAF2.size())});
  const int sources = std::min(f.SYSEXP.extent(0), box.extent(0));
  const int parameters = std::min(diag.extent(0), static_cast<int>(store.cf2out.AVE.size()));
  if (i.NDATASET < 0 || i.NDATASET > dataSets) failCapacity("NDATASET", i.NDATASET, dataSets);
  if (i.NF2 < 0 || i.NF2 > points) failCapacity("NF2", i.NF2, points);
  if (i.NSYSTOT < 0 || i.NSYSTOT > sources) failCapacity("NSYSTOT", i.NSYSTOT, sources);
  if (npar > parameters) failCapacity("NPAR", npar, parameters);
}

// Every present measurement must carry finite values and a usable weight.
void checkMeasurements(const Store& store) {
  const Cf2& f = store.cf2;
  const bool fl = hasFlBlock(store);
  // With IAVMETH != 0 the statistical errors weight the statistical-only matrix.
  const bool statWeights = store.cf2i.IAVMETH != 0;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      const float m = f.F2EXP(pt, ds);
      if (m == 0) continue;
      if (!std::isfinite(m)) failMeasurement(store, pt, ds, "F2EXP", m, "is not finite");
      const float sigma = f.TOTUCEXP(pt, ds);
      if (sigma == 0 || !std::isfinite(sigma)) {
        failMeasurement(store, pt, ds, "TOTUCEXP", sigma,
                        "is not a usable total uncorrelated error (zero or not finite)");
      }
      const float s = f.STAEXP(pt, ds);
      if (!std::isfinite(s) || (statWeights && s == 0)) {
        failMeasurement(store, pt, ds, "STAEXP", s,
                        "is not a usable statistical error (zero or not finite)");
      }
      if (fl && !std::isfinite(f.FLCOEXP(pt, ds))) {
        failMeasurement(store, pt, ds, "FLCOEXP", f.FLCOEXP(pt, ds), "is not finite");
      }
      if (hasXf3Block(store) && !std::isfinite(f.F3COEXP(pt, ds))) {
        failMeasurement(store, pt, ds, "F3COEXP", f.F3COEXP(pt, ds), "is not finite");
      }
    }
  }
}

void zeroArrays(const Store& store, Vec diag, Vec last, Mat corr, Mat box, Vec dfl, Vec dxf3,
                Vec diagst, Vec dflst) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= npar; ++p) {
    diag(p) = 0;
    diagst(p) = 0;
    for (int j = 1; j <= nsys; ++j) corr(j, p) = 0;
  }
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    dfl(pt) = 0;
    dxf3(pt) = 0;
    dflst(pt) = 0;
  }
  if (hasXf3Block(store)) {
    for (int pt = store.cf2i.NF2 + 1; pt <= 2 * store.cf2i.NF2; ++pt) dxf3(pt) = 0;
  }
  for (int k = 1; k <= npar + nsys; ++k) last(k) = 0;
  for (int k = 1; k <= nsys; ++k) {
    for (int j = 1; j <= nsys; ++j) box(j, k) = 0;
  }
}

// The non-zero correlated shifts of one measurement: a data set touches only
// its own sources, so the source sums run over these alone.
struct Shifts {
  int count = 0;
  std::vector<int> source;
  std::vector<double> value;
};

void gatherShifts(const Store& store, int pt, int ds, Shifts& shifts) {
  shifts.count = 0;
  shifts.source.resize(static_cast<std::size_t>(store.cf2i.NSYSTOT));
  shifts.value.resize(static_cast<std::size_t>(store.cf2i.NSYSTOT));
  const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
  const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, ds);
  for (std::size_t a = 0; a < sources.size(); ++a) {
    const int j = sources[a];
    if (j > store.cf2i.NSYSTOT) break;
    const float g = gamma[a];
    if (g == 0) continue;
    if (!std::isfinite(g)) failMeasurement(store, pt, ds, "SYSEXP", g, "is not finite");
    shifts.source[shifts.count] = j;
    shifts.value[shifts.count] = g;
    ++shifts.count;
  }
}

// Adds the terms of one measurement to every array but the source block.
void addMeasurement(const Store& store, int pt, int ds, const Shifts& g, Vec diag, Vec last,
                    Mat corr, Vec dfl, Vec dxf3, Vec diagst, Vec dflst) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const int npar = store.cf2i.NPAR;
  const double m = f.F2EXP(pt, ds);
  const double sigma = f.TOTUCEXP(pt, ds);
  const double s = f.STAEXP(pt, ds);
  const double w = 1.0 / (sigma * sigma);
  const double ws = s != 0 ? 1.0 / (s * s) : 0.0;  // a zero s is allowed only where diagst is unused

  diag(pt) += w;
  diagst(pt) += ws;
  last(pt) += m * w;
  for (int a = 0; a < g.count; ++a) corr(g.source[a], pt) -= g.value[a] * w;

  if (hasFlBlock(store)) {
    const double fl = f.FLCOEXP(pt, ds);
    const int pl = nf2 + pt;
    diag(pl) += fl * fl * w;
    diagst(pl) += fl * fl * ws;
    last(pl) -= m * fl * w;
    for (int a = 0; a < g.count; ++a) corr(g.source[a], pl) += g.value[a] * fl * w;
    dfl(pt) -= fl * w;
    dflst(pt) -= fl * w;
  }

  if (hasXf3Block(store)) {
    // xF3 after F2 and FL; dxf3(pt) couples it to F2, dxf3(NF2+pt) to FL.
    const double h = xf3Coefficient(store, pt, ds);
    const int px = npar - nf2 + pt;
    diag(px) += h * h * w;
    diagst(px) += h * h * ws;
    last(px) -= m * h * w;
    for (int a = 0; a < g.count; ++a) corr(g.source[a], px) += g.value[a] * h * w;
    dxf3(pt) -= h * w;
    if (hasFlBlock(store)) dxf3(nf2 + pt) += f.FLCOEXP(pt, ds) * h * w;
  }

  for (int a = 0; a < g.count; ++a) last(npar + g.source[a]) -= g.value[a] * m * w;
}

double weight(const Store& store, int pt, int ds) {
  const double sigma = store.cf2.TOTUCEXP(pt, ds);
  return 1.0 / (sigma * sigma);
}

// Source block, sparse: each pair of the measurement's sources once, the same
// term into both triangles.
void addSourcePairs(const Shifts& g, double w, Mat box) {
  for (int a = 0; a < g.count; ++a) {
    const int ja = g.source[a];
    for (int b = a; b < g.count; ++b) {
      const int jb = g.source[b];
      const double term = g.value[a] * g.value[b] * w;
      box(ja, jb) += term;
      if (jb != ja) box(jb, ja) += term;
    }
  }
}

// The sources that one data set's measurements carry, and how densely.
struct DataSetSources {
  std::vector<int> column;  // column(j) of source j in the panel, -1 when unused
  std::vector<int> source;  // source of each panel column, ascending
  long rows = 0;
  long pairs = 0;           // sum over the rows of (its sources)^2
};

// A dense panel pays when the rows fill a good part of it; one pass of the
// blocked kernel costs rows x sources^2, the pair loop sum(count^2) at a few
// times the cost per pair.
bool denseUpdatePays(const DataSetSources& d) {
  const long n = static_cast<long>(d.source.size());
  return n >= 8 && 4 * d.pairs >= d.rows * n * n;
}

void scanDataSet(const Store& store, int ds, DataSetSources& d) {
  const int nsys = store.cf2i.NSYSTOT;
  std::vector<char> used(static_cast<std::size_t>(nsys) + 1, 0);
  d.rows = d.pairs = 0;
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    if (store.cf2.F2EXP(pt, ds) == 0) continue;
    const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
    const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, ds);
    long count = 0;
    for (std::size_t a = 0; a < sources.size() && sources[a] <= nsys; ++a) {
      const bool present = gamma[a] != 0;
      count += present;
      used[static_cast<std::size_t>(sources[a])] |= static_cast<char>(present);
    }
    ++d.rows;
    d.pairs += count * count;
  }
  d.column.assign(static_cast<std::size_t>(nsys) + 1, -1);
  d.source.clear();
  for (int j = 1; j <= nsys; ++j) {
    if (!used[static_cast<std::size_t>(j)]) continue;
    d.column[static_cast<std::size_t>(j)] = static_cast<int>(d.source.size());
    d.source.push_back(j);
  }
}

// Source block, dense: the data set's shifts as one panel through the blocked
// kernel, then the sums copied into both triangles of box.
class SourcePanel {
 public:
  void start(const DataSetSources& d, int maxRows, Mat box) {
    columns_ = static_cast<int>(d.source.size());
    stride_ = (columns_ + kPanelAlign - 1) / kPanelAlign * kPanelAlign;
    rows_ = 0;
    panel_.assign(static_cast<std::size_t>(maxRows) * static_cast<std::size_t>(stride_), 0.0);
    weight_.assign(static_cast<std::size_t>(maxRows), 0.0);
    block_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(stride_), 0.0);
    for (int a = 0; a < columns_; ++a) {
      for (int b = a; b < columns_; ++b) block(a, b) = box(d.source[std::size_t(a)], d.source[std::size_t(b)]);
    }
  }
  void addRow(const DataSetSources& d, const Shifts& g, double w) {
    double* row = panel_.data() + static_cast<std::size_t>(rows_) * static_cast<std::size_t>(stride_);
    for (int a = 0; a < g.count; ++a) row[d.column[static_cast<std::size_t>(g.source[a])]] = g.value[a];
    weight_[static_cast<std::size_t>(rows_)] = w;
    ++rows_;
  }
  void finish(const DataSetSources& d, Mat box) {
    addWeightedProducts(panel_.data(), weight_.data(), rows_, columns_, stride_, block_.data());
    for (int a = 0; a < columns_; ++a) {
      const int ja = d.source[std::size_t(a)];
      for (int b = a; b < columns_; ++b) {
        const int jb = d.source[std::size_t(b)];
        box(ja, jb) = box(jb, ja) = block(a, b);
      }
    }
  }

 private:
  double& block(int a, int b) {
    return block_[static_cast<std::size_t>(a) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(b)];
  }

  int columns_ = 0, stride_ = 0, rows_ = 0;
  std::vector<double> panel_, weight_, block_;
};

// The soft limit on FL/F2 at every grid point, measured or not.
void addFlLimits(const Store& store, Vec diag, Vec dfl, Vec diagst, Vec dflst) {
  const double r = store.cflconst.RAVERAGE;
  const double e = store.cflconst.RERROR;
  const double c = r / (1.0 + r);
  const double width = e / (1.0 + e);
  if (width == 0 || !std::isfinite(width) || !std::isfinite(c)) failFlLimitWidth(store.cflconst.RERROR);
  const double we = 1.0 / (width * width);
  const int nf2 = store.cf2i.NF2;
  for (int pt = 1; pt <= nf2; ++pt) {
    diag(pt) += c * c * we;
    diagst(pt) += c * c * we;
    diag(nf2 + pt) += we;
    diagst(nf2 + pt) += we;
    dfl(pt) -= c * we;
    dflst(pt) -= c * we;
  }
}

void printArrays(const Store& store, Printer& out, Vec last, Mat corr, Mat box) {
  static const Format kCouplings("(20F10.4)");
  static const Format kLast("(6F12.4)");
  const int nsys = store.cf2i.NSYSTOT;
  const auto column = [nsys](Mat a, int k) { return std::span<const double>(a.at(1, k), nsys); };
  out.free("cor");
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) out.write(kCouplings, column(corr, pt));
  out.free("box");
  for (int k = 1; k <= nsys; ++k) out.write(kCouplings, column(box, k));
  out.free("last");
  out.write(kLast, std::span<const double>(last.at(1), nsys + store.cf2i.NF2));
}

}  // namespace

int parameterCount(const Store& store) {
  const int blocks =
      1 + (decimalDigit(store.cf2i.IAVMETH, 0) == 1) + (decimalDigit(store.cf2i.IAVMETH, 1) == 1);
  return store.cf2i.NF2 * blocks;
}

void fillarrays(Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat box, Vec dfl,
                Vec dxf3, Vec diagst, Vec dflst) {
  const int npar = parameterCount(store);
  checkCapacities(store, npar, diag, dfl, box);
  store.cf2i.NPAR = npar;
  out.free("Total number of SF/X-section points=", npar);
  checkMeasurements(store);
  zeroArrays(store, diag, last, corr, box, dfl, dxf3, diagst, dflst);

  // Data set by data set, measurement by measurement: every sum receives its
  // terms in the same order on either path of the source block.
  Shifts shifts;
  DataSetSources sources;
  SourcePanel panel;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    scanDataSet(store, ds, sources);
    const bool dense = denseUpdatePays(sources);
    if (dense) panel.start(sources, static_cast<int>(sources.rows), box);
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      if (store.cf2.F2EXP(pt, ds) == 0) continue;
      gatherShifts(store, pt, ds, shifts);
      addMeasurement(store, pt, ds, shifts, diag, last, corr, dfl, dxf3, diagst, dflst);
      const double w = weight(store, pt, ds);
      if (dense) {
        panel.addRow(sources, shifts, w);
      } else {
        addSourcePairs(shifts, w, box);
      }
    }
    if (dense) panel.finish(sources, box);
  }
  if (hasFlBlock(store) && store.cflconst.LFLLIMITS) addFlLimits(store, diag, dfl, diagst, dflst);
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) box(j, j) += 1;

  if (store.cdebug.IDEBUG > 4) printArrays(store, out, last, corr, box);
}

}  // namespace corvane
