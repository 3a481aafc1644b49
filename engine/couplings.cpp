#include "engine/couplings.hpp"

#include <algorithm>

#include "run/parallel.hpp"

namespace corvane {
namespace {

constexpr int kColumnBlock = 32;  // columns of box (or rows of corr2) one sweep keeps in cache

std::size_t at(int row, int column, int n) {
  return static_cast<std::size_t>(column - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(row - 1);
}

int blocksOf(int n) { return (n + kColumnBlock - 1) / kColumnBlock; }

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

void eliminateCouplings(const CouplingLists& columns, const CouplingLists& rows, Vec diag, Vec last,
                        int npar, int nsys, Mat box) {
  forEachPiece(blocksOf(nsys), [&](int firstBlock, int endBlock) {
    // Per parameter, the first of its column-side entries not yet done.
    std::vector<std::size_t> next(static_cast<std::size_t>(npar));
    const int j0 = firstBlock * kColumnBlock + 1;
    for (int p = 1; p <= npar; ++p) {
      const auto from = columns.source.begin() + static_cast<std::ptrdiff_t>(columns.start[std::size_t(p) - 1]);
      const auto to = columns.source.begin() + static_cast<std::ptrdiff_t>(columns.start[std::size_t(p)]);
      next[std::size_t(p) - 1] = static_cast<std::size_t>(std::lower_bound(from, to, j0) - columns.source.begin());
    }
    for (int block = firstBlock; block < endBlock; ++block) {
      const int jEnd = std::min(nsys, (block + 1) * kColumnBlock) + 1;
      for (int p = 1; p <= npar; ++p) {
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
  });
}

namespace {

// Rows k0+1..k0+width of corr2 for every parameter; the sums of one block
// stay in registers while the parameter's couplings are swept.
[[gnu::target_clones("avx2", "default")]] void rotateBlock(const CouplingLists& rows, const double* pRows, int n,
                                                           int npar, int k0, int width, Mat corr2) {
  for (int par = 1; par <= npar; ++par) {
    double sum[kColumnBlock] = {};
    for (std::size_t a = rows.start[std::size_t(par) - 1]; a < rows.start[std::size_t(par)]; ++a) {
      const double c = rows.value[a];
      const double* row = pRows + at(k0 + 1, rows.source[a], n);
      if (width == kColumnBlock) {
        for (int i = 0; i < kColumnBlock; ++i) sum[i] += c * row[i];
      } else {
        for (int i = 0; i < width; ++i) sum[i] += c * row[i];
      }
    }
    std::copy(sum, sum + width, corr2.at(k0 + 1, par));
  }
}

}  // namespace

void rotateCouplings(const CouplingLists& rows, Mat p, int nsys, int npar, Mat corr2) {
  const int n = nsys;
  // Row j of P contiguous: pRows[at(k, j)] = P(j,k).
  std::vector<double> pRows(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) pRows[at(k, j, n)] = p(j, k);
  }
  forEachPiece(blocksOf(n), [&](int firstBlock, int endBlock) {
    for (int block = firstBlock; block < endBlock; ++block) {
      const int k0 = block * kColumnBlock;
      rotateBlock(rows, pRows.data(), n, npar, k0, std::min(kColumnBlock, n - k0), corr2);
    }
  });
}

std::vector<double> correlatedVariances(const CouplingLists& rows, Mat v, int nsys, int npar) {
  const int n = nsys;
  // Column j of vt holds row j of V: vt[at(k, j)] = V(j,k).
  std::vector<double> vt(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) vt[at(k, j, n)] = v(j, k);
  }
  std::vector<double> variance(static_cast<std::size_t>(npar));
  forEachPiece(npar, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      const std::size_t from = rows.start[std::size_t(p) - 1];
      const std::size_t to = rows.start[std::size_t(p)];
      double sum = 0;
      for (std::size_t a = from; a < to; ++a) {
        const double cj = rows.value[a];
        const double* vj = vt.data() + at(1, rows.source[a], n);
        for (std::size_t b = from; b < to; ++b) sum += cj * rows.value[b] * vj[rows.source[b] - 1];
      }
      variance[std::size_t(p) - 1] = sum;
    }
  });
  return variance;
}

}  // namespace corvane
