#include "results/getcovar.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "results/output_file.hpp"
#include "results/point_blocks.hpp"
#include "results/product_kernel.hpp"
#include "run/format.hpp"
#include "run/parallel.hpp"
#include "run/simd.hpp"
#include "run/threads.hpp"

namespace corvane {
namespace {

constexpr std::size_t kFlushBytes = std::size_t{1} << 22;  // file writes in 4 MB pieces
constexpr int kSingular = -1;                       // "Done IFail=" of a singular matrix

int roundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

bool flExtracted(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 0) == 1; }

bool xf3Extracted(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 1) == 1; }

// The parameter block K and its inverse, 1-based. Without structure functions
// K is diagonal; with FL alone, grid point p and its FL parameter NF2+p form a
// 2x2 block; with xF3, F2, FL and xF3 of a point form a 2x2 or 3x3 block.
class ParameterBlock {
 public:
  static constexpr int kMaxPartners = 2;

  ParameterBlock(const Store& store, View<double, 1> diags, View<double, 1> dfl, View<double, 1> dxf3)
      : partners_(std::size_t(store.cf2i.NPAR) + 1),
        k_(partners_.size(), 0.0),
        inv_(partners_.size(), 0.0) {
    const int npar = store.cf2i.NPAR;
    const int nf2 = store.cf2i.NF2;
    for (int p = 1; p <= npar; ++p) k_[p] = diags(p);
    if (xf3Extracted(store)) {
      for (int p = 1; p <= nf2; ++p) addPointBlock(store, p, dfl, dxf3);
      return;
    }
    if (flExtracted(store)) {
      for (int p = 1; p <= nf2; ++p) {
        couple(p, nf2 + p, dfl(p));
        couple(nf2 + p, p, dfl(p));
      }
    }
    for (int p = 1; p <= npar; ++p) invert(p);
  }

  int size() const { return static_cast<int>(k_.size()) - 1; }
  int partners(int p) const { return partners_[p].count; }
  int partner(int p, int i) const { return partners_[p].index[i]; }
  double k(int p) const { return k_[p]; }
  double kOff(int p, int i) const { return partners_[p].k[i]; }      // K(p, partner(p, i))
  double inv(int p) const { return inv_[p]; }
  double invOff(int p, int i) const { return partners_[p].inv[i]; }  // K^-1(p, partner(p, i))
  bool singular() const { return singular_; }
  // K^-1(a, b) within a's block.
  double inverse(int a, int b) const {
    if (a == b) return inv_[a];
    for (int i = 0; i < partners(a); ++i) {
      if (partner(a, i) == b) return invOff(a, i);
    }
    return 0.0;
  }

 private:
  struct Partners {
    int count = 0;
    int index[kMaxPartners] = {};
    double k[kMaxPartners] = {};
    double inv[kMaxPartners] = {};
  };

  void couple(int p, int q, double value) {
    Partners& list = partners_[p];
    list.index[list.count] = q;
    list.k[list.count] = value;
    ++list.count;
  }

  void invert(int p) {
    Partners& list = partners_[p];
    if (list.count == 0 || list.k[0] == 0.0) {
      inv_[p] = 1.0 / k_[p];
    } else {
      const int q = list.index[0];
      const double det = k_[p] * k_[q] - list.k[0] * list.k[0];
      inv_[p] = k_[q] / det;
      list.inv[0] = -list.k[0] / det;
    }
    if (!std::isfinite(inv_[p]) || !std::isfinite(list.inv[0])) singular_ = true;
  }

  // F2, FL (when extracted) and xF3 of grid point p, inverted together.
  void addPointBlock(const Store& store, int p, View<double, 1> dfl, View<double, 1> dxf3) {
    const int nf2 = store.cf2i.NF2;
    const bool fl = flExtracted(store);
    const int member[3] = {p, fl ? nf2 + p : 0, (fl ? 2 * nf2 : nf2) + p};
    SmallMatrix block{};
    std::array<bool, 3> present{true, fl, true};
    // A frozen member is the fixed equation 0 = 0 of the solution: unit diagonal.
    const PointBlock solved = pointBlock(store, p);
    for (std::size_t m = 0; m < 3; ++m) {
      if (present[m] && solved.frozen[m]) k_[member[m]] = 1;
      if (present[m]) block[m][m] = k_[member[m]];
    }
    block[0][2] = block[2][0] = dxf3(p);
    if (fl) {
      block[0][1] = block[1][0] = dfl(p);
      block[1][2] = block[2][1] = dxf3(nf2 + p);
    }
    SmallMatrix inverse{};
    if (!invertMembers(block, present, inverse)) singular_ = true;
    for (std::size_t a = 0; a < 3; ++a) {
      if (!present[a]) continue;
      const int pa = member[a];
      inv_[pa] = inverse[a][a];
      if (!std::isfinite(inv_[pa])) singular_ = true;
      for (std::size_t b = 0; b < 3; ++b) {
        if (b == a || !present[b]) continue;
        couple(pa, member[b], block[a][b]);
        partners_[pa].inv[partners_[pa].count - 1] = inverse[a][b];
      }
    }
  }

  std::vector<Partners> partners_;
  std::vector<double> k_, inv_;
  bool singular_ = false;
};

// Rows of the product U^T.V of two source-by-parameter matrices, kRows rows
// at a time. U is stored in panels of kRows parameters and V in panels of
// kProductColumnTile parameters, the values of one source within a panel next
// to each other (panel-major, then source, then parameter), padded with
// zeros, so that a tile of the product accumulates in registers over one
// contiguous sweep of each panel.
class ProductRows {
 public:
  static constexpr int kRows = kProductRowTile;

  ProductRows(int sources, int parameters)
      : ns_(sources),
        rowsPadded_(roundUp(std::max(parameters, 1), kRows)),
        columns_(roundUp(std::max(parameters, 1), kProductColumnTile)),
        u_(std::size_t(ns_) * std::size_t(rowsPadded_), 0.0),
        v_(std::size_t(ns_) * std::size_t(columns_), 0.0) {}

  // U(s, a) and V(s, b), 1-based.
  double& u(int s, int a) { return u_[index(s, a, kRows)]; }
  double& v(int s, int b) { return v_[index(s, b, kProductColumnTile)]; }
  double u(int s, int a) const { return u_[index(s, a, kRows)]; }
  double v(int s, int b) const { return v_[index(s, b, kProductColumnTile)]; }

