#include "engine/couplings.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "engine/source_block.hpp"
#include "run/parallel.hpp"
#include "run/simd.hpp"

namespace corvane {
namespace {

constexpr int kColumnBlock = 32;  // columns of box one sweep keeps in cache
// Rows of corr2 formed in one sweep of the couplings: their columns of P
// (kRotationBlock x NSYSTOT) stay in the first-level cache.
constexpr int kRotationBlock = 16;

std::size_t at(int row, int column, int n) {
  return static_cast<std::size_t>(column - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(row - 1);
}

}  // namespace

CouplingLists::CouplingLists(Mat a, int nsys, int npar) {
  // Counted first, so that the lists are laid out once and filled by
  // parameters on threadCount() threads.
  start.assign(static_cast<std::size_t>(npar) + 1, 0);
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      const double* column = a.at(1, p);
      start[static_cast<std::size_t>(p)] =
          static_cast<std::size_t>(std::count_if(column, column + nsys, [](double x) { return x != 0; }));
    }
  });
  for (int p = 1; p <= npar; ++p) start[static_cast<std::size_t>(p)] += start[static_cast<std::size_t>(p) - 1];
  source.resize(start.back());
  value.resize(start.back());
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      const double* column = a.at(1, p);
      std::size_t k = start[static_cast<std::size_t>(p) - 1];
      for (int j = 1; j <= nsys; ++j) {
        if (column[j - 1] == 0) continue;
        source[k] = j;
        value[k] = column[j - 1];
        ++k;
      }
    }
  });
}

