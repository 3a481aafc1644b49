#include "engine/linear_algebra.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "engine/lapack.hpp"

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
// Returns 0, or k when the leading minor of order k is not positive definite.
int factorCholesky(int n, Mat a) {
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a(i, j);
      for (int k = 1; k < i; ++k) sum -= a(k, i) * a(k, j);
      a(i, j) = sum / a(i, i);
    }
    double d = a(j, j);
    for (int k = 1; k < j; ++k) d -= a(k, j) * a(k, j);
    if (!(d > 0.0) || !std::isfinite(d)) return j;
    a(j, j) = std::sqrt(d);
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
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= j; ++i) {
      double sum = 0;
      for (int k = j; k <= n; ++k) sum += y(k, i) * y(k, j);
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

// Householder reduction of the symmetric matrix `a` to tridiagonal form: d
// the diagonal, e(i) the element (i, i-1), e(1) = 0; `a` is replaced by the
// orthogonal matrix of the reduction. The reduction works on rows of the
// lower triangle; it runs on the transposed storage t(i,j) = a(j,i) (the
// same matrix, as it is symmetric) so that those rows are contiguous.
void tridiagonalise(int n, Mat a, Vec d, Vec e) {
  auto t = [a](int i, int j) -> double& { return a(j, i); };
  for (int i = n; i >= 2; --i) {
    const int l = i - 1;
    double h = 0;
    if (l > 1) {
      double scale = 0;
      for (int k = 1; k <= l; ++k) scale += std::fabs(t(i, k));
      if (scale == 0.0) {
        e(i) = t(i, l);
      } else {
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
        for (int j = 1; j <= l; ++j) {
          t(j, i) = t(i, j) / h;
          g = 0;
          for (int k = 1; k <= j; ++k) g += t(j, k) * t(i, k);
          for (int k = j + 1; k <= l; ++k) g += t(k, j) * t(i, k);
          e(j) = g / h;
          f += e(j) * t(i, j);
        }
        const double hh = f / (h + h);
        for (int j = 1; j <= l; ++j) {
          f = t(i, j);
          g = e(j) - hh * f;
          e(j) = g;
          for (int k = 1; k <= j; ++k) t(j, k) -= f * e(k) + g * t(i, k);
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
  std::vector<double> row(static_cast<std::size_t>(n) + 1);  // row i of the lower triangle
  for (int i = 1; i <= n; ++i) {
    const int l = i - 1;
    if (d(i) != 0.0) {
      for (int k = 1; k <= l; ++k) row[static_cast<std::size_t>(k)] = a(i, k);
      for (int j = 1; j <= l; ++j) {
        double g = 0;
        for (int k = 1; k <= l; ++k) g += row[static_cast<std::size_t>(k)] * a(k, j);
        for (int k = 1; k <= l; ++k) a(k, j) -= g * a(k, i);
      }
    }
    d(i) = a(i, i);
    a(i, i) = 1;
    for (int j = 1; j <= l; ++j) a(j, i) = a(i, j) = 0;
  }
}

// Eigenvalues and eigenvectors of the tridiagonal matrix (d, e) of
// tridiagonalise by the QL algorithm with implicit shifts; the rotations are
// applied to the columns of z. Returns 0, or l when eigenvalue l does not
// converge within 50 iterations.
int tridiagonalQl(int n, Vec d, Vec e, Mat z) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  for (int i = 2; i <= n; ++i) e(i - 1) = e(i);
  e(n) = 0;
  for (int l = 1; l <= n; ++l) {
    int iterations = 0;
    int m = l;
    for (;;) {
      for (m = l; m < n; ++m) {
        const double dd = std::fabs(d(m)) + std::fabs(d(m + 1));
        if (std::fabs(e(m)) <= kEpsilon * dd) break;
      }
      if (m == l) break;
      if (++iterations > 50) return l;
      double g = (d(l + 1) - d(l)) / (2.0 * e(l));
      double r = hypotenuse(g, 1.0);
      g = d(m) - d(l) + e(l) / (g + (g >= 0 ? std::fabs(r) : -std::fabs(r)));
      double s = 1, c = 1, p = 0;
      int i = m - 1;
      bool underflow = false;
      for (; i >= l; --i) {
        double f = s * e(i);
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
        for (int k = 1; k <= n; ++k) {
          f = z(k, i + 1);
          z(k, i + 1) = s * z(k, i) + c * f;
          z(k, i) = c * z(k, i) - s * f;
        }
      }
      if (underflow) continue;
      d(l) -= p;
      e(l) = g;
      e(m) = 0;
    }
  }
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