  // Rows first..last (first = 1 + a multiple of kRows), columns firstColumn
  // (1 + a multiple of kProductColumnTile) to the last, into `rows`:
  // rows[(a - first) * stride() + b - firstColumn] is then (U^T.V)(a, b).
  void compute(int first, int last, simd::LineVector<double>& rows, int firstColumn = 1) const {
    const int tiles = (last - first) / kRows + 1;
    rows.resize(std::size_t(tiles) * std::size_t(kRows) * std::size_t(columns_));
    productRows(u_.data() + index(1, first, kRows), tiles, v_.data() + index(1, firstColumn, kProductColumnTile),
                ns_, (columns_ - firstColumn + 1) / kProductColumnTile, rows.data(), columns_);
  }
  int stride() const { return columns_; }

  // Sum over the sources of U(s, a)·V(s, b), for single elements: the
  // kernel's sum, term by term in the same order.
  double dot(int a, int b) const {
    double sum = 0.0;
    for (int s = 1; s <= ns_; ++s) sum += u(s, a) * v(s, b);
    return sum;
  }

  int sources() const { return ns_; }
  // Frees U and V; nothing may be computed after.
  void release() {
    simd::LineVector<double>().swap(u_);
    simd::LineVector<double>().swap(v_);
  }
  int rowsPadded() const { return rowsPadded_; }
  int columns() const { return columns_; }
  // Where element (s, p) of a U panel (panel kRows) or a V panel (panel
  // kProductColumnTile) of `sources` rows lies.
  static std::size_t panelIndex(int sources, int s, int p, int panel) {
    return std::size_t((p - 1) / panel) * std::size_t(panel) * std::size_t(sources) +
           std::size_t(panel) * std::size_t(s - 1) + std::size_t((p - 1) % panel);
  }

  // compute() approximately, for float panels u and v of this layout with
  // `sources` rows each.
  void approximate(int first, int last, const float* u, const float* v, int sources,
                   simd::LineVector<float>& rows) const {
    const int tiles = (last - first) / kRows + 1;
    rows.resize(std::size_t(tiles) * std::size_t(kRows) * std::size_t(columns_));
    approximateRows(u + panelIndex(sources, 1, first, kRows), tiles, v, sources, columns_ / kProductColumnTile,
                    rows.data(), columns_);
  }

 private:
  std::size_t index(int s, int p, int panel) const { return panelIndex(ns_, s, p, panel); }

  int ns_;
  int rowsPadded_;
  int columns_;
  simd::LineVector<double> u_, v_;
};

// Square column-major matrix of order n, 1-based.
struct Square {
  explicit Square(int order) : n(order), a(std::size_t(order) * std::size_t(order), 0.0) {}
  double& operator()(int i, int j) { return a[std::size_t(i - 1) + std::size_t(n) * std::size_t(j - 1)]; }
  int n;
  std::vector<double> a;
};

// LU factorisation with partial pivoting in place; false when a pivot is 0.
bool factorLu(Square& m, std::vector<int>& pivot) {
  const int n = m.n;
  pivot.assign(std::size_t(n) + 1, 0);
  for (int k = 1; k <= n; ++k) {
    int best = k;
    for (int i = k + 1; i <= n; ++i) {
      if (std::fabs(m(i, k)) > std::fabs(m(best, k))) best = i;
    }
    pivot[k] = best;
    if (m(best, k) == 0.0) return false;
    if (best != k) {
      for (int j = 1; j <= n; ++j) std::swap(m(k, j), m(best, j));
    }
    for (int i = k + 1; i <= n; ++i) m(i, k) /= m(k, k);
    for (int j = k + 1; j <= n; ++j) {
      const double mkj = m(k, j);
      if (mkj == 0.0) continue;
      for (int i = k + 1; i <= n; ++i) m(i, j) -= m(i, k) * mkj;
    }
  }
  return true;
}

// Substitutions for kSolveLanes right-hand sides side by side: element s of
// lane l is x[(s - 1) * kSolveLanes + l]. Each lane gets the operations of a
// substitution of its own in their order, and the lanes are independent
// chains rather than one chain of dependent sums.
constexpr int kSolveLanes = 16;

double* laneRow(double* x, int s) { return x + std::size_t(s - 1) * kSolveLanes; }

// Element i of every lane less m[j - 1] times element j, for the `count`
// indices j from `first` in steps of `step`, in that order; then divided by
// `*divisor` unless it is nullptr.
[[gnu::always_inline]] inline void substitute(double* x, int i, const double* m, int first, int count, int step, const double* divisor) {
  constexpr int kVectors = kSolveLanes / simd::kLanes<simd::V2>;
  double* xi = laneRow(x, i);
  simd::V2 sum[kVectors];
  for (int v = 0; v < kVectors; ++v) simd::load(sum[v], xi + 2 * v);
  for (int t = 0, j = first; t < count; ++t, j += step) {
    const double c = m[j - 1];
    const double* xj = laneRow(x, j);
    for (int v = 0; v < kVectors; ++v) {
      simd::V2 y;
      simd::load(y, xj + 2 * v);
      sum[v] -= c * y;
    }
  }
  if (divisor != nullptr) {
    for (int v = 0; v < kVectors; ++v) sum[v] = sum[v] / *divisor;
  }
  for (int v = 0; v < kVectors; ++v) simd::store(xi + 2 * v, sum[v]);
}

// Solves L.U.x = x in place with the factor of factorLu. `rows` holds the
// factor row by row (rows[(i - 1) * n + j - 1] = m(i, j)). Each element gets
// its subtractions in the order of the column sweeps (forward: j = 1, 2, ...;
// backward: j = n, n - 1, ..., then the division).
void solveLu(const std::vector<double>& rows, int n, const std::vector<int>& pivot, double* x) {
  for (int k = 1; k <= n; ++k) {
    if (pivot[k] != k) std::swap_ranges(laneRow(x, k), laneRow(x, k) + kSolveLanes, laneRow(x, pivot[k]));
  }
  const auto row = [&](int i) { return rows.data() + std::size_t(i - 1) * std::size_t(n); };
  for (int i = 2; i <= n; ++i) substitute(x, i, row(i), 1, i - 1, 1, nullptr);
  for (int i = n; i >= 1; --i) substitute(x, i, row(i), n, n - i, -1, row(i) + (i - 1));
}