namespace {

// Cuts 0 = cuts[0] <= ... <= cuts[pieces] = n of 1..n into contiguous ranges
// cuts[k]+1..cuts[k+1] of about equal total cost; cost[i-1] is the cost of i.
std::vector<int> balancedCuts(const std::vector<double>& cost, int pieces) {
  const int n = static_cast<int>(cost.size());
  pieces = std::max(1, std::min(pieces, n));
  double total = 0;
  for (const double c : cost) total += c;
  std::vector<int> cuts(static_cast<std::size_t>(pieces) + 1, n);
  cuts[0] = 0;
  double sum = 0;
  int i = 0;
  for (int k = 1; k < pieces; ++k) {
    const double target = total * k / pieces;
    while (i < n && sum + cost[static_cast<std::size_t>(i)] / 2 < target) sum += cost[static_cast<std::size_t>(i++)];
    cuts[static_cast<std::size_t>(k)] = i;
  }
  return cuts;
}

// The columns j0..j1 of the elimination for the parameters p0..p1, in
// blocks of kColumnBlock columns. Out of line: inlined into the threads'
// code, its loop lost its registers.
[[gnu::noinline]] void eliminateColumns(const CouplingLists& columns, const CouplingLists& rows, Vec diag, Vec last,
                                        int npar, int p0, int p1, int j0, int j1, Mat box) {
  // Per parameter, the first of its column-side entries not yet done.
  std::vector<std::size_t> next(static_cast<std::size_t>(npar));
  for (int p = p0; p <= p1; ++p) {
    const auto from = columns.source.begin() + static_cast<std::ptrdiff_t>(columns.start[std::size_t(p) - 1]);
    const auto to = columns.source.begin() + static_cast<std::ptrdiff_t>(columns.start[std::size_t(p)]);
    next[std::size_t(p) - 1] = static_cast<std::size_t>(std::lower_bound(from, to, j0) - columns.source.begin());
  }
  for (int blockStart = j0; blockStart <= j1; blockStart += kColumnBlock) {
    const int jEnd = std::min(j1, blockStart + kColumnBlock - 1) + 1;
    for (int p = p0; p <= p1; ++p) {
      std::size_t& a = next[std::size_t(p) - 1];
      const std::size_t aEnd = columns.start[std::size_t(p)];
      const std::size_t rFrom = rows.start[std::size_t(p) - 1];
      const std::size_t rTo = rows.start[std::size_t(p)];
      for (; a < aEnd && columns.source[a] < jEnd; ++a) {
        const int j = columns.source[a];
        const double coef = -columns.value[a] / diag(p);
        double* column = box.at(1, j);
        for (std::size_t r = rFrom; r < rTo; ++r) column[rows.source[r] - 1] += rows.value[r] * coef;
        last(npar + j) += last(p) * coef;
      }
    }
  }
}

// The parameters p0..p1 by the lists: the columns of box are shared out
// among threads in ranges of about equal work (a column costs the rows of
// every parameter that couples to it).
void eliminateSparse(const CouplingLists& columns, const CouplingLists& rows, Vec diag, Vec last, int npar,
                     int nsys, int p0, int p1, Mat box) {
  std::vector<double> cost(static_cast<std::size_t>(std::max(nsys, 0)), 0.0);
  for (int p = p0; p <= p1; ++p) {
    const auto rowCount = static_cast<double>(rows.start[std::size_t(p)] - rows.start[std::size_t(p) - 1]);
    for (std::size_t a = columns.start[std::size_t(p) - 1]; a < columns.start[std::size_t(p)]; ++a) {
      cost[static_cast<std::size_t>(columns.source[a] - 1)] += rowCount + 1;
    }
  }
  const std::vector<int> cuts = balancedCuts(cost, threadCount());
  forEachPiece(static_cast<int>(cuts.size()) - 1, [&](int firstPiece, int endPiece) {
    for (int k = firstPiece; k < endPiece; ++k) {
      eliminateColumns(columns, rows, diag, last, npar, p0, p1, cuts[std::size_t(k)] + 1, cuts[std::size_t(k) + 1],
                       box);
    }
  });
}

// Parameters in a run this long that couple to one and the same list of at
// least kDenseSources sources on both sides go through the blocked kernel.
constexpr int kDenseRun = 64;
constexpr int kDenseSources = 8;
// Parameters of a dense run laid out at a time: the two panels of a chunk
// stay in the second-level cache.
constexpr int kDenseChunk = 480;

std::span<const int> sourcesOf(const CouplingLists& lists, int p) {
  const std::size_t from = lists.start[std::size_t(p) - 1];
  return {lists.source.data() + from, lists.start[std::size_t(p)] - from};
}

bool sameList(std::span<const int> a, std::span<const int> b) { return std::ranges::equal(a, b); }

// Whether the non-zero elements of column p of a (rows 1..nsys) are those of
// the ascending `sources`: each of them non-zero, and no others (counted in
// one pass that runs in vector lanes).
bool nonZerosAre(Mat a, int p, int nsys, std::span<const int> sources) {
  const double* column = a.at(1, p);
  for (const int j : sources) {
    if (column[j - 1] == 0) return false;
  }
  const auto nonZeros = std::count_if(column, column + nsys, [](double x) { return x != 0; });
  return static_cast<std::size_t>(nonZeros) == sources.size();
}

// The parameters p0..p1, which all couple to `sources` alone, through the
// blocked kernel: c(a, b) = box(sources[b], sources[a]) receives q(p, a) *
// r(p, b) for p in order, q = -corr/diag the coefficient and r = corrt the
// coupling (each product and sum as in eliminateColumns), the bands of c
// shared out among threads. Each thread lays out the chunks of q and r that
// it sweeps in panels of its own, a chunk at a time: no thread reads rows
// that another has just written, and the panels are reused from chunk to
// chunk instead of megabytes of fresh pages for the whole run.
void eliminateDense(Mat corr, const CouplingLists& rows, Vec diag, Vec last, int npar, int p0, int p1,
                    std::span<const int> sources, Mat box) {
  const int m = static_cast<int>(sources.size());
  const int n = p1 - p0 + 1;
  const int stride = panelStride(m);
  std::vector<double> c(static_cast<std::size_t>(stride) * static_cast<std::size_t>(stride), 0.0);
  const auto at2 = [stride](int i, int a) { return static_cast<std::size_t>(i) * std::size_t(stride) + std::size_t(a); };
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) c[at2(a, b)] = box(sources[std::size_t(b)], sources[std::size_t(a)]);
  }
  const int bands = (m + kProductBand - 1) / kProductBand;
  forEachPiece(bands, [&](int first, int end) {
    const int aFirst = first * kProductBand;
    const int aEnd = std::min(m, end * kProductBand);
    const auto cells = static_cast<std::size_t>(std::min(n, kDenseChunk)) * static_cast<std::size_t>(stride);
    const simd::LineArray q = simd::lineArray(cells), r = simd::lineArray(cells);
    for (int i0 = 0; i0 < n; i0 += kDenseChunk) {
      const int count = std::min(kDenseChunk, n - i0);
      for (int i = 0; i < count; ++i) {
        const int p = p0 + i0 + i;
        const double* coupling = corr.at(1, p);
        const double* row = rows.value.data() + rows.start[std::size_t(p) - 1];
        for (int a = 0; a < m; ++a) {
          q[at2(i, a)] = -coupling[sources[std::size_t(a)] - 1] / diag(p);
          r[at2(i, a)] = row[a];
        }
        std::fill(q.get() + at2(i, m), q.get() + at2(i, stride), 0.0);
        std::fill(r.get() + at2(i, m), r.get() + at2(i, stride), 0.0);
      }
      addCrossProducts(q.get(), r.get(), count, m, stride, c.data(), aFirst, end * kProductBand);
      for (int a = aFirst; a < aEnd; ++a) {
        double& rhs = last(npar + sources[std::size_t(a)]);
        for (int i = 0; i < count; ++i) rhs += last(p0 + i0 + i) * q[at2(i, a)];
      }
    }
  });
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) box(sources[std::size_t(b)], sources[std::size_t(a)]) = c[at2(a, b)];
  }
}

}  // namespace

