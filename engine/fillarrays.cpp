#include "engine/fillarrays.hpp"

#include <algorithm>
#include <array>
#include <barrier>
#include <bit>
#include <cstdint>
#include <cmath>
#include <exception>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/couplings.hpp"
#include "engine/failures.hpp"
#include "engine/source_block.hpp"
#include "run/parallel.hpp"
#include "run/simd.hpp"
#include "run/threads.hpp"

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

// Every present measurement of data set ds must carry finite values and a
// usable weight.
void checkMeasurements(const Store& store, int ds) {
  const Cf2& f = store.cf2;
  const bool fl = hasFlBlock(store);
  // With IAVMETH != 0 the statistical errors weight the statistical-only matrix.
  const bool statWeights = store.cf2i.IAVMETH != 0;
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

void zeroArrays(const Store& store, Vec diag, Vec last, Mat corr, Mat box, Vec dfl, Vec dxf3,
                Vec diagst, Vec dflst) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= npar; ++p) {
    diag(p) = 0;
    diagst(p) = 0;
  }
  // The couplings are megabytes at capacity, their pages mostly fresh: many
  // of them are zeroed in pieces on threadCount() threads.
  constexpr long kSharedZeroing = 1 << 16;
  const auto zeroCouplings = [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) std::fill_n(corr.at(1, p), nsys, 0.0);
  };
  if (static_cast<long>(npar) * nsys < kSharedZeroing) {
    zeroCouplings(0, npar);
  } else {
    forEachPiece(npar, zeroCouplings);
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

// The number of leading entries of a measurement's ascending source list that
// belong to the run's NSYSTOT sources.
int sourcesInRun(const Store& store, std::span<const int> sources) {
  return static_cast<int>(std::upper_bound(sources.begin(), sources.end(), store.cf2i.NSYSTOT) - sources.begin());
}

// The shifts were checked to be finite when the data set was scanned.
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
    shifts.source[static_cast<std::size_t>(shifts.count)] = j;
    shifts.value[static_cast<std::size_t>(shifts.count)] = g;
    ++shifts.count;
  }
}

// The arrays the assembly fills, handed round together.
struct Arrays {
  Vec diag, last;
  Mat corr, box;
  Vec dfl, dxf3, diagst, dflst;
};

// The terms of parameter p that enters a measurement's residual with the
// coefficient -c (FL and xF3): its diagonal, right-hand side and couplings.
template <class Value>
void addCoefficientTerms(const Arrays& x, int p, double c, double m, double w, double ws, int count,
                         const int* source, const Value* value) {
  x.diag(p) += c * c * w;
  x.diagst(p) += c * c * ws;
  x.last(p) -= m * c * w;
  double* corrP = x.corr.at(1, p);
  for (int a = 0; a < count; ++a) corrP[source[a] - 1] += value[a] * c * w;
}

// A measurement's source list as runs of consecutive sources, for the vector
// update of its couplings when the runs are long enough to pay.
struct CouplingRuns {
  std::vector<SourceRun> runs;
  bool used = false;
  simd::Level level = simd::Level::kSse2;

  void map(std::span<const int> sources, simd::Level width) {
    level = width;
    runs.clear();
    for (std::size_t a = 0; a < sources.size(); ++a) {
      if (a > 0 && sources[a] == sources[a - 1] + 1) {
        ++runs.back().length;
      } else {
        runs.push_back({static_cast<int>(a), sources[a] - 1, 1});
      }
    }
    constexpr std::size_t kLeastMeanLength = 4;
    used = !runs.empty() && runs.size() * kLeastMeanLength <= sources.size();
  }
};