// Cholesky factor L (lower triangle, in place) of a symmetric positive
// definite matrix; false when it is not positive definite.
bool factorCholesky(Square& m) {
  const int n = m.n;
  for (int j = 1; j <= n; ++j) {
    double d = m(j, j);
    for (int k = 1; k < j; ++k) d -= m(j, k) * m(j, k);
    if (!(d > 0.0)) return false;
    m(j, j) = std::sqrt(d);
    for (int i = j + 1; i <= n; ++i) {
      double sum = m(i, j);
      for (int k = 1; k < j; ++k) sum -= m(i, k) * m(j, k);
      m(i, j) = sum / m(j, j);
    }
  }
  return true;
}

// A result file written through a large buffer.
class BufferedFile {
 public:
  explicit BufferedFile(std::string path) : file_(std::move(path)) {}

  template <class... A>
  void record(const Format& format, const A&... values) {
    buffer_ += format.render(values...);
    flushIfFull();
  }
  void records(const Format& format, std::span<const OutItem> items) {
    format.apply(buffer_, items);
    flushIfFull();
  }
  // Text formatted elsewhere, written after what is buffered.
  void text(std::string_view block) {
    flush();
    file_.printer().stream().write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  void close() {
    flush();
    file_.close();
  }
  // What has reached the file (not what is buffered), from any thread; see OutputFile.
  std::size_t bytesWritten() const { return file_.bytesWritten(); }
  OutputFile::ReadBack readBack(std::size_t length) const { return file_.readBack(length); }
  // Hands everything buffered to the system.
  void flushToFile() {
    flush();
    file_.printer().stream().flush();
  }

 private:
  void flush() {
    file_.printer().stream().write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  void flushIfFull() {
    if (buffer_.size() >= kFlushBytes) flush();
  }

  OutputFile file_;
  std::string buffer_;
};

// The output list of one matrix row: its number, then one real per column.
class RowItems {
 public:
  explicit RowItems(int columns) : items_(std::size_t(columns) + 1, OutItem::of(0.0)) {}
  void number(int a) { items_[0] = OutItem::of(static_cast<long long>(a)); }
  double& operator[](int b) { return items_[std::size_t(b)].real; }
  std::span<const OutItem> items() const { return items_; }
  // The number alone.
  std::span<const OutItem> numberItem() const { return std::span(items_).first(1); }

 private:
  std::vector<OutItem> items_;
};

// Writes the records of matrix rows 1..rows into `file` in row order. The
// rows are taken in blocks of kBlockRows; `threads` workers format blocks
// with `format(worker, first, last, text)` (worker 0..threads-1 names its
// own scratch space; worker t takes blocks t, t + threads, ...), up to two
// blocks each ahead of the one being written, while the calling thread
// writes the blocks in order as they are ready. Unless `complete` is
// nullptr, the worker then completes its block with `complete(worker,
// first, last, text, previous)` once the block before it is formatted (its
// text `previous`, nullptr for the first block) and every block before that
// one is written. A block's text goes to the file as it stands. A failure
// of a block is raised when the block's turn to be written comes.
constexpr int kBlockRows = 8 * ProductRows::kRows;
// A block's first column starts a column panel of the product.
static_assert(kBlockRows % kProductColumnTile == 0);

// The text slots of writeRows: the blocks in flight, and one more, since a
// block's text stays while the next completes.
std::size_t writeRowsSlots(int threads) { return std::size_t(2) * std::size_t(threads) + 2; }

template <class FormatBlock, class CompleteBlock = std::nullptr_t>
void writeRows(BufferedFile& file, int rows, int threads, FormatBlock format, CompleteBlock complete = nullptr) {
  constexpr bool kCompleted = !std::is_same_v<CompleteBlock, std::nullptr_t>;
  constexpr char kFormatted = 1, kReady = kCompleted ? 2 : 1;
  const int blocks = (rows + kBlockRows - 1) / kBlockRows;
  const int ahead = 2 * threads;  // blocks formatted or being formatted beyond the one written
  const auto firstRow = [](int block) { return 1 + block * kBlockRows; };
  const auto lastRow = [&](int block) { return std::min(rows, (block + 1) * kBlockRows); };
  std::vector<RecordText> texts(writeRowsSlots(threads));
  std::vector<std::exception_ptr> errors(texts.size());
  std::vector<char> state(std::size_t(blocks), 0);
  std::mutex mutex;
  std::condition_variable changed;
  int written = 0;  // blocks 0..written-1 are in the file
  bool stop = false;
  const auto slot = [&](int block) { return std::size_t(block) % texts.size(); };
  const auto mark = [&](int block, char reached) {
    const std::lock_guard lock(mutex);
    state[std::size_t(block)] = reached;
    changed.notify_all();
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < std::min(threads, blocks); ++t) {
    workers.emplace_back([&, t] {
      for (int block = t; block < blocks; block += threads) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || block - written <= ahead; });
          if (stop) return;
        }
        RecordText& text = texts[slot(block)];
        text.clear();  // the slot's block before is written, and so is the one after that
        try {
          format(t, firstRow(block), lastRow(block), text);
        } catch (...) {
          errors[slot(block)] = std::current_exception();
        }
        if constexpr (kCompleted) {
          mark(block, kFormatted);
          bool usable = !errors[slot(block)];
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] {
              return stop || block == 0 || (state[std::size_t(block) - 1] >= kFormatted && written >= block - 1);
            });
            if (stop) return;
            // A failed block before this one is raised before this one is written.
            if (block > 0 && errors[slot(block - 1)]) usable = false;
          }
          if (usable) {
            try {
              complete(t, firstRow(block), lastRow(block), text, block > 0 ? &texts[slot(block - 1)] : nullptr);
            } catch (...) {
              errors[slot(block)] = std::current_exception();
            }
          }
        }
        mark(block, kReady);
      }
    });
  }
  const auto finish = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& w : workers) w.join();
  };
  try {
    for (int block = 0; block < blocks; ++block) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return state[std::size_t(block)] == kReady; });
      }
      RecordText& text = texts[slot(block)];
      if (errors[slot(block)]) std::rethrow_exception(errors[slot(block)]);
      file.text(text.view());
      const std::lock_guard lock(mutex);
      written = block + 1;
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Scratch space of one block: the product rows and the output list of a row.
struct RowScratch {
  explicit RowScratch(int columns) : items(columns) {}
  simd::LineVector<double> product;
  simd::LineVector<float> approximate, bounds;
  std::vector<double> values, exact;  // of one row
  std::vector<int> unsettled;
  RowItems items;
};

