#include "client/covariance.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "client/error.hpp"
#include "client/gram.hpp"

namespace corvane::client {
namespace {

// Failure code of a singular matrix, as the library inversion reports it.
constexpr int kSingular = -1;

// The dense procedure's memory limit when the address space is not limited.
constexpr std::uint64_t kDenseFixedLimit = std::uint64_t{8} << 30;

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

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  return text;
}

[[noreturn]] void failDenseSize(const Block& block, const std::string& why) {
  throw ClientError({"The dense chi2 procedure needs " + gigabytes(denseProcedureBytes(block.points, block.sources)) +
                         " for a table of " + std::to_string(block.points) + " points and " +
                         std::to_string(block.sources) + " sources, which " + why + ";",
                     "the chi2 through the m x m system (the mode-2 call) gives the same value without them."});
}

// The dense procedure's matrices must stay within denseProcedureLimit().
void checkDenseSize(const Block& block) {
  const std::uint64_t limit = denseProcedureLimit();
  if (denseProcedureBytes(block.points, block.sources) > static_cast<double>(limit)) {
    failDenseSize(block, "is more than its limit of " + gigabytes(static_cast<double>(limit)) +
                             " (8 GiB, or half the address-space limit when that is lower)");
  }
}

// Cholesky factorisation in place: the upper triangle of the row-major m × m
// matrix (rows `stride` apart) becomes U with A = UᵀU. Returns false at a
// pivot that is not positive.
bool choleskyInPlace(double* a, int m, int stride) {
  for (int k = 0; k < m; ++k) {
    double* rowK = a + at(k, 0, stride);
    if (!(rowK[k] > 0.0) || !std::isfinite(rowK[k])) return false;
    const double root = std::sqrt(rowK[k]);
    for (int l = k; l < m; ++l) rowK[l] /= root;
    for (int j = k + 1; j < m; ++j) {
      double* rowJ = a + at(j, 0, stride);
      const double ukj = rowK[j];
      for (int l = j; l < m; ++l) rowJ[l] -= ukj * rowK[l];
    }
  }
  return true;
}

// bᵀ A⁻¹ b = |z|² with Uᵀz = b, U from choleskyInPlace; b is overwritten.
double inverseQuadraticForm(const double* u, std::vector<double>& b, int m, int stride) {
  double sum = 0.0;
  for (int k = 0; k < m; ++k) {
    const double* rowK = u + at(k, 0, stride);
    const double z = b[static_cast<std::size_t>(k)] / rowK[k];
    sum += z * z;
    for (int l = k + 1; l < m; ++l) b[static_cast<std::size_t>(l)] -= rowK[l] * z;
  }
  return sum;
}

// Points whose rows are formed and added to the Gram matrix together.
constexpr int kPanelRows = 64;

}  // namespace

std::uint64_t denseProcedureLimit() {
  std::uint64_t limit = kDenseFixedLimit;
  rlimit addressSpace{};
  if (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    limit = std::min<std::uint64_t>(limit, addressSpace.rlim_cur / 2);
  }
  return limit;
}

double denseProcedureBytes(int points, int sources) {
  const double n = points, order = n + sources;
  return static_cast<double>(sizeof(double)) * (order * order + n * n);
}

std::vector<double> recovar(const Block& block, std::span<const double> theory) {
  const std::vector<float> t = theoryAsFloats(block, theory);
  const int n = block.points, order = n + block.sources;
  checkDenseSize(block);
  std::vector<double> joint;
  try {
    joint = jointMatrix(block, t);
  } catch (const std::bad_alloc&) {
    failDenseSize(block, "could not be allocated");
  }
  if (const int ifail = invertInPlace(joint, order); ifail != 0) failCovar(ifail);

  std::vector<double> w;
  try {
    w.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    failDenseSize(block, "could not be allocated");
  }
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

// The rows (g_1..g_m, pull) of the points, g_k = Γ_k/σ and pull = (t − d)/σ,
// padded with zeros to `width`: their Gram matrix holds A − I in its first m
// rows and columns, b in column m and Σ pull² at (m, m), each element summed
// over the points in table order.
double chi2(const Block& block, std::span<const double> theory) {
  const std::vector<float> t = theoryAsFloats(block, theory);
  const int n = block.points, m = block.sources;
  const int width = (m + 1 + kGramTile - 1) / kGramTile * kGramTile;
  const auto columns = static_cast<std::size_t>(m);
  std::vector<double> gram(static_cast<std::size_t>(width) * static_cast<std::size_t>(width), 0.0);
  std::vector<double> panel(static_cast<std::size_t>(kPanelRows) * static_cast<std::size_t>(width), 0.0);
  const VectorWidth level = cpuVectorWidth();
  for (int first = 0; first < n; first += kPanelRows) {
    const int count = std::min(kPanelRows, n - first);
    for (int j = 0; j < count; ++j) {
      const auto p = static_cast<std::size_t>(first + j);
      const double sigma = uncorrelatedError(block, p);
      const double scale = static_cast<double>(t[p]) / sigma;
      const float* s = block.correlated.data() + p * columns;
      double* row = panel.data() + at(j, 0, width);
      for (int k = 0; k < m; ++k) row[k] = static_cast<double>(s[k]) * scale;
      row[m] = (static_cast<double>(t[p]) - static_cast<double>(block.value[p])) / sigma;
    }
    addGram(gram.data(), panel.data(), count, width, level);
  }
  const double diagonal = gram[at(m, m, width)];
  std::vector<double> b(columns);
  for (int k = 0; k < m; ++k) {
    b[static_cast<std::size_t>(k)] = gram[at(k, m, width)];
    gram[at(k, k, width)] += 1.0;
  }
  if (!choleskyInPlace(gram.data(), m, width)) failCovar(kSingular);
  return diagonal - inverseQuadraticForm(gram.data(), b, m, width);
}

}  // namespace corvane::client