// Adds the terms of one measurement to every array but the source block; the
// sources' part of the right-hand side too when sourceRhs is set (the dense
// path adds it source by source instead, in the same order). The shifts are
// the count entries source[a], value[a]; a zero value adds a zero term, which
// leaves every sum as it was (sums that start at +0 never hold -0).
// With `runs` of the source list, the couplings of F2 are updated run by run.
template <class Value>
void addMeasurement(const Store& store, int pt, int ds, int count, const int* source, const Value* value,
                    const Arrays& x, bool sourceRhs, const CouplingRuns* runs = nullptr) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const int npar = store.cf2i.NPAR;
  const double m = f.F2EXP(pt, ds);
  const double sigma = f.TOTUCEXP(pt, ds);
  const double s = f.STAEXP(pt, ds);
  const double w = 1.0 / (sigma * sigma);
  const double ws = s != 0 ? 1.0 / (s * s) : 0.0;  // a zero s is allowed only where diagst is unused

  x.diag(pt) += w;
  x.diagst(pt) += ws;
  x.last(pt) += m * w;
  double* corrF2 = x.corr.at(1, pt);  // corrF2[j - 1] = corr(j, pt)
  if constexpr (std::is_same_v<Value, float>) {
    if (runs != nullptr && runs->used) {
      subtractScaledRuns(value, runs->runs.data(), static_cast<int>(runs->runs.size()), w, corrF2, runs->level);
    } else {
      for (int a = 0; a < count; ++a) corrF2[source[a] - 1] -= value[a] * w;
    }
  } else {
    for (int a = 0; a < count; ++a) corrF2[source[a] - 1] -= value[a] * w;
  }

  if (hasFlBlock(store)) {
    const double fl = f.FLCOEXP(pt, ds);
    const int pl = nf2 + pt;
    addCoefficientTerms(x, pl, fl, m, w, ws, count, source, value);
    x.dfl(pt) -= fl * w;
    x.dflst(pt) -= fl * w;
  }

  if (hasXf3Block(store)) {
    // xF3 after F2 and FL; dxf3(pt) couples it to F2, dxf3(NF2+pt) to FL.
    const double h = xf3Coefficient(store, pt, ds);
    const int px = npar - nf2 + pt;
    addCoefficientTerms(x, px, h, m, w, ws, count, source, value);
    x.dxf3(pt) -= h * w;
    if (hasFlBlock(store)) x.dxf3(nf2 + pt) += f.FLCOEXP(pt, ds) * h * w;
  }

  if (!sourceRhs) return;
  for (int a = 0; a < count; ++a) x.last(npar + source[a]) -= value[a] * m * w;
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
  std::vector<int> points;  // the grid points it measures, ascending
  long pairs = 0;           // sum over the rows of (its sources)^2
};

// A dense panel pays when the rows fill a good part of it; one pass of the
// blocked kernel costs rows x sources^2, the pair loop sum(count^2) at a few
// times the cost per pair.
bool denseUpdatePays(const DataSetSources& d) {
  const long n = static_cast<long>(d.source.size());
  const long rows = static_cast<long>(d.points.size());
  return n >= 8 && 4 * d.pairs >= rows * n * n;
}

// Also checks that every shift is finite, in the order the rows are added.
// Rows with the same source list (those of one file) share one copy of it:
// their presence flags are gathered per list and marked used when it changes.
void scanDataSet(const Store& store, int ds, DataSetSources& d) {
  const int nsys = store.cf2i.NSYSTOT;
  std::vector<char> used(static_cast<std::size_t>(nsys) + 1, 0);
  std::vector<std::uint32_t> present;  // of each entry of the list: non-zero in some row
  std::span<const int> list;
  const auto markUsed = [&] {
    for (std::size_t a = 0; a < present.size(); ++a) used[static_cast<std::size_t>(list[a])] |= present[a] != 0;
  };
  d.pairs = 0;
  d.points.clear();
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    if (store.cf2.F2EXP(pt, ds) == 0) continue;
    const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
    const float* gamma = store.cf2.SYSEXP.values(pt, ds).data();
    if (sources.data() != list.data() || sources.size() != list.size()) {
      markUsed();
      list = sources;
      present.assign(static_cast<std::size_t>(sourcesInRun(store, sources)), 0);
    }
    // On the bits, so that the loop runs in vector lanes: non-zero is any bit
    // but the sign, not finite the exponent all ones.
    const int n = static_cast<int>(present.size());
    std::uint32_t count = 0, infinite = 0;
    for (int a = 0; a < n; ++a) {
      const auto bits = std::bit_cast<std::uint32_t>(gamma[a]);
      const std::uint32_t nonzero = (bits & 0x7fffffffu) != 0;
      count += nonzero;
      present[static_cast<std::size_t>(a)] |= nonzero;
      infinite |= (bits & 0x7f800000u) == 0x7f800000u;
    }
    if (infinite != 0) {
      const float* bad = std::find_if(gamma, gamma + n, [](float g) { return !std::isfinite(g); });
      failMeasurement(store, pt, ds, "SYSEXP", *bad, "is not finite");
    }
    d.points.push_back(pt);
    d.pairs += static_cast<long>(count) * count;
  }
  markUsed();
  d.column.assign(static_cast<std::size_t>(nsys) + 1, -1);
  d.source.clear();
  for (int j = 1; j <= nsys; ++j) {
    if (!used[static_cast<std::size_t>(j)]) continue;
    d.column[static_cast<std::size_t>(j)] = static_cast<int>(d.source.size());
    d.source.push_back(j);
  }
}

