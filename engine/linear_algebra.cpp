#include "engine/linear_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "engine/lapack.hpp"
#include "run/parallel.hpp"

namespace corvane {
namespace {

// Copies the upper triangle into the lower one.
void mirrorUpper(int n, Mat a) {
  for (int j = 1; j <= n; ++j) {
    for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
  }
}

// n x n scratch matrix, column-major, 1-based.
class Scratch {
 public:
  explicit Scratch(int n) : n_(n), a_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {}
  double& operator()(int i, int j) {
    return a_[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(i - 1)];
  }

 private:
  int n_;
  std::vector<double> a_;
};

// Cholesky factor U (A = U^T.U) over the upper triangle of `a`, in place.
// Returns 0, or k when the leading minor of order k is not positive definite
// (columns after k are then as they were).
//
// Element (i,j) is (a(i,j) - sum_{k<i} U(k,i)·U(k,j)) / U(i,i), the sum in k
// order. The rows above a group of kChains columns are formed for all of
// them at once, so that their independent sums overlap; each sum keeps its
// order, so the factor is that of the column-by-column loop bit for bit.
int factorCholesky(int n, Mat a) {
  constexpr int kChains = 4;
  std::vector<double> saved;
  for (int j0 = 1; j0 <= n; j0 += kChains) {
    const int jEnd = std::min(n, j0 + kChains - 1);
    const auto above = static_cast<std::size_t>(j0 - 1);
    saved.resize(above * kChains);
    for (int j = j0; j <= jEnd; ++j) std::copy_n(a.at(1, j), above, saved.begin() + static_cast<std::ptrdiff_t>(above * (j - j0)));
    for (int i = 1; i < j0; ++i) {
      const double* ci = a.at(1, i);
      const double pivot = ci[i - 1];
      if (jEnd - j0 + 1 == kChains) {
        double* c0 = a.at(1, j0);
        double* c1 = a.at(1, j0 + 1);
        double* c2 = a.at(1, j0 + 2);
        double* c3 = a.at(1, j0 + 3);
        double s0 = c0[i - 1], s1 = c1[i - 1], s2 = c2[i - 1], s3 = c3[i - 1];
        for (int k = 0; k < i - 1; ++k) {
          const double x = ci[k];
          s0 -= x * c0[k];
          s1 -= x * c1[k];
          s2 -= x * c2[k];
          s3 -= x * c3[k];
        }
        c0[i - 1] = s0 / pivot;
        c1[i - 1] = s1 / pivot;
        c2[i - 1] = s2 / pivot;
        c3[i - 1] = s3 / pivot;
      } else {
        for (int j = j0; j <= jEnd; ++j) {
          double* cj = a.at(1, j);
          double sum = cj[i - 1];
          for (int k = 0; k < i - 1; ++k) sum -= ci[k] * cj[k];
          cj[i - 1] = sum / pivot;
        }
      }
    }
    for (int j = j0; j <= jEnd; ++j) {
      for (int i = j0; i < j; ++i) {
        double sum = a(i, j);
        for (int k = 1; k < i; ++k) sum -= a(k, i) * a(k, j);
        a(i, j) = sum / a(i, i);
      }
      double d = a(j, j);
      for (int k = 1; k < j; ++k) d -= a(k, j) * a(k, j);
      if (!(d > 0.0) || !std::isfinite(d)) {
        for (int later = j + 1; later <= jEnd; ++later) {
          std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(above * (later - j0)), above, a.at(1, later));
        }
        return j;
      }
      a(j, j) = std::sqrt(d);
    }
  }
  return 0;
}

// Solves U^T.U.x = b in place with the factor of factorCholesky.
void solveCholesky(int n, Mat u, double* x) {
  for (int i = 1; i <= n; ++i) {
    double sum = x[i - 1];
    for (int k = 1; k < i; ++k) sum -= u(k, i) * x[k - 1];
    x[i - 1] = sum / u(i, i);
  }
  for (int i = n; i >= 1; --i) {
    double sum = x[i - 1];
    for (int k = i + 1; k <= n; ++k) sum -= u(i, k) * x[k - 1];
    x[i - 1] = sum / u(i, i);
  }
}

// Replaces the factor U in the upper triangle by (U^T.U)^-1 = X.X^T with
// X = U^-1, both triangles. X is kept transposed (y(j,i) = X(i,j)) so that
// the sums run down columns.
void invertFromCholesky(int n, Mat a) {
  Scratch y(n);
  std::vector<double> x(static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) {
    // Column j of X: U.x = e(j) by back substitution, column by column of U.
    for (int i = 1; i <= j; ++i) x[static_cast<std::size_t>(i)] = 0;
    x[static_cast<std::size_t>(j)] = 1;
    for (int k = j; k >= 1; --k) {
      const double xk = x[static_cast<std::size_t>(k)] / a(k, k);
      x[static_cast<std::size_t>(k)] = xk;
      for (int i = 1; i < k; ++i) x[static_cast<std::size_t>(i)] -= a(i, k) * xk;
    }
    for (int i = 1; i <= j; ++i) y(j, i) = x[static_cast<std::size_t>(i)];
  }
  // a(i,j) = sum_{k>=j} X(i,k)·X(j,k) in k order, four i at a time (independent sums).
  for (int j = 1; j <= n; ++j) {
    const double* yj = &y(1, j);
    int i = 1;
    for (; i + 3 <= j; i += 4) {
      const double* y0 = &y(1, i);
      const double* y1 = &y(1, i + 1);
      const double* y2 = &y(1, i + 2);
      const double* y3 = &y(1, i + 3);
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int k = j - 1; k < n; ++k) {
        const double x = yj[k];
        s0 += y0[k] * x;
        s1 += y1[k] * x;
        s2 += y2[k] * x;
        s3 += y3[k] * x;
      }
      a(i, j) = s0;
      a(i + 1, j) = s1;
      a(i + 2, j) = s2;
      a(i + 3, j) = s3;
    }
    for (; i <= j; ++i) {
      const double* yi = &y(1, i);
      double sum = 0;
      for (int k = j - 1; k < n; ++k) sum += yi[k] * yj[k];
      a(i, j) = sum;
    }
  }
  mirrorUpper(n, a);
}