// The covariance of the parameters, Sigma = K^-1 + W^T.S^-1.W with W = C.K^-1:
// rows from `product` (U = W, V = S^-1.W) plus the parameter-block inverse.
struct Covariance {
  const ParameterBlock& block;
  ProductRows product;
  std::vector<double> diagonal;  // Sigma(p, p), 1-based
  int ifail = 0;
  std::vector<double> uColumns;  // U(s, p) at [(p - 1) * ns + s - 1]: one parameter's values side by side

  double element(int a, int b) const { return product.dot(a, b) + block.inverse(a, b); }
};

void buildCovariance(const Store& store, View<double, 2> corrs, View<double, 2> boxs,
                     Covariance& cov) {
  const ParameterBlock& k = cov.block;
  const int npar = k.size();
  const int ns = store.cf2i.NSYSTOT;
  ProductRows& product = cov.product;
  // W = C.K^-1, parameter by parameter.
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      for (int s = 1; s <= ns; ++s) {
        double w = corrs(s, p) * k.inv(p);
        for (int i = 0; i < k.partners(p); ++i) w += corrs(s, k.partner(p, i)) * k.invOff(p, i);
        product.u(s, p) = w;
      }
    }
  });
  // S = B - W.C^T, the source block after eliminating the parameters. Each
  // thread takes its own columns of S; every element is the chain of
  // subtractions of the plain loop (subtractCouplings).
  cov.uColumns.resize(std::size_t(npar) * std::size_t(ns));
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      double* w = cov.uColumns.data() + std::size_t(p - 1) * std::size_t(ns);
      for (int s = 1; s <= ns; ++s) w[s - 1] = product.u(s, p);
    }
  });
  Square schur(ns);
  const SchurTerms terms{cov.uColumns.data(), npar > 0 ? &corrs(1, 1) : nullptr, std::size_t(corrs.extent(0)), ns, npar};
  forEachPiece(ns, [&](int first, int end) {
    for (int j = first + 1; j <= end; ++j) {
      for (int i = 1; i <= ns; ++i) schur(i, j) = boxs(i, j);
    }
    subtractCouplings(terms, schur.a.data(), first + 1, end);
  });
  std::vector<int> pivot;
  const bool regular = factorLu(schur, pivot);
  if (!regular || k.singular()) cov.ifail = kSingular;
  // V = S^-1.W, kSolveLanes columns at a time, and the diagonal of Sigma.
  std::vector<double> rows(std::size_t(ns) * std::size_t(ns));
  for (int i = 1; i <= ns; ++i) {
    for (int j = 1; j <= ns; ++j) rows[std::size_t(i - 1) * std::size_t(ns) + std::size_t(j - 1)] = schur(i, j);
  }
  cov.diagonal.assign(std::size_t(npar) + 1, 0.0);
  forEachPiece(npar, [&](int first, int end) {
    std::vector<double> x(std::size_t(ns) * kSolveLanes);
    for (int p0 = first + 1; p0 <= end; p0 += kSolveLanes) {
      const int lanes = std::min(kSolveLanes, end - p0 + 1);
      for (int s = 1; s <= ns; ++s) {
        double* xs = laneRow(x.data(), s);
        for (int l = 0; l < kSolveLanes; ++l) xs[l] = l < lanes ? product.u(s, p0 + l) : 0.0;
      }
      if (regular) solveLu(rows, ns, pivot, x.data());
      for (int s = 1; s <= ns; ++s) {
        for (int l = 0; l < lanes; ++l) product.v(s, p0 + l) = laneRow(x.data(), s)[l];
      }
      for (int p = p0; p < p0 + lanes; ++p) cov.diagonal[std::size_t(p)] = cov.element(p, p);
    }
  });
}

// The inverse of the covariance, K - Y^T.Y with Y = L^-1.C and B = L.L^T.
struct InverseCovariance {
  const ParameterBlock& block;
  ProductRows product;  // U = V = Y
  int ifail = 0;
};

void buildInverseCovariance(const Store& store, View<double, 2> corrs, View<double, 2> boxs,
                            InverseCovariance& inv) {
  const int npar = inv.block.size();
  const int ns = store.cf2i.NSYSTOT;
  Square chol(ns);
  for (int j = 1; j <= ns; ++j) {
    for (int i = 1; i <= ns; ++i) chol(i, j) = boxs(i, j);
  }
  const bool definite = factorCholesky(chol);
  if (!definite) inv.ifail = kSingular;
  // The rows of L next to each other, for the substitutions.
  std::vector<double> rows(std::size_t(ns) * std::size_t(ns));
  for (int i = 1; i <= ns; ++i) {
    for (int k = 1; k <= i; ++k) rows[std::size_t(i - 1) * std::size_t(ns) + std::size_t(k - 1)] = chol(i, k);
  }
  // Y = L^-1.C by forward substitution, kSolveLanes parameters side by side.
  forEachPiece(npar, [&](int first, int end) {
    std::vector<double> y(std::size_t(ns) * kSolveLanes);
    for (int p0 = first + 1; p0 <= end; p0 += kSolveLanes) {
      const int lanes = std::min(kSolveLanes, end - p0 + 1);
      for (int s = 1; s <= ns; ++s) {
        double* ys = laneRow(y.data(), s);
        for (int l = 0; l < kSolveLanes; ++l) ys[l] = l < lanes ? corrs(s, p0 + l) : 0.0;
      }
      for (int i = 1; definite && i <= ns; ++i) {
        const double* li = rows.data() + std::size_t(i - 1) * std::size_t(ns);
        substitute(y.data(), i, li, 1, i - 1, 1, li + (i - 1));
      }
      for (int s = 1; s <= ns; ++s) {
        for (int l = 0; l < lanes; ++l) {
          inv.product.u(s, p0 + l) = inv.product.v(s, p0 + l) = laneRow(y.data(), s)[l];
        }
      }
    }
  });
}

// With xF3, the parameters that the solution fixed at 0 lose their source
// couplings, so that the covariance describes the model that was solved.
void removeFrozenCouplings(const Store& store, View<double, 2> corrs) {
  for (int p = 1; p <= store.cf2i.NF2; ++p) {
    const PointBlock block = pointBlock(store, p);
    for (int m = 0; m < 3; ++m) {
      if (!block.exists(m) || block.active(m)) continue;
      for (int s = 1; s <= store.cf2i.NSYSTOT; ++s) corrs(s, block.parameter[std::size_t(m)]) = 0;
    }
  }
}

bool structureFunctions(const Store& store) { return store.cf2i.IAVMETH != 0; }