// Source block, dense: the data set's rows of shifts scaled by 1/sigma, a
// chunk of rows at a time, through the blocked kernel (each term h_a * h_b);
// the sources' right-hand side summed column by column from the same chunk.
// A team of threads works through the data set together: each member sums
// its own bands of the block and their columns of the right-hand side over
// every row in order, from rows it lays out in a panel of its own, and adds
// its share of each chunk's rows to the other arrays (each row writes only
// its own grid point's elements). So every element is summed by one thread
// in row order, and the bits depend neither on the thread count nor on the
// chunk size. Each member having its own panel costs a second layout of the
// rows, but no member reads lines that another core has just written.
class DensePanel {
 public:
  // The panel columns of one source list, kept while the rows share it.
  struct ListColumns {
    std::span<const int> list;
    int count = 0;            // its entries among the run's sources
    bool full = false;        // they are the panel's columns in order
    std::vector<int> column;  // column of each entry, -1 for a source the data set never uses
    CouplingRuns runs;        // its entries as runs of consecutive sources
  };

  // Room for the widest of the data sets and `members` threads, so that
  // nothing is allocated while the team works.
  void reserve(int widestColumns, int members) {
    const int stride = panelStride(widestColumns);
    const auto cells = static_cast<std::size_t>(kChunkRows) * static_cast<std::size_t>(stride);
    rows_.resize(static_cast<std::size_t>(members));
    for (Rows& r : rows_) {
      r.h.reserve(cells);
      r.g.reserve(cells);
      r.m.assign(static_cast<std::size_t>(kChunkRows), 0.0);
      r.w.assign(static_cast<std::size_t>(kChunkRows), 0.0);
      r.shifts.assign(static_cast<std::size_t>(kChunkRows), nullptr);
      r.rhs.reserve(static_cast<std::size_t>(stride));
    }
    block_.reserve(static_cast<std::size_t>(stride) * static_cast<std::size_t>(stride));
    rhs_.reserve(static_cast<std::size_t>(stride));
  }

