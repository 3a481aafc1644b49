// An independent dense chi2 for the client tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "client/table_file.hpp"

extern "C" {
// Computes the χ² between a block's data and a theory vector from the full points-by-points
// covariance matrix, as a yardstick for the client's own result. Both functions scale the
// correlated errors with the theory and the uncorrelated ones with the data value, then solve one
// linear system for the residuals, one with plain loops and the other through the routines
// declared here.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info, std::size_t);
}

namespace corvane::client::testing {

// Independent reference: V = diag(σ²) + ΓᵀΓ built in full, V z = r solved by
// Gaussian elimination with partial pivoting, χ² = r·z.
inline double denseReference(const Block& b, const std::vector<double>& theory) {
  const int n = b.points;
  std::vector<std::vector<double>> v(n, std::vector<double>(n + 1, 0.0));
  for (int i = 0; i < n; ++i) {
    // The theory is rounded to float before use, so a theory copied from float data gives a
    // residual of exactly 0.
    const double ti = static_cast<float>(theory[i]);
    const double sigma = static_cast<double>(b.uncorrelated[i]) * b.value[i];
    v[i][i] = sigma * sigma;
    // Column n carries the right-hand side, so the row operations below act on it together with
    // the matrix.
    v[i][n] = ti - b.value[i];
    for (int j = 0; j < n; ++j) {
      const double tj = static_cast<float>(theory[j]);
      for (int k = 0; k < b.sources; ++k) {
        v[i][j] += b.correlatedError(i, k) * ti * b.correlatedError(j, k) * tj;
      }
    }
  }
  // Elimination overwrites v, column n included, and the final product needs the untouched
  // residuals.
  const std::vector<std::vector<double>> original = v;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::abs(v[r][c]) > std::abs(v[p][c])) p = r;
    }
    std::swap(v[c], v[p]);
    for (int r = c + 1; r < n; ++r) {
      const double f = v[r][c] / v[c][c];
      for (int k = c; k <= n; ++k) v[r][k] -= f * v[c][k];
    }
  }
  std::vector<double> z(n);
  for (int r = n - 1; r >= 0; --r) {
    double sum = v[r][n];
    for (int k = r + 1; k < n; ++k) sum -= v[r][k] * z[k];
    z[r] = sum / v[r][r];
  }
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += original[i][n] * z[i];
  return chi2;
}

// The same by LAPACK, for large tables: V = diag(σ²) + ΓᵀΓ by dsyrk, V z = r
// by Cholesky, χ² = r·z. Returns NaN when V is not positive definite.
inline double denseReferenceLapack(const Block& b, const std::vector<double>& theory) {
  const int n = b.points, m = b.sources;
  std::vector<double> gamma(static_cast<std::size_t>(m) * n), v(static_cast<std::size_t>(n) * n, 0.0), r(n);
  for (int i = 0; i < n; ++i) {
    const double ti = static_cast<float>(theory[i]);
    // Column-major m by n: the m errors of one point lie together, so the "T" product below sums
    // over sources and gives an n by n matrix.
    for (int k = 0; k < m; ++k) gamma[static_cast<std::size_t>(i) * m + k] = b.correlatedError(i, k) * ti;
    r[i] = ti - b.value[i];
  }
  const double one = 1.0;
  // Fills the upper triangle, the half that the "U" calls below read. Without sources the leading
  // dimension would be 0, which BLAS rejects, so v then holds just the diagonal added next.
  if (m > 0) dsyrk_("U", "T", &n, &m, &one, gamma.data(), &m, &one, v.data(), &n, 1, 1);
  for (int i = 0; i < n; ++i) {
    const double sigma = static_cast<double>(b.uncorrelated[i]) * b.value[i];
    v[static_cast<std::size_t>(i) * n + i] += sigma * sigma;
  }
  // dpotrs_ replaces its right-hand side by the solution, so r itself is kept for the product.
  std::vector<double> z = r;
  int info = 0;
  const int columns = 1;
  dpotrf_("U", &n, v.data(), &n, &info, 1);
  if (info != 0) return NAN;
  dpotrs_("U", &n, &columns, v.data(), &n, z.data(), &n, &info, 1);
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += r[i] * z[i];
  return chi2;
}

}  // namespace corvane::client::testing