// The grid point whose tables describe parameter p: in extractions every
// block maps back onto grid points 1..NF2; otherwise the index is p itself.
int ownGridPoint(const Store& store, int p) {
  const int nf2 = store.cf2i.NF2;
  return structureFunctions(store) && nf2 > 0 ? (p - 1) % nf2 + 1 : p;
}

// covar.dat's correlations Sigma(a, b) / (e_a e_b), apart from the few
// elements of K^-1, are P(a, b) * (1/e_a * 1/e_b) with P = U^T.V as
// compute() forms it, written (F6.2) to two decimals. They are screened by
// the float product of U and V scaled by 1/e: a field takes the approximate
// value wherever every value within a bound of it has the same text, the
// exact value elsewhere (the kernel's sum, the same bits). Why the bound
// holds: with T = sum over s of |U(s, a) V(s, b)| / (e_a e_b),
//  - the float value is off the real sum by at most
//    ((1 + e)^2 (1 + gamma_m(2^-24)) - 1) T, e = 2^-24 + 2^-52 the relative
//    error of a scaled input, m the roundings of approximateRows;
//  - the exact path's value by at most ((1 + gamma_n(2^-53)) (1 + 2^-53)^2
//    - 1) T (the sum of n terms, then the two roundings of the scaling);
//  - T <= sum over groups g of sources of |U_a,g| |V_b,g| / (e_a e_b)
//    (Cauchy-Schwarz in each group), which the float product of the groups'
//    norms, rounded up, undershoots by at most gamma_m(2^-24) (m for G
//    sources).
// Twice the sum of the two errors bounds the distance; the absolute terms of
// underflow (below 2^-70 with the norms and inverse errors capped as below)
// fall within the margin of sixTwosTextSettled.
class CorrelationScreen {
 public:
  static constexpr int kGroupSources = 16;

  // `uColumns` holds U as Covariance::uColumns does; it must outlive the screen.
  CorrelationScreen(const ProductRows& product, const std::vector<double>& uColumns,
                    const std::vector<double>& inverseError)
      : ns_(product.sources()),
        uColumns_(uColumns.data()),
        groups_((ns_ + kGroupSources - 1) / kGroupSources),
        exactV_(std::size_t(ns_) * inverseError.size()),
        u_(std::size_t(ns_) * std::size_t(product.rowsPadded()), 0.0f),
        v_(std::size_t(ns_) * std::size_t(product.columns()), 0.0f),
        groupU_(std::size_t(groups_) * std::size_t(product.rowsPadded()), 0.0f),
        groupV_(std::size_t(groups_) * std::size_t(product.columns()), 0.0f) {
    const int npar = static_cast<int>(inverseError.size()) - 1;
    if (ns_ < 1 || ns_ > (1 << 17)) return;
    std::vector<char> capped(std::size_t(npar) + 1, 0);
    forEachPiece(npar, [&](int first, int end) {
      for (int p = first + 1; p <= end; ++p) capped[std::size_t(p)] = scaleColumn(product, inverseError, p);
    });
    for (int p = 1; p <= npar; ++p) {
      if (!capped[std::size_t(p)]) return;
    }
    const double e = 0x1p-24 + 0x1p-52;
    const double gammaFloat = gamma(approximateRoundings(ns_), 0x1p-24);
    const double c =
        (1 + e) * (1 + e) * (1 + gammaFloat) - 1 + (1 + gamma(ns_, 0x1p-53)) * (1 + 0x1p-53) * (1 + 0x1p-53) - 1;
    factor_ = 2 * c / (1 - gamma(approximateRoundings(groups_), 0x1p-24));
    usable_ = true;
  }

  bool usable() const { return usable_; }
  // The approximate rows first..last into `rows` and the bounds' products
  // into `bounds` (the bound of element (a, b) is factor() times it).
  void rows(const ProductRows& product, int first, int last, simd::LineVector<float>& rows,
            simd::LineVector<float>& bounds) const {
    product.approximate(first, last, u_.data(), v_.data(), ns_, rows);
    product.approximate(first, last, groupU_.data(), groupV_.data(), groups_, bounds);
  }
  double factor() const { return factor_; }

  // (U^T.V)(a, columns[k]) into out[k] for k < count: ProductRows::dot from
  // copies of U and V whose columns lie in one piece, four side by side (four
  // chains of dependent adds rather than one, the same operations each).
  void exact(int a, const int* columns, int count, double* out) const {
    const double* ua = uColumns_ + std::size_t(a - 1) * std::size_t(ns_);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
      const double* v0 = column(exactV_, columns[k]);
      const double* v1 = column(exactV_, columns[k + 1]);
      const double* v2 = column(exactV_, columns[k + 2]);
      const double* v3 = column(exactV_, columns[k + 3]);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int s = 0; s < ns_; ++s) {
        s0 += ua[s] * v0[s];
        s1 += ua[s] * v1[s];
        s2 += ua[s] * v2[s];
        s3 += ua[s] * v3[s];
      }
      out[k] = s0;
      out[k + 1] = s1;
      out[k + 2] = s2;
      out[k + 3] = s3;
    }
    for (; k < count; ++k) {
      const double* vb = column(exactV_, columns[k]);
      double sum = 0.0;
      for (int s = 0; s < ns_; ++s) sum += ua[s] * vb[s];
      out[k] = sum;
    }
  }

 private:
  static double gamma(int n, double unit) { return n * unit / (1 - n * unit); }

  // Column p of U and V times 1/e_p in float, and the norms of its groups
  // rounded up (2^-30 covers the relative errors of the sums and the square
  // root, 2^-1000 the squares' underflow, 2^-22 the rounding to float);
  // false where they exceed the caps that keep the float sums finite.
  bool scaleColumn(const ProductRows& product, const std::vector<double>& inverseError, int p) {
    constexpr double kLargestNorm = 0x1p50;
    constexpr double kLargestInverseError = 0x1p400;
    const double scale = inverseError[std::size_t(p)];
    if (!(scale > 0 && scale <= kLargestInverseError)) return false;
    bool capped = true;
    for (int g = 0; g < groups_; ++g) {
      double uu = 0.0, vv = 0.0;
      for (int s = g * kGroupSources + 1; s <= std::min(ns_, (g + 1) * kGroupSources); ++s) {
        const double x = product.u(s, p), y = product.v(s, p);
        exactV_[std::size_t(p) * std::size_t(ns_) + std::size_t(s - 1)] = y;
        uu += x * x;
        vv += y * y;
        u_[ProductRows::panelIndex(ns_, s, p, ProductRows::kRows)] = static_cast<float>(x * scale);
        v_[ProductRows::panelIndex(ns_, s, p, kProductColumnTile)] = static_cast<float>(y * scale);
      }
      const double nu = std::sqrt(uu + 0x1p-1000) * scale * ((1 + 0x1p-30) * (1 + 0x1p-22));
      const double nv = std::sqrt(vv + 0x1p-1000) * scale * ((1 + 0x1p-30) * (1 + 0x1p-22));
      capped = capped && nu <= kLargestNorm && nv <= kLargestNorm;
      groupU_[ProductRows::panelIndex(groups_, g + 1, p, ProductRows::kRows)] = static_cast<float>(nu);
      groupV_[ProductRows::panelIndex(groups_, g + 1, p, kProductColumnTile)] = static_cast<float>(nv);
    }
    return capped;
  }

  const double* column(const std::vector<double>& m, int p) const { return m.data() + std::size_t(p) * std::size_t(ns_); }

  int ns_;
  const double* uColumns_;
  int groups_;
  std::vector<double> exactV_;  // V(s, p) at [p * ns + s - 1]
  simd::LineVector<float> u_, v_, groupU_, groupV_;
  double factor_ = 0.0;
  bool usable_ = false;
};