  // On one thread, while the team waits: the data set's part of box and of
  // the right-hand side into the panel's block, and the bands of each member.
  void start(const DataSetSources& d, const Arrays& x, int npar, int threads) {
    columns_ = static_cast<int>(d.source.size());
    stride_ = panelStride(columns_);
    level_ = simd::cpuLevel();
    block_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(stride_), 0.0);
    rhs_.assign(static_cast<std::size_t>(stride_), 0.0);
    for (int a = 0; a < columns_; ++a) {
      const int ja = d.source[std::size_t(a)];
      rhs_[std::size_t(a)] = x.last(npar + ja);
      for (int b = a; b < columns_; ++b) block(a, b) = x.box(ja, d.source[std::size_t(b)]);
    }
    shareBands(threads);
  }

  // Whether the data set's first (largest) chunk is worth sharing among threads.
  static bool worthSharing(const DataSetSources& d) {
    const auto columns = static_cast<long>(d.source.size());
    return static_cast<long>(std::min(kChunkRows, static_cast<int>(d.points.size()))) * columns * columns >=
           kSharedWork;
  }

  // Member `member` of `threads`, after start(): every chunk of the data set,
  // then its columns of the right-hand side back into the panel's.
  void add(const Store& store, int ds, const DataSetSources& d, const Arrays& x, int member, int threads,
           ListColumns& l) {
    Rows& r = rows_[std::size_t(member)];
    const int pieces = static_cast<int>(bands_.size()) - 1;
    const int aFirst = bands_[std::size_t(part(pieces, member, threads))];
    const int aEnd = bands_[std::size_t(part(pieces, member + 1, threads))];
    const bool sums = aFirst < aEnd;
    const int end = std::min(aEnd, columns_);
    if (sums) prepare(r, aFirst, end);
    const int rowCount = static_cast<int>(d.points.size());
    for (int first = 0; first < rowCount; first += kChunkRows) {
      const int count = std::min(kChunkRows, rowCount - first);
      const int mineFirst = part(count, member, threads), mineEnd = part(count, member + 1, threads);
      for (int k = 0; k < count; ++k) {
        const int pt = d.points[std::size_t(first + k)];
        const bool mine = k >= mineFirst && k < mineEnd;
        if (!mine && !sums) continue;
        const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, ds);
        const float* gamma = store.cf2.SYSEXP.values(pt, ds).data();
        if (sources.data() != l.list.data() || sources.size() != l.list.size()) mapList(store, sources, d, l);
        if (mine) addMeasurement(store, pt, ds, l.count, sources.data(), gamma, x, false, &l.runs);
        if (sums) layOutRow(store, ds, pt, k, gamma, l, r, aFirst);
      }
      if (sums) sumChunk(r, count, aFirst, aEnd);
    }
    for (int a = aFirst; a < end; ++a) rhs_[std::size_t(a)] = r.rhs[std::size_t(a)];
  }

  void finish(const DataSetSources& d, const Arrays& x, int npar) {
    for (int a = 0; a < columns_; ++a) {
      const int ja = d.source[std::size_t(a)];
      x.last(npar + ja) = rhs_[std::size_t(a)];
      for (int b = a; b < columns_; ++b) {
        const int jb = d.source[std::size_t(b)];
        x.box(ja, jb) = x.box(jb, ja) = block(a, b);
      }
    }
  }

 private:
  static constexpr int kChunkRows = 960;  // rows laid out at a time: their panel stays in cache
  // Rows x sources^2 of a chunk below which sharing it between threads costs
  // more than it saves.
  static constexpr long kSharedWork = 2000000;

  // One member's chunk of rows: the panel h of its shifts scaled by 1/sigma,
  // and of each row its shifts by panel column, value and weight; its own
  // copy of the right-hand side.
  struct Rows {
    simd::LineVector<double> h;  // swept by the vector kernel
    // The shifts of rows that are not full, by panel column; only what a
    // row's layout writes is read, so its pages are touched only when such
    // rows occur.
    std::vector<float, Uninitialised<float>> g;
    std::vector<double> m, w, rhs;
    std::vector<const float*> shifts;
    int columns = -1;  // of the layout in h and g
  };

  // Bound k of `threads` contiguous equal parts of items 0..items-1.
  static int part(int items, int k, int threads) {
    return static_cast<int>(static_cast<long>(items) * k / threads);
  }

  double& block(int a, int b) {
    return block_[static_cast<std::size_t>(a) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(b)];
  }

  // The member's panel for this data set's columns (those past the sources
  // stay zero while the layout stays) and its copy of its columns
  // [aFirst, end) of the right-hand side, which no other member reads.
  void prepare(Rows& r, int aFirst, int end) const {
    if (r.columns != columns_) {
      r.columns = columns_;
      const auto cells = static_cast<std::size_t>(kChunkRows) * static_cast<std::size_t>(stride_);
      r.h.assign(cells, 0.0);
      r.g.resize(cells);
    }
    r.rhs.resize(rhs_.size());
    for (int a = aFirst; a < end; ++a) r.rhs[std::size_t(a)] = rhs_[std::size_t(a)];
  }

  void mapList(const Store& store, std::span<const int> sources, const DataSetSources& d, ListColumns& l) const {
    l.list = sources;
    l.count = sourcesInRun(store, sources);
    l.column.resize(static_cast<std::size_t>(l.count));
    l.full = l.count == columns_;
    for (int a = 0; a < l.count; ++a) {
      l.column[std::size_t(a)] = d.column[static_cast<std::size_t>(sources[std::size_t(a)])];
      l.full = l.full && l.column[std::size_t(a)] == a;
    }
    l.runs.map(sources.first(static_cast<std::size_t>(l.count)), level_);
  }

  // Row k of the chunk into the member's panel: its shifts scaled by 1/sigma.
  // Only the columns that the member's bands from aFirst on read are laid
  // out, from aFirst rounded down to a multiple of kPanelAlign (so that the
  // vectors stay aligned): its upper triangle takes no column left of aFirst.
  void layOutRow(const Store& store, int ds, int pt, int k, const float* gamma, const ListColumns& l, Rows& r,
                 int aFirst) const {
    const double sigma = store.cf2.TOTUCEXP(pt, ds);
    const std::size_t offset = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride_);
    const int from = aFirst / kPanelAlign * kPanelAlign;
    double* h = r.h.data() + offset;
    float* g = r.g.data() + offset;
    if (l.full) {
      scaleShifts(gamma + from, columns_ - from, sigma, h + from, level_);
      r.shifts[std::size_t(k)] = gamma;  // the row's shifts are the panel's columns as they stand
    } else {
      r.shifts[std::size_t(k)] = g;
      std::fill(h + from, h + columns_, 0.0);
      std::fill(g + from, g + columns_, 0.0f);
      for (int a = 0; a < l.count; ++a) {
        const int c = l.column[std::size_t(a)];
        if (c < from) continue;  // a zero shift, or a column the member does not read
        h[c] = gamma[a] / sigma;
        g[c] = gamma[a];
      }
    }
    r.m[std::size_t(k)] = store.cf2.F2EXP(pt, ds);
    r.w[std::size_t(k)] = 1.0 / (sigma * sigma);
  }

  // The chunk's terms of the bands [aFirst, aEnd) of the block and of their
  // columns' right-hand side, row by row. An absent shift adds a zero term,
  // which leaves every sum as it is.
  void sumChunk(Rows& r, int rows, int aFirst, int aEnd) {
    addProducts(r.h.data(), rows, columns_, stride_, block_.data(), aFirst, aEnd, level_);
    subtractWeightedRows(r.shifts.data(), r.m.data(), r.w.data(), rows, r.rhs.data(), aFirst,
                         std::min(aEnd, columns_), level_);
  }

  // Bounds of the bands of each of at most `threads` pieces, about equal
  // work (a band's work falls with its row in the upper triangle).
  void shareBands(int threads) {
    const int count = (columns_ + kProductBand - 1) / kProductBand;
    const int pieces = std::max(1, std::min(threads, count));
    const auto bandWork = [this](int t) { return static_cast<long>(columns_ - kProductBand * t); };
    long total = 0;
    for (int t = 0; t < count; ++t) total += bandWork(t);
    bands_.assign(1, 0);
    long work = 0;
    for (int t = 0; t + 1 < count && static_cast<int>(bands_.size()) < pieces; ++t) {
      work += bandWork(t);
      if (work * pieces >= total * static_cast<long>(bands_.size())) bands_.push_back(kProductBand * (t + 1));
    }
    bands_.push_back(kProductBand * count);
  }

  int columns_ = -1, stride_ = 0;
  simd::Level level_ = simd::Level::kSse2;
  std::vector<Rows> rows_;              // of each member
  simd::LineVector<double> block_;      // swept by the vector kernel
  std::vector<double> rhs_;
  std::vector<int> bands_;  // bounds of the bands of each piece of work
};