void eliminateCouplings(Mat corr, const CouplingLists& rows, Vec diag, Vec last, int npar, int nsys, Mat box) {
  // In parameter order: runs of parameters that all couple to the same
  // sources on both sides through the blocked kernel, the rest by the lists.
  // The lists of corr are formed only when some parameters take the lists.
  std::optional<CouplingLists> columns;
  const auto eliminateByLists = [&](int from, int to) {
    if (!columns) columns.emplace(corr, nsys, npar);
    eliminateSparse(*columns, rows, diag, last, npar, nsys, from, to, box);
  };
  int sparseFrom = 1;
  for (int p = 1; p <= npar;) {
    const std::span<const int> list = sourcesOf(rows, p);
    int end = p;
    if (static_cast<int>(list.size()) >= kDenseSources) {
      while (end <= npar && sameList(sourcesOf(rows, end), list) && nonZerosAre(corr, end, nsys, list)) ++end;
    }
    if (end - p < kDenseRun) {
      p = std::max(end, p + 1);  // a later start in the same run makes it shorter
      continue;
    }
    if (sparseFrom < p) eliminateByLists(sparseFrom, p - 1);
    eliminateDense(corr, rows, diag, last, npar, p, end - 1, list, box);
    p = sparseFrom = end;
  }
  if (sparseFrom <= npar) eliminateByLists(sparseFrom, npar);
}

namespace {

// Rows k0+1..k0+width of corr2 for every parameter; the sums of one block
// stay in registers while the parameter's couplings are swept (explicit
// vectors: an array of sums was kept on the stack, each addition waiting for
// the store of the one before). Each lane adds c * P(j, k) in source order.
[[gnu::target_clones("avx2", "default")]] void rotateBlock(const CouplingLists& rows, const double* pRows, int n,
                                                           int npar, int k0, int width, Mat corr2) {
  using V = simd::V4;
  constexpr int kL = simd::kLanes<V>;
  constexpr int kVectors = kRotationBlock / kL;
  for (int par = 1; par <= npar; ++par) {
    const std::size_t from = rows.start[std::size_t(par) - 1], to = rows.start[std::size_t(par)];
    V sum[kVectors];
    for (V& v : sum) v = V{};
    for (std::size_t a = from; a < to; ++a) {
      const double c = rows.value[a];
      const double* row = pRows + at(k0 + 1, rows.source[a], n);
      for (int v = 0; v < kVectors; ++v) {
        V x;
        simd::load(x, row + v * kL);
        sum[v] += c * x;
      }
    }
    if (width == kRotationBlock) {
      for (int v = 0; v < kVectors; ++v) simd::store(corr2.at(k0 + 1, par) + v * kL, sum[v]);
      continue;
    }
    // A narrower last block: its lanes past `width` are left unused.
    double kept[kRotationBlock];
    for (int v = 0; v < kVectors; ++v) simd::store(kept + v * kL, sum[v]);
    std::copy(kept, kept + width, corr2.at(k0 + 1, par));
  }
}

}  // namespace

void rotateCouplings(const CouplingLists& rows, Mat p, int nsys, int npar, Mat corr2) {
  const int n = nsys;
  // Row j of P contiguous: pRows[at(k, j)] = P(j,k); zeros past the last row,
  // which a narrower last block of rotateBlock reads.
  std::vector<double> pRows(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) + kRotationBlock, 0.0);
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) pRows[at(k, j, n)] = p(j, k);
  }
  // Every row of corr2 costs the same: equal ranges of rows, in blocks.
  const std::vector<int> cuts = balancedCuts(std::vector<double>(static_cast<std::size_t>(std::max(n, 0)), 1.0),
                                             threadCount());
  forEachPiece(static_cast<int>(cuts.size()) - 1, [&](int firstPiece, int endPiece) {
    for (int k = firstPiece; k < endPiece; ++k) {
      for (int k0 = cuts[std::size_t(k)]; k0 < cuts[std::size_t(k) + 1]; k0 += kRotationBlock) {
        rotateBlock(rows, pRows.data(), n, npar, k0, std::min(kRotationBlock, cuts[std::size_t(k) + 1] - k0), corr2);
      }
    }
  });
}