// sqrt(a^2 + b^2) without overflow, from sqrt alone (same bits on every machine).
double hypotenuse(double a, double b) {
  const double x = std::fabs(a), y = std::fabs(b);
  if (x > y) return x * std::sqrt(1.0 + (y / x) * (y / x));
  if (y == 0.0) return 0.0;
  return y * std::sqrt(1.0 + (x / y) * (x / y));
}

// sums[b] = sum_k rows[b][k]·u[k] over k = 0..count-1, in k order, for
// `width` rows at once (independent sums, so that they overlap).
void rowProducts(int width, const double* const* rows, const double* u, int count, double* sums) {
  int b = 0;
  for (; b + 3 < width; b += 4) {
    const double *r0 = rows[b], *r1 = rows[b + 1], *r2 = rows[b + 2], *r3 = rows[b + 3];
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = 0; k < count; ++k) {
      const double x = u[k];
      s0 += r0[k] * x;
      s1 += r1[k] * x;
      s2 += r2[k] * x;
      s3 += r3[k] * x;
    }
    sums[b] = s0;
    sums[b + 1] = s1;
    sums[b + 2] = s2;
    sums[b + 3] = s3;
  }
  for (; b < width; ++b) {
    double sum = 0;
    for (int k = 0; k < count; ++k) sum += rows[b][k] * u[k];
    sums[b] = sum;
  }
}