constexpr std::size_t kCovarLead = 5;   // the row number, i5
constexpr std::size_t kCovarWidth = 6;  // one correlation, F6.2
constexpr int kCovarValuesPerRecord = 5000;  // of (i5,5000F6.2)

// Row a's record while it is one: its number (i5), then `values` in
// `format` on the same line.
void appendRow(RecordText& text, int a, std::span<const double> values, const Format& format) {
  static const Format kNumber("(i5)");
  const OutItem number = OutItem::of(static_cast<long long>(a));
  kNumber.apply(text, std::span(&number, 1));
  text.truncate(text.size() - 1);  // the number's record end: the values follow on the same line
  format.apply(text, values);
}

void writeCovarFile(const Store& store, Covariance& cov, bool screened) {
  static const Format kCount("(i6)");
  static const Format kPoint("(2i5,2F12.4)");
  static const Format kRow("(i5,5000F6.2)");
  static const Format kValues("(5000F6.2)");
  const Cf2i& i = store.cf2i;
  const int npar = i.NPAR;
  BufferedFile file("output/covar.dat");
  file.record(kCount, npar);
  for (int k = 1; k <= npar; ++k) file.record(kPoint, k, i.IREAF2(k), store.cf2.Q2F2(k), store.cf2.XF2(k));
  std::vector<double> inverseError(static_cast<std::size_t>(npar) + 1);
  for (int p = 1; p <= npar; ++p) inverseError[std::size_t(p)] = 1.0 / std::sqrt(cov.diagonal[std::size_t(p)]);
  // With K or S singular the bound's premises fail: every field exact.
  std::unique_ptr<CorrelationScreen> screen;
  if (screened && cov.ifail == 0) {
    screen = std::make_unique<CorrelationScreen>(cov.product, cov.uColumns, inverseError);
    if (!screen->usable()) screen.reset();
  }
  const int threads = threadCount();
  std::vector<RowScratch> scratch(static_cast<std::size_t>(threads), RowScratch(npar));
  writeRows(file, npar, threads, [&](int worker, int first, int last, RecordText& text) {
    RowScratch& work = scratch[std::size_t(worker)];
    RowItems& items = work.items;
    // Room for the block's records, one per row while a row fits one; the
    // slot keeps it for its next blocks.
    text.reserve(std::size_t(last - first + 1) * (kCovarLead + kCovarWidth * std::size_t(npar) + 1));
    if (screen) {
      screen->rows(cov.product, first, last, work.approximate, work.bounds);
    } else {
      cov.product.compute(first, last, work.product);
    }
    work.values.resize(std::size_t(npar));
    work.unsettled.resize(std::size_t(npar));
    work.exact.resize(std::size_t(npar));
    double* const values = work.values.data();
    for (int a = first; a <= last; ++a) {
      // Sigma(a, b) / (e_a e_b), with K^-1's few elements of the row added
      // to the product's before the scaling.
      const double ea = inverseError[std::size_t(a)];
      const auto scaled = [&](int b, double value) { return value * (ea * inverseError[std::size_t(b)]); };
      const std::size_t offset = std::size_t(a - first) * std::size_t(cov.product.stride());
      const double* const row = screen ? nullptr : work.product.data() + offset;
      if (screen) {
        const int unsettled = settleSixTwos(work.approximate.data() + offset, screen->factor(),
                                            work.bounds.data() + offset, npar, values, work.unsettled.data());
        int* const columns = work.unsettled.data();
        for (int n = 0; n < unsettled; ++n) ++columns[n];  // 1-based
        double* const exact = work.exact.data();
        screen->exact(a, columns, unsettled, exact);
        for (int n = 0; n < unsettled; ++n) values[columns[n] - 1] = scaled(columns[n], exact[n]);
      } else {
        for (int b = 1; b <= npar; ++b) values[b - 1] = scaled(b, row[b - 1]);
      }
      // The product's element (a, b), the same bits either way.
      const auto product = [&](int b) { return row != nullptr ? row[b - 1] : cov.product.dot(a, b); };
      values[a - 1] = scaled(a, product(a) + cov.block.inv(a));
      for (int n = 0; n < cov.block.partners(a); ++n) {
        const int b = cov.block.partner(a, n);
        values[b - 1] = scaled(b, product(b) + cov.block.invOff(a, n));
      }
      if (npar <= kCovarValuesPerRecord) {
        appendRow(text, a, std::span<const double>(values, std::size_t(npar)), kValues);
      } else {
        items.number(a);
        for (int b = 1; b <= npar; ++b) items[b] = values[b - 1];
        kRow.apply(text, items.items());
      }
    }
  });
  file.close();
}

// One record per grid point: Q2, x, the errors of F2 and FL and their correlation.
template <class Element>
void writeF2FlFile(const Store& store, const char* path, Element element) {
  static const Format kPoint("(F10.2,E12.4,3F10.3)");
  const int nf2 = store.cf2i.NF2;
  BufferedFile file(path);
  for (int p = 1; p <= nf2; ++p) {
    const double e2 = std::sqrt(element(p, p));
    const double el = std::sqrt(element(nf2 + p, nf2 + p));
    file.record(kPoint, store.cf2.Q2F2(p), store.cf2.XF2(p), e2, el, element(p, nf2 + p) / (e2 * el));
  }
  file.close();
}

