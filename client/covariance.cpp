#include "client/covariance.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "client/error.hpp"

namespace corvane::client {
namespace {

// Failure code of a singular matrix, as the library inversion reports it.
constexpr int kSingular = -1;

[[noreturn]] void failCovar(int ifail) {
  throw ClientError({"Failed with covar ifail= " + std::to_string(ifail)});
}

[[noreturn]] void failVar(int ifail) {
  throw ClientError({"Failed with var ifail= " + std::to_string(ifail)});
}

std::size_t at(int row, int column, int order) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(order) +
         static_cast<std::size_t>(column);
}

// The theory rounded to 4-byte floats; it must hold one finite value per point.
std::vector<float> theoryAsFloats(const Block& block, std::span<const double> theory) {
  if (theory.size() != static_cast<std::size_t>(block.points)) {
    throw ClientError({"The theory has " + std::to_string(theory.size()) +
                       " values for a table of " + std::to_string(block.points) + " points"});
  }
  std::vector<float> t(theory.size());
  for (std::size_t i = 0; i < theory.size(); ++i) {
    t[i] = static_cast<float>(theory[i]);
    if (!std::isfinite(t[i])) {
      std::ostringstream value;
      value << theory[i];
      throw ClientError({"Theory value " + std::to_string(i + 1) + " (" + value.str() +
                         ") is not a finite 4-byte float"});
    }
  }
  return t;
}

// σ_i = |e_i d_i|; a point without a positive error whose inverse square is
// finite makes the joint matrix singular.
double uncorrelatedError(const Block& block, std::size_t i) {
  const double sigma =
      std::abs(static_cast<double>(block.uncorrelated[i]) * static_cast<double>(block.value[i]));
  if (!(sigma > 0.0) || !std::isfinite(1.0 / (sigma * sigma)) || !std::isfinite(sigma * sigma)) {
    failCovar(kSingular);
  }
  return sigma;
}

// In-place inversion of a general matrix (row-major, `order` × `order`) by
// Gauss-Jordan elimination with partial pivoting. Returns 0, or kSingular when
// a pivot column is zero.
int invertInPlace(std::vector<double>& a, int order) {
  std::vector<int> pivotRow(static_cast<std::size_t>(order));
  for (int k = 0; k < order; ++k) {
    int p = k;
    for (int i = k + 1; i < order; ++i) {
      if (std::abs(a[at(i, k, order)]) > std::abs(a[at(p, k, order)])) p = i;
    }
    if (a[at(p, k, order)] == 0.0 || !std::isfinite(a[at(p, k, order)])) return kSingular;
    pivotRow[static_cast<std::size_t>(k)] = p;
    if (p != k) std::swap_ranges(&a[at(p, 0, order)], &a[at(p, 0, order)] + order, &a[at(k, 0, order)]);

    double* rowK = &a[at(k, 0, order)];
    const double inverse = 1.0 / rowK[k];
    rowK[k] = 1.0;
    for (int j = 0; j < order; ++j) rowK[j] *= inverse;
    for (int i = 0; i < order; ++i) {
      double* rowI = &a[at(i, 0, order)];
      const double factor = rowI[k];
      if (i == k || factor == 0.0) continue;
      rowI[k] = 0.0;
      for (int j = 0; j < order; ++j) rowI[j] -= factor * rowK[j];
    }
  }
  // Undo the row interchanges on the columns of the inverse, last first.
  for (int k = order - 1; k >= 0; --k) {
    const int p = pivotRow[static_cast<std::size_t>(k)];
    if (p == k) continue;
    for (int i = 0; i < order; ++i) std::swap(a[at(i, k, order)], a[at(i, p, order)]);
  }
  return 0;
}

// The joint matrix of points and sources, order n + m.
std::vector<double> jointMatrix(const Block& block, const std::vector<float>& t) {
  const int n = block.points, m = block.sources, order = n + m;
  std::vector<double> a(static_cast<std::size_t>(order) * static_cast<std::size_t>(order), 0.0);
  for (int k = 0; k < m; ++k) a[at(n + k, n + k, order)] = 1.0;
  std::vector<double> gamma(static_cast<std::size_t>(m));
  for (int i = 0; i < n; ++i) {
    const auto p = static_cast<std::size_t>(i);
    const double sigma = uncorrelatedError(block, p);
    const double weight = 1.0 / (sigma * sigma);
    a[at(i, i, order)] = weight;
    for (int k = 0; k < m; ++k) {
      gamma[static_cast<std::size_t>(k)] = static_cast<double>(block.correlatedError(i, k)) * t[p];
      a[at(i, n + k, order)] = a[at(n + k, i, order)] = -gamma[static_cast<std::size_t>(k)] * weight;
    }
    for (int k = 0; k < m; ++k) {
      for (int l = 0; l < m; ++l) {
        a[at(n + k, n + l, order)] +=
            gamma[static_cast<std::size_t>(k)] * gamma[static_cast<std::size_t>(l)] * weight;
      }
    }
  }
  return a;
}

// Cholesky factorisation in place: the upper triangle of the row-major m × m
// matrix becomes U with A = UᵀU. Returns false at a pivot that is not positive.
bool choleskyInPlace(std::vector<double>& a, int m) {
  for (int k = 0; k < m; ++k) {
    double* rowK = &a[at(k, 0, m)];
    if (!(rowK[k] > 0.0) || !std::isfinite(rowK[k])) return false;
    const double root = std::sqrt(rowK[k]);
    for (int l = k; l < m; ++l) rowK[l] /= root;
    for (int j = k + 1; j < m; ++j) {
      double* rowJ = &a[at(j, 0, m)];
      const double ukj = rowK[j];
      for (int l = j; l < m; ++l) rowJ[l] -= ukj * rowK[l];
    }
  }
  return true;
}

// bᵀ A⁻¹ b = |z|² with Uᵀz = b, U from choleskyInPlace; b is overwritten.
double inverseQuadraticForm(const std::vector<double>& u, std::vector<double>& b, int m) {
  double sum = 0.0;
  for (int k = 0; k < m; ++k) {
    const double* rowK = &u[at(k, 0, m)];
    const double z = b[static_cast<std::size_t>(k)] / rowK[k];
    sum += z * z;
    for (int l = k + 1; l < m; ++l) b[static_cast<std::size_t>(l)] -= rowK[l] * z;
  }
  return sum;
}

// A += Σ_j g_j g_jᵀ (upper triangle of the row-major m × m matrix), b += Σ_j
// g_j pull_j, for the `count` rows g_j of m values. Built for AVX-512, AVX2
// and the baseline and picked at load time; each element receives the same
// products in the same order in every build (no fused multiply-adds: the file
// is compiled with -ffp-contract=off), so the χ² does not depend on the CPU.
__attribute__((target_clones("avx512f", "avx2", "default"))) void addGroup(
    double* __restrict a, double* __restrict b, const double* __restrict g,
    const double* __restrict pull, int m, int count) {
  for (int k = 0; k < m; ++k) {
    double* __restrict rowK = a + at(k, 0, m);
    for (int j = 0; j < count; ++j) {
      const double* gj = g + at(j, 0, m);
      const double gjk = gj[k];
      b[k] += gjk * pull[j];
      for (int l = k; l < m; ++l) rowK[l] += gjk * gj[l];
    }
  }
}

// The rows g_i = Γ_i/σ_i and pulls (t_i − d_i)/σ_i of up to kSize points,
// added to A and b together so that each row of A is updated while in cache.
struct PointGroup {
  static constexpr int kSize = 16;