// Householder reduction of the symmetric matrix `a` to tridiagonal form: d
// the diagonal, e(i) the element (i, i-1), e(1) = 0; `a` is replaced by the
// orthogonal matrix of the reduction. The reduction works on rows of the
// lower triangle; it runs on the transposed storage t(i,j) = a(j,i) (the
// same matrix, as it is symmetric) so that those rows are contiguous.
//
// The part still to be reduced is kept symmetric in both triangles (an
// update adds f_j·e_k + g_j·u_k to (j,k) and u_k·e_j + e_k·u_j to (k,j), the
// same two products in the other order, hence the same bits), so that the
// product of row i with the rows of the lower triangle, which the plain
// algorithm forms along row j up to the diagonal and down column j beyond
// it, runs along the whole of row j: the same terms in the same order.
[[gnu::target_clones("avx2", "default")]] void tridiagonalise(int n, Mat a, Vec d, Vec e) {
  auto t = [a](int i, int j) -> double& { return a(j, i); };
  const auto row = [a](int j) { return a.at(1, j); };  // row j of t
  std::vector<const double*> rows(static_cast<std::size_t>(n));
  std::vector<double> sums(static_cast<std::size_t>(n));
  for (int i = n; i >= 2; --i) {
    const int l = i - 1;
    double h = 0;
    if (l > 1) {
      double scale = 0;
      for (int k = 1; k <= l; ++k) scale += std::fabs(t(i, k));
      if (scale == 0.0) {
        e(i) = t(i, l);
      } else {
        double* u = row(i);
        for (int k = 1; k <= l; ++k) {
          t(i, k) /= scale;
          h += t(i, k) * t(i, k);
        }
        double f = t(i, l);
        double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
        e(i) = scale * g;
        h -= f * g;
        t(i, l) = f - g;
        f = 0;
        for (int j = 1; j <= l; ++j) rows[static_cast<std::size_t>(j - 1)] = row(j);
        rowProducts(l, rows.data(), u, l, sums.data());
        for (int j = 1; j <= l; ++j) {
          t(j, i) = t(i, j) / h;
          e(j) = sums[static_cast<std::size_t>(j - 1)] / h;
          f += e(j) * t(i, j);
        }
        const double hh = f / (h + h);
        for (int j = 1; j <= l; ++j) e(j) -= hh * t(i, j);
        const double* ev = e.at(1);
        for (int j = 1; j <= l; ++j) {
          const double fj = u[j - 1];
          const double gj = ev[j - 1];
          double* rj = row(j);
          for (int k = 0; k < l; ++k) rj[k] -= fj * ev[k] + gj * u[k];
        }
      }
    } else {
      e(i) = t(i, l);
    }
    d(i) = h;
  }
  // Back to the plain storage for the accumulation of the transformations.
  for (int j = 1; j <= n; ++j) {
    for (int i = j + 1; i <= n; ++i) std::swap(a(i, j), a(j, i));
  }
  d(1) = 0;
  e(1) = 0;
  std::vector<double> rowI(static_cast<std::size_t>(n) + 1);  // row i of the lower triangle
  std::vector<double> g(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const int l = i - 1;
    if (d(i) != 0.0) {
      for (int k = 1; k <= l; ++k) rowI[static_cast<std::size_t>(k - 1)] = a(i, k);
      // Every column's product first (an update changes only its own column).
      for (int j = 1; j <= l; ++j) rows[static_cast<std::size_t>(j - 1)] = a.at(1, j);
      rowProducts(l, rows.data(), rowI.data(), l, g.data());
      const double* ci = a.at(1, i);
      for (int j = 1; j <= l; ++j) {
        const double gj = g[static_cast<std::size_t>(j - 1)];
        double* cj = a.at(1, j);
        for (int k = 0; k < l; ++k) cj[k] -= gj * ci[k];
      }
    }
    d(i) = a(i, i);
    a(i, i) = 1;
    for (int j = 1; j <= l; ++j) a(j, i) = a(i, j) = 0;
  }
}

// Plane rotations of pairs of columns (i, i+1) of a matrix, recorded in the
// order they are to be applied and applied later a block of rows at a time:
// each row undergoes every rotation in that order, as if they had been
// applied one by one to whole columns, but a block of rows stays in cache
// through all of them. The blocks are split over threadCount() threads.
class ColumnRotations {
 public:
  explicit ColumnRotations(Mat z, int n) : z_(z), n_(n) {}
  void add(int i, double s, double c) {
    rotations_.push_back({s, c, i});
    if (rotations_.size() >= kBatch) apply();
  }
  void apply() {
    forEachPiece((n_ + kRows - 1) / kRows, [this](int first, int end) {
      for (int block = first; block < end; ++block) applyToRows(block * kRows + 1, std::min(kRows, n_ - block * kRows));
    });
    rotations_.clear();
  }

 private:
  struct Rotation {
    double s, c;
    int i;
  };
  static constexpr std::size_t kBatch = std::size_t{1} << 20;
  static constexpr int kRows = 64;  // 64 rows of 1500 columns: 768 kB

  [[gnu::target_clones("avx2", "default")]] void applyToRows(int k0, int rows) const {
    for (const Rotation& r : rotations_) {
      double* zi = z_.at(k0, r.i);
      double* zj = z_.at(k0, r.i + 1);
      for (int k = 0; k < rows; ++k) {
        const double f = zj[k];
        zj[k] = r.s * zi[k] + r.c * f;
        zi[k] = r.c * zi[k] - r.s * f;
      }
    }
  }

  Mat z_;
  int n_;
  std::vector<Rotation> rotations_;
};