namespace {

// Parameters whose variances are summed side by side: 16 where as many share
// their couplings (four chains of additions in flight), else 8.
constexpr int kVarianceLanes = 16;
constexpr int kFewerVarianceLanes = 8;

// c^T V c of parameter p, c its couplings: every term (c_a c_b) V_ab added
// in the order a, then b.
double correlatedVariance(const CouplingLists& rows, const double* vt, int n, int p) {
  const std::size_t from = rows.start[std::size_t(p) - 1];
  const std::size_t to = rows.start[std::size_t(p)];
  double sum = 0;
  for (std::size_t a = from; a < to; ++a) {
    const double cj = rows.value[a];
    const double* vj = vt + at(1, rows.source[a], n);
    for (std::size_t b = from; b < to; ++b) sum += cj * rows.value[b] * vj[rows.source[b] - 1];
  }
  return sum;
}

// The same for the Lanes parameters first.. that couple to the same
// sources: each parameter's sum in its own lane, with the operations and the
// order of correlatedVariance, so the bits are the same. One sum is a chain of
// dependent additions; side by side they run at the rate of the additions.
template <int Lanes>
[[gnu::always_inline]] inline void varianceLanes(const CouplingLists& rows, const double* vt, int n, int first,
                                                 double* variance) {
  using V = simd::V4;
  constexpr int kL = simd::kLanes<V>;
  constexpr int kVectors = Lanes / kL;
  const std::size_t from = rows.start[std::size_t(first) - 1];
  const std::size_t count = rows.start[std::size_t(first)] - from;
  // values[b * lanes + l]: coupling b of parameter first + l.
  std::vector<double> values(count * Lanes);
  for (int l = 0; l < Lanes; ++l) {
    const std::size_t start = rows.start[std::size_t(first + l) - 1];
    for (std::size_t b = 0; b < count; ++b) values[b * Lanes + std::size_t(l)] = rows.value[start + b];
  }
  const int* source = rows.source.data() + from;
  V sum[kVectors];
  for (V& s : sum) s = V{};
  for (std::size_t a = 0; a < count; ++a) {
    V c[kVectors];
    for (int k = 0; k < kVectors; ++k) simd::load(c[k], values.data() + a * Lanes + std::size_t(k * kL));
    const double* vj = vt + at(1, source[a], n);
    for (std::size_t b = 0; b < count; ++b) {
      const double vab = vj[source[b] - 1];
      for (int k = 0; k < kVectors; ++k) {
        V cb;
        simd::load(cb, values.data() + b * Lanes + std::size_t(k * kL));
        sum[k] += c[k] * cb * vab;
      }
    }
  }
  for (int k = 0; k < kVectors; ++k) simd::store(variance + k * kL, sum[k]);
}

[[gnu::target_clones("avx2", "default")]] void correlatedVariancesSideBySide(const CouplingLists& rows,
                                                                             const double* vt, int n, int first,
                                                                             double* variance) {
  varianceLanes<kVarianceLanes>(rows, vt, n, first, variance);
}

[[gnu::target_clones("avx2", "default")]] void correlatedVariancesFewerSideBySide(const CouplingLists& rows,
                                                                                   const double* vt, int n,
                                                                                   int first, double* variance) {
  varianceLanes<kFewerVarianceLanes>(rows, vt, n, first, variance);
}

}  // namespace

std::vector<double> correlatedVariances(const CouplingLists& rows, Mat v, int nsys, int npar) {
  const int n = nsys;
  // Column j of vt holds row j of V: vt[at(k, j)] = V(j,k).
  std::vector<double> vt(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) vt[at(k, j, n)] = v(j, k);
  }
  std::vector<double> variance(static_cast<std::size_t>(npar));
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end;) {
      const std::span<const int> list = sourcesOf(rows, p);
      int same = 1;
      while (same < kVarianceLanes && p + same <= end && sameList(sourcesOf(rows, p + same), list)) ++same;
      if (same == kVarianceLanes) {
        correlatedVariancesSideBySide(rows, vt.data(), n, p, variance.data() + (p - 1));
        p += kVarianceLanes;
        continue;
      }
      if (same >= kFewerVarianceLanes) {
        correlatedVariancesFewerSideBySide(rows, vt.data(), n, p, variance.data() + (p - 1));
        p += kFewerVarianceLanes;
        continue;
      }
      variance[std::size_t(p) - 1] = correlatedVariance(rows, vt.data(), n, p);
      ++p;
    }
  });
  return variance;
}

}  // namespace corvane