  explicit PointGroup(int sources)
      : m(sources), g(static_cast<std::size_t>(kSize) * static_cast<std::size_t>(sources)),
        pull(kSize) {}

  double* row(int j) { return g.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(m); }

  // A += Σ_j g_j g_jᵀ (upper triangle), b += Σ_j g_j pull_j.
  void addTo(std::vector<double>& a, std::vector<double>& b) {
    addGroup(a.data(), b.data(), g.data(), pull.data(), m, count);
  }

  int m;
  int count = 0;
  std::vector<double> g;     // kSize rows of m
  std::vector<double> pull;  // kSize
};

}  // namespace

std::vector<double> recovar(const Block& block, std::span<const double> theory) {
  const std::vector<float> t = theoryAsFloats(block, theory);
  const int n = block.points, order = n + block.sources;
  std::vector<double> joint = jointMatrix(block, t);
  if (const int ifail = invertInPlace(joint, order); ifail != 0) failCovar(ifail);

  std::vector<double> w(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::copy_n(&joint[at(i, 0, order)], n, &w[at(i, 0, n)]);
  }
  if (const int ifail = invertInPlace(w, n); ifail != 0) failVar(ifail);
  return w;
}

double chi2Dense(const Block& block, std::span<const double> theory) {
  const std::vector<double> w = recovar(block, theory);
  const int n = block.points;
  std::vector<double> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto p = static_cast<std::size_t>(i);
    r[p] = static_cast<double>(static_cast<float>(theory[p])) - static_cast<double>(block.value[p]);
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += w[at(i, j, n)] * r[static_cast<std::size_t>(j)];
    sum += r[static_cast<std::size_t>(i)] * row;
  }
  return sum;
}

double chi2(const Block& block, std::span<const double> theory) {
  const std::vector<float> t = theoryAsFloats(block, theory);
  const int n = block.points, m = block.sources;
  const auto columns = static_cast<std::size_t>(m);
  std::vector<double> a(columns * columns, 0.0);
  std::vector<double> b(columns, 0.0);
  PointGroup group(m);
  double diagonal = 0.0;
  for (int first = 0; first < n; first += PointGroup::kSize) {
    group.count = std::min(PointGroup::kSize, n - first);
    for (int j = 0; j < group.count; ++j) {
      const auto p = static_cast<std::size_t>(first + j);
      const double sigma = uncorrelatedError(block, p);
      const double pull = (static_cast<double>(t[p]) - static_cast<double>(block.value[p])) / sigma;
      diagonal += pull * pull;
      group.pull[static_cast<std::size_t>(j)] = pull;
      const double scale = static_cast<double>(t[p]) / sigma;
      const float* s = block.correlated.data() + p * columns;
      double* g = group.row(j);
      for (int k = 0; k < m; ++k) g[k] = static_cast<double>(s[k]) * scale;
    }
    group.addTo(a, b);
  }
  for (int k = 0; k < m; ++k) a[at(k, k, m)] += 1.0;
  if (!choleskyInPlace(a, m)) failCovar(kSingular);
  return diagonal - inverseQuadraticForm(a, b, m);
}

}  // namespace corvane::client