// Eigenvalues and eigenvectors of the tridiagonal matrix (d, e) of
// tridiagonalise by the QL algorithm with implicit shifts; the rotations are
// applied to the columns of z. Returns 0, or l when eigenvalue l does not
// converge within 50 iterations.
int tridiagonalQl(int n, Vec d, Vec e, Mat z) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  for (int i = 2; i <= n; ++i) e(i - 1) = e(i);
  e(n) = 0;
  ColumnRotations rotations(z, n);
  for (int l = 1; l <= n; ++l) {
    int iterations = 0;
    int m = l;
    for (;;) {
      for (m = l; m < n; ++m) {
        const double dd = std::fabs(d(m)) + std::fabs(d(m + 1));
        if (std::fabs(e(m)) <= kEpsilon * dd) break;
      }
      if (m == l) break;
      if (++iterations > 50) {
        rotations.apply();
        return l;
      }
      double g = (d(l + 1) - d(l)) / (2.0 * e(l));
      double r = hypotenuse(g, 1.0);
      g = d(m) - d(l) + e(l) / (g + (g >= 0 ? std::fabs(r) : -std::fabs(r)));
      double s = 1, c = 1, p = 0;
      int i = m - 1;
      bool underflow = false;
      for (; i >= l; --i) {
        const double f = s * e(i);
        const double b = c * e(i);
        r = hypotenuse(f, g);
        e(i + 1) = r;
        if (r == 0.0) {
          d(i + 1) -= p;
          e(m) = 0;
          underflow = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d(i + 1) - p;
        r = (d(i) - g) * s + 2.0 * c * b;
        p = s * r;
        d(i + 1) = g + p;
        g = c * r - b;
        rotations.add(i, s, c);
      }
      if (underflow) continue;
      d(l) -= p;
      e(l) = g;
      e(m) = 0;
    }
  }
  rotations.apply();
  return 0;
}

}  // namespace

void useOneLibraryThread() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

int solveAndInvertSpd(int n, Mat a, double* rhs) {
  if (const int status = factorCholesky(n, a); status != 0) return status;
  solveCholesky(n, a, rhs);
  invertFromCholesky(n, a);
  return 0;
}

int invertSpd(int n, Mat a) {
  if (const int status = factorCholesky(n, a); status != 0) return status;
  invertFromCholesky(n, a);
  return 0;
}

int invertGeneral(int n, Mat a, Vec work, View<int, 1> ipiv) {
  // LU factorisation with partial pivoting (the first row of largest magnitude).
  for (int k = 1; k <= n; ++k) {
    int best = k;
    for (int i = k + 1; i <= n; ++i) {
      if (std::fabs(a(i, k)) > std::fabs(a(best, k))) best = i;
    }
    ipiv(k) = best;
    if (a(best, k) == 0.0) return k;
    if (best != k) {
      for (int j = 1; j <= n; ++j) std::swap(a(k, j), a(best, j));
    }
    for (int i = k + 1; i <= n; ++i) a(i, k) /= a(k, k);
    for (int j = k + 1; j <= n; ++j) {
      const double akj = a(k, j);
      if (akj == 0.0) continue;
      for (int i = k + 1; i <= n; ++i) a(i, j) -= a(i, k) * akj;
    }
  }
  // Columns of the inverse: solve L.U.x = P.e(c) for every c, then write them back.
  Scratch inverse(n);
  for (int c = 1; c <= n; ++c) {
    for (int i = 1; i <= n; ++i) work(i) = 0;
    work(c) = 1;
    for (int k = 1; k <= n; ++k) std::swap(work(k), work(ipiv(k)));
    for (int j = 1; j <= n; ++j) {
      const double xj = work(j);
      for (int i = j + 1; i <= n; ++i) work(i) -= a(i, j) * xj;
    }
    for (int j = n; j >= 1; --j) {
      work(j) /= a(j, j);
      const double xj = work(j);
      for (int i = 1; i < j; ++i) work(i) -= a(i, j) * xj;
    }
    for (int i = 1; i <= n; ++i) inverse(i, c) = work(i);
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) a(i, j) = inverse(i, j);
  }
  return 0;
}

int symmetricEigen(int n, Mat a, Vec w, Vec work) {
  if (n == 0) return 0;
  mirrorUpper(n, a);
  Vec d = w;
  Vec e = work;  // n elements
  tridiagonalise(n, a, d, e);
  if (const int status = tridiagonalQl(n, d, e, a); status != 0) return status;
  // Ascending order (selection of the first smallest).
  for (int i = 1; i < n; ++i) {
    int low = i;
    for (int j = i + 1; j <= n; ++j) {
      if (d(j) < d(low)) low = j;
    }
    if (low == i) continue;
    std::swap(d(i), d(low));
    for (int k = 1; k <= n; ++k) std::swap(a(k, i), a(k, low));
  }
  return 0;
}

}  // namespace corvane