// With xF3, one record per grid point: Q2, x, the errors of F2, FL and xF3
// and the correlations F2-FL, F2-xF3 and FL-xF3 (FL's entries 0 when FL is
// not extracted).
template <class Element>
void writeXf3File(const Store& store, const char* path, Element element) {
  static const Format kPoint("(F10.2,E12.4,6F10.3)");
  const int nf2 = store.cf2i.NF2;
  const bool fl = flExtracted(store);
  BufferedFile file(path);
  for (int p = 1; p <= nf2; ++p) {
    const int l = nf2 + p;
    const int x = (fl ? 2 * nf2 : nf2) + p;
    const double e2 = std::sqrt(element(p, p));
    const double el = fl ? std::sqrt(element(l, l)) : 0.0;
    const double e3 = std::sqrt(element(x, x));
    const double rho2l = fl ? element(p, l) / (e2 * el) : 0.0;
    const double rhol3 = fl ? element(l, x) / (el * e3) : 0.0;
    file.record(kPoint, store.cf2.Q2F2(p), store.cf2.XF2(p), e2, el, e3, rho2l, element(p, x) / (e2 * e3), rhol3);
  }
  file.close();
}

// The extraction's per-point files of one covariance: F2-FL when FL is
// extracted, the xF3 file when xF3 is.
template <class Element>
void writeExtractionFiles(const Store& store, const char* f2flPath, const char* xf3Path, Element element) {
  if (flExtracted(store)) writeF2FlFile(store, f2flPath, element);
  if (xf3Extracted(store)) writeXf3File(store, xf3Path, element);
}

// The values of var.dat's matrix row a from the product row `row` (columns
// firstColumn onward), for those columns: -(Y^T.Y)(a, b) + K(a, b) into
// values[b - firstColumn].
void varValues(const InverseCovariance& inv, int a, const double* row, int firstColumn, double* values) {
  const int npar = inv.block.size();
  for (int b = firstColumn; b <= npar; ++b) values[b - firstColumn] = -row[b - firstColumn];
  values[a - firstColumn] += inv.block.k(a);
  for (int n = 0; n < inv.block.partners(a); ++n) {
    const int b = inv.block.partner(a, n);
    if (b >= firstColumn) values[b - firstColumn] += inv.block.kOff(a, n);
  }
}

constexpr std::size_t kVarLead = 5;    // the row number, i5
constexpr std::size_t kVarWidth = 18;  // one value, E18.10
constexpr int kVarValuesPerRecord = 5000;  // of (i5,5000E18.10)

// var.dat's matrix rows as they stand: every row computed and formatted in full.
void writeVarRows(BufferedFile& file, const InverseCovariance& inv, int threads) {
  static const Format kRow("(i5,5000E18.10)");
  const int npar = inv.block.size();
  std::vector<RowScratch> scratch(static_cast<std::size_t>(threads), RowScratch(npar));
  writeRows(file, npar, threads, [&](int worker, int first, int last, RecordText& text) {
    RowScratch& work = scratch[std::size_t(worker)];
    text.reserve(std::size_t(last - first + 1) * (kVarLead + kVarWidth * std::size_t(npar) + 1));
    inv.product.compute(first, last, work.product);
    work.values.resize(std::size_t(npar));
    for (int a = first; a <= last; ++a) {
      work.items.number(a);
      varValues(inv, a, work.product.data() + std::size_t(a - first) * std::size_t(inv.product.stride()), 1,
                work.values.data());
      for (int b = 1; b <= npar; ++b) work.items[b] = work.values[std::size_t(b - 1)];
      kRow.apply(text, work.items.items());
    }
  });
}

// Bytes of var.dat's fields above the diagonal blocks of rows, the part of
// the upper triangle that the rows below take back.
std::size_t mirroredTriangleBytes(int npar) {
  const std::size_t blocks = std::size_t((npar + kBlockRows - 1) / kBlockRows);
  const std::size_t tile = std::size_t(kBlockRows) * std::size_t(kBlockRows) * kVarWidth;
  return blocks * (blocks - std::min<std::size_t>(blocks, 1)) / 2 * tile;
}