// Checks the measurements of every data set, then scans every data set, on
// threadCount() threads by data sets when the shifts are many. A failure is
// raised as the checks and scans in turn would: the first failing check in
// data-set order, else the first failing scan. So a piece that meets a
// failing scan still checks its later data sets, and one that meets a
// failing check stops.
std::vector<DataSetSources> checkAndScanDataSets(const Store& store) {
  // Shifts below which starting a thread costs more than it saves.
  constexpr std::size_t kSharedScan = 2000000;
  const int ndataset = store.cf2i.NDATASET;
  std::vector<DataSetSources> scans(static_cast<std::size_t>(std::max(ndataset, 0)));
  if (store.cf2.SYSEXP.entryCount() < kSharedScan) {
    for (int ds = 1; ds <= ndataset; ++ds) checkMeasurements(store, ds);
    for (int ds = 1; ds <= ndataset; ++ds) scanDataSet(store, ds, scans[std::size_t(ds - 1)]);
    return scans;
  }
  std::vector<std::exception_ptr> checkFailures(scans.size()), scanFailures(scans.size());
  forEachPiece(ndataset, [&](int first, int end) {
    bool scanning = true;
    for (int ds = first + 1; ds <= end; ++ds) {
      try {
        checkMeasurements(store, ds);
      } catch (...) {
        checkFailures[std::size_t(ds - 1)] = std::current_exception();
        return;  // nothing after it is raised
      }
      if (!scanning) continue;
      try {
        scanDataSet(store, ds, scans[std::size_t(ds - 1)]);
      } catch (...) {
        scanFailures[std::size_t(ds - 1)] = std::current_exception();
        scanning = false;  // a later data set's scan is not needed
      }
    }
  });
  for (const auto* failures : {&checkFailures, &scanFailures}) {
    for (const std::exception_ptr& failure : *failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }
  return scans;
}

// Data set ds by the calling thread alone.
void addAlone(const Store& store, int ds, const DataSetSources& d, bool dense, const Arrays& x, DensePanel& panel,
              Shifts& shifts, DensePanel::ListColumns& l) {
  if (!dense) {
    for (const int pt : d.points) {
      gatherShifts(store, pt, ds, shifts);
      addMeasurement(store, pt, ds, shifts.count, shifts.source.data(), shifts.value.data(), x, true);
      addSourcePairs(shifts, weight(store, pt, ds), x.box);
    }
    return;
  }
  panel.start(d, x, store.cf2i.NPAR, 1);
  l.list = {};
  panel.add(store, ds, d, x, 0, 1, l);
  panel.finish(d, x, store.cf2i.NPAR);
}

// The data sets in order, the dense ones with enough work by a team of
// threadCount() threads (member 0 on the calling thread), the others by
// member 0 alone while the rest wait for the next shared one. Before the team
// starts, every allocation is made, so that no member leaves the others at a
// barrier.
void addDataSets(const Store& store, const std::vector<DataSetSources>& scans, const Arrays& x) {
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  // A data set is shared out among the team when its first chunk is worth
  // it; the others are added by member 0 alone, the team not waiting.
  std::vector<char> dense(scans.size()), shared(scans.size());
  int widest = 0;
  bool anyShared = false;
  for (std::size_t k = 0; k < scans.size(); ++k) {
    dense[k] = denseUpdatePays(scans[k]);
    shared[k] = dense[k] && DensePanel::worthSharing(scans[k]);
    anyShared = anyShared || shared[k];
    if (dense[k]) widest = std::max(widest, static_cast<int>(scans[k].source.size()));
  }
  const int threads = anyShared ? threadCount() : 1;
  DensePanel panel;
  panel.reserve(widest, threads);
  Shifts shifts;
  shifts.source.resize(static_cast<std::size_t>(nsys));
  shifts.value.resize(static_cast<std::size_t>(nsys));
  std::vector<DensePanel::ListColumns> lists(static_cast<std::size_t>(threads));
  for (auto& l : lists) {
    l.column.reserve(static_cast<std::size_t>(nsys));
    l.runs.runs.reserve(static_cast<std::size_t>(nsys));
  }
  std::barrier sync(threads);
  const auto member = [&](int t) {
    DensePanel::ListColumns& l = lists[std::size_t(t)];
    for (std::size_t k = 0; k < scans.size(); ++k) {
      const int ds = static_cast<int>(k) + 1;
      const DataSetSources& d = scans[k];
      if (!shared[k]) {
        if (t == 0) addAlone(store, ds, d, dense[k], x, panel, shifts, l);
        continue;
      }
      if (t == 0) panel.start(d, x, npar, threads);
      sync.arrive_and_wait();
      l.list = {};
      panel.add(store, ds, d, x, t, threads, l);
      sync.arrive_and_wait();
      if (t == 0) panel.finish(d, x, npar);
    }
  };
  std::vector<std::thread> others;
  others.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) others.emplace_back(member, t);
  member(0);
  for (std::thread& t : others) t.join();
}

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
  zeroArrays(store, diag, last, corr, box, dfl, dxf3, diagst, dflst);
  const std::vector<DataSetSources> scans = checkAndScanDataSets(store);

  // Data set by data set, measurement by measurement: every sum receives its
  // terms in the order of the measurements on either path of the source block.
  addDataSets(store, scans, Arrays{diag, last, corr, box, dfl, dxf3, diagst, dflst});
  if (hasFlBlock(store) && store.cflconst.LFLLIMITS) addFlLimits(store, diag, dfl, diagst, dflst);
  for (int j = 1; j <= store.cf2i.NSYSTOT; ++j) box(j, j) += 1;

  if (store.cdebug.IDEBUG > 4) printArrays(store, out, last, corr, box);
}

}  // namespace corvane