// var.dat's matrix rows with the fields left of each block of rows copied
// from the rows above. The matrix is symmetric bit for bit: K is, and
// (Y^T.Y)(a, b) and (b, a) are the same products summed in the same order,
// so the field of (a, b) is the text of (b, a). A block computes and formats
// its rows from its own first column on, each record whole in the block's
// text with room left for the fields of its earlier columns. These are then
// copied into that room from the block just before (its text) and from the
// records above that, read back from the file through `back`, a mapping of
// it (the page cache's copy of what was written), so that nothing of the
// triangle is kept in memory of its own. The last block to complete unmaps
// `back` and frees the product's panels (all blocks are formatted by then),
// so that the freeing runs beside the writing of the last blocks rather
// than after it.
void writeMirroredVarRows(BufferedFile& file, InverseCovariance& inv, int threads,
                          OutputFile::ReadBack& back, std::size_t recordsStart) {
  static const Format kNumber("(i5)");
  static const Format kValues("(5000E18.10)");
  const int npar = inv.block.size();
  const std::size_t recordBytes = kVarLead + kVarWidth * std::size_t(npar) + 1;
  const auto copiedBytes = [](int first) { return kVarWidth * std::size_t(first - 1); };
  std::vector<RowScratch> scratch(static_cast<std::size_t>(threads), RowScratch(npar));
  const auto format = [&](int worker, int first, int last, RecordText& text) {
    RowScratch& work = scratch[std::size_t(worker)];
    inv.product.compute(first, last, work.product, first);
    text.reserve(std::size_t(last - first + 1) * recordBytes);
    work.values.resize(std::size_t(npar));
    const std::span<const double> values(work.values.data(), std::size_t(npar - first + 1));
    for (int a = first; a <= last; ++a) {
      const std::size_t start = text.size();
      work.items.number(a);
      kNumber.apply(text, work.items.numberItem());
      // The number's record end gives way to the copied fields (written
      // later, by copyFields); the row's own fields follow on the same line.
      text.room(text.size() - 1 + copiedBytes(first));
      text.setSize(text.size() - 1 + copiedBytes(first));
      varValues(inv, a, work.product.data() + std::size_t(a - first) * std::size_t(inv.product.stride()), first,
                work.values.data());
      kValues.apply(text, values);
      if (text.size() - start != recordBytes) throw std::logic_error("var.dat: a record of unexpected length");
    }
  };
  // Copies field (b, first + r) of every row b above the block into row r's record.
  const auto copyFields = [&](int first, int last, RecordText& text, const RecordText* previous) {
    if (previous == nullptr) return;
    const int previousFirst = first - kBlockRows;
    char* const records = text.data() + kVarLead;
    // A failed write leaves the records above missing: the file fails at its
    // close, and the block's copied fields are blanks.
    if (file.bytesWritten() < recordsStart + std::size_t(previousFirst - 1) * recordBytes) {
      for (int r = 0; r <= last - first; ++r) std::memset(records + std::size_t(r) * recordBytes, ' ', copiedBytes(first));
      return;
    }
    for (int top = 1; top < first; top += kBlockRows) {
      // Field (b, first) of the block's rows b = top..top+kBlockRows-1; its
      // fields of the next columns follow it.
      const char* fields[kBlockRows];
      for (int k = 0; k < kBlockRows; ++k) {
        const char* const record = top == previousFirst ? previous->data() + std::size_t(k) * recordBytes
                                                        : back.data() + recordsStart + std::size_t(top + k - 1) * recordBytes;
        fields[k] = record + kVarLead + kVarWidth * std::size_t(first - 1);
      }
      // In squares of kSquare rows by kSquare fields, whose sources and
      // targets stay in the first-level cache while they are copied: row by
      // row of the source, its fields lie side by side.
      constexpr int kSquare = 16;
      static_assert(kBlockRows % kSquare == 0);
      char* const column = records + std::size_t(top - 1) * kVarWidth;
      for (int k0 = 0; k0 < kBlockRows; k0 += kSquare) {
        for (int r0 = 0; r0 <= last - first; r0 += kSquare) {
          const int rows = std::min(kSquare, last - first + 1 - r0);
          for (int k = k0; k < k0 + kSquare; ++k) {
            const char* source = fields[k] + std::size_t(r0) * kVarWidth;
            char* target = column + std::size_t(r0) * recordBytes + std::size_t(k) * kVarWidth;
            for (int r = 0; r < rows; ++r, source += kVarWidth, target += recordBytes) {
              std::memcpy(target, source, kVarWidth);
            }
          }
        }
      }
    }
  };
  const int blocks = (npar + kBlockRows - 1) / kBlockRows;
  std::atomic<int> completed{0};
  const auto complete = [&](int, int first, int last, RecordText& text, const RecordText* previous) {
    copyFields(first, last, text, previous);
    if (completed.fetch_add(1, std::memory_order_acq_rel) + 1 < blocks) return;
    back.release();
    inv.product.release();
  };
  writeRows(file, npar, threads, format, complete);
}

}  // namespace

bool varRowsMirrored(int npar, const CovarianceMemory& limits) {
  // Past kVarValuesPerRecord values a row goes on in a further record, which
  // the copied layout of one record per row does not hold.
  return npar <= kVarValuesPerRecord && mirroredTriangleBytes(npar) <= limits.mirroredVarBytes;
}

namespace {

void writeVarFile(const Store& store, InverseCovariance& inv, std::size_t mirrorBudget) {
  static const Format kCount("(i6)");
  static const Format kPoint("(2i8,3F18.10)");
  static const Format kParameter("(2i8,4F18.10)");
  const Cf2i& i = store.cf2i;
  const Cf2out& res = store.cf2out;
  const int npar = i.NPAR;
  BufferedFile file("output/var.dat");
  file.record(kCount, npar);
  for (int k = 1; k <= npar; ++k) {
    const int pt = ownGridPoint(store, k);
    if (structureFunctions(store)) {
      file.record(kParameter, k, i.IREAF2(pt), store.cf2.Q2F2(pt), store.cf2.XF2(pt), res.AVE(k), res.ETOT(k));
    } else {
      file.record(kPoint, k, i.IREAF2(pt), store.cf2.Q2F2(pt), store.cf2.XF2(pt), res.AVE(k));
    }
  }
  if (varRowsMirrored(npar, CovarianceMemory{mirrorBudget})) {
    file.flushToFile();
    const std::size_t recordsStart = file.bytesWritten();  // all of the list records
    OutputFile::ReadBack back =
        file.readBack(recordsStart + (kVarLead + kVarWidth * std::size_t(npar) + 1) * std::size_t(npar));
    if (back) {
      writeMirroredVarRows(file, inv, threadCount(), back, recordsStart);
      file.close();
      return;
    }
  }
  writeVarRows(file, inv, threadCount());
  file.close();
}

}  // namespace

void getcovar(const Store& store, Printer& out, View<double, 1> diags, View<double, 1> /*lasts*/,
              View<double, 2> corrs, View<double, 2> boxs, View<double, 1> dfl, View<double, 1> dxf3,
              const CovarianceMemory& limits) {
  const int npar = store.cf2i.NPAR;
  const int ns = store.cf2i.NSYSTOT;
  if (xf3Extracted(store)) removeFrozenCouplings(store, corrs);
  const ParameterBlock block(store, diags, dfl, dxf3);
  // The files of the inverse are written beside those of the covariance,
  // started first: var.dat is the largest file, and its writing rather than
  // the computing of its rows is what the covariance output waits for last.
  // The messages and a failure are reported in the order of writing one set
  // after the other.
  InverseCovariance inv{block, ProductRows(ns, npar), 0};
  buildInverseCovariance(store, corrs, boxs, inv);
  std::exception_ptr inverseFailure;
  std::thread inverseFiles([&] {
    try {
      writeVarFile(store, inv, limits.mirroredVarBytes);
      // Without the sources the covariance is K^-1 alone.
      writeExtractionFiles(store, "output/f2flcorst.dat", "output/xf3corst.dat",
                           [&](int a, int b) { return block.inverse(a, b); });
    } catch (...) {
      inverseFailure = std::current_exception();
    }
  });
  try {
    out.free("Get covariance matrix");
    out.free("Inverting...");
    Covariance cov{block, ProductRows(ns, npar), {}, 0, {}};
    buildCovariance(store, corrs, boxs, cov);
    out.free("Done IFail=", cov.ifail);
    writeCovarFile(store, cov, limits.screenedCorrelations);
    writeExtractionFiles(store, "output/f2flcor.dat", "output/xf3cor.dat",
                         [&](int a, int b) { return cov.element(a, b); });
  } catch (...) {
    inverseFiles.join();
    throw;
  }
  out.free("Get variance matrix");
  out.free("Inverting...");
  out.free("Done IFail=", inv.ifail);
  inverseFiles.join();
  if (inverseFailure) std::rethrow_exception(inverseFailure);
}

}  // namespace corvane
