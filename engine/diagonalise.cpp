#include "engine/diagonalise.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <span>
#include <vector>

#include "engine/couplings.hpp"
#include "engine/failures.hpp"
#include "engine/linear_algebra.hpp"
#include "results/output_file.hpp"

namespace corvane {
namespace {

void cleanCovariance(int n, Mat v) {
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      if (std::fabs(v(i, j)) < kCleanThreshold) v(i, j) = 0;
    }
    if (std::fabs(v(i, i) - 1) < kCleanThreshold) v(i, i) = 1;
  }
}

void copyMatrix(int n, Mat from, Mat to) {
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) to(j, k) = from(j, k);
  }
}

void zeroMatrix(Mat a) {
  for (double& x : a) x = 0;
}

// Makes the largest component of each column positive; of components within
// kSignTie of the largest, the first one decides.
void fixSigns(int n, Mat p) {
  for (int k = 1; k <= n; ++k) {
    double largest = 0;
    for (int j = 1; j <= n; ++j) largest = std::max(largest, std::fabs(p(j, k)));
    int decisive = 1;
    while (std::fabs(p(decisive, k)) < (1 - kSignTie) * largest) ++decisive;
    if (p(decisive, k) < 0) {
      for (int j = 1; j <= n; ++j) p(j, k) = -p(j, k);
    }
  }
}

// Sets the components below kComponentThreshold in magnitude to +0.
void cleanComponents(int n, Mat p) {
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j) {
      if (std::fabs(p(j, k)) < kComponentThreshold) p(j, k) = 0;
    }
  }
}

double dot(int n, const double* a, const double* b) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Replaces columns first..last of p, an orthonormal basis of one cluster's
// eigenspace, by the basis that the sources in their order span in it: the
// projection of source j onto the eigenspace, less its parts along the vectors
// already chosen (Gram-Schmidt, done twice), is the next vector unless its
// norm is below kPassOver. The result depends only on the eigenspace, not on
// the basis the eigen-decomposition happened to return.
void alignClusterWithSources(int n, Mat p, int first, int last) {
  const int size = last - first + 1;
  const auto length = static_cast<std::size_t>(n);
  std::vector<double> basis;  // chosen vectors, n values each
  basis.reserve(length * static_cast<std::size_t>(size));
  std::vector<double> r(length);
  for (int j = 1; j <= n && static_cast<int>(basis.size() / length) < size; ++j) {
    for (int i = 1; i <= n; ++i) {
      double sum = 0;
      for (int c = first; c <= last; ++c) sum += p(j, c) * p(i, c);
      r[static_cast<std::size_t>(i - 1)] = sum;
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t b = 0; b < basis.size(); b += length) {
        const double along = dot(n, &basis[b], r.data());
        for (std::size_t i = 0; i < length; ++i) r[i] -= along * basis[b + i];
      }
    }
    const double norm = std::sqrt(dot(n, r.data(), r.data()));
    if (norm < kPassOver) continue;
    for (double x : r) basis.push_back(x / norm);
  }
  // With kPassOver^2 * n < 1 every cluster finds its full basis; the guard keeps
  // the returned basis should rounding ever leave it short.
  if (static_cast<int>(basis.size() / length) < size) return;
  for (int c = 0; c < size; ++c) {
    for (int i = 1; i <= n; ++i) {
      p(i, first + c) = basis[static_cast<std::size_t>(c) * length + static_cast<std::size_t>(i - 1)];
    }
  }
}

}  // namespace

void canonicaliseEigenbasis(int n, Mat p, Vec lambda) {
  if (n == 0) return;
  const double gap = kClusterTolerance * std::fabs(lambda(n));
  for (int first = 1; first <= n;) {
    int last = first;
    while (last < n && lambda(last + 1) - lambda(last) <= gap) ++last;
    if (last > first) {
      double sum = 0;
      for (int k = first; k <= last; ++k) sum += lambda(k);
      const double mean = sum / (last - first + 1);
      for (int k = first; k <= last; ++k) lambda(k) = mean;
      alignClusterWithSources(n, p, first, last);
    }
    first = last + 1;
  }
  fixSigns(n, p);
  cleanComponents(n, p);
}

namespace {

void multiply(int n, Mat a, Mat b, Mat c) {
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      double sum = 0;
      for (int j = 1; j <= n; ++j) sum += a(i, j) * b(j, k);
      c(i, k) = sum;
    }
  }
}

void writeEigenFiles(int n, Mat p, Vec lambda) {
  static const Format kValue("(E16.8)");
  static const Format kVector("(100E16.8)");
  OutputFile values("output/eigvalues.dat");
  for (int k = 1; k <= n; ++k) values.printer().write(kValue, lambda(k));
  values.close();
  OutputFile vectors("output/eigvectors.dat");
  for (int k = 1; k <= n; ++k) vectors.printer().write(kVector, std::span<const double>(p.at(1, k), n));
  vectors.close();
}

// Each row of `a` (or of its elements transformed by `element`) with "(100F6.2)".
template <class Element>
void printRows(Printer& out, int n, Element element) {
  static const Format kRow("(100F6.2)");
  std::vector<double> row(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = element(i, j);
    out.write(kRow, row);
  }
}

void printMatrix(Printer& out, std::string_view label, int n, Mat a) {
  out.free(label);
  printRows(out, n, [a](int i, int j) { return a(i, j); });
}

}  // namespace

void diagonaliseSources(const Store& store, Printer& out, Mat box, SolutionArrays& work,
                        const CouplingLists& couplings) {
  const int n = store.cf2i.NSYSTOT;
  const int idebug = store.cdebug.IDEBUG;
  Mat p = work.box2;
  Mat m = work.box3;
  Mat pinv = work.box4;

  cleanCovariance(n, box);
  copyMatrix(n, box, p);
  if (const int status = invertSpd(n, p); status != 0) {
    failInversion("covariance matrix of the fitted sources", status);
  }
  copyMatrix(n, p, m);

  const int status = symmetricEigen(n, p, work.www, work.work);
  if (status == 0) canonicaliseEigenbasis(n, p, work.www);
  if (decimalDigit(store.cdebug.IOUT, 3) == 1) writeEigenFiles(n, p, work.www);
  if (status != 0) failEigen(status);

  zeroMatrix(work.box5);
  for (int k = 1; k <= n; ++k) work.box5(k, k) = work.www(k);
  // P^-1 and the reconstruction P.Lambda.P^-1 of M are checks for the
  // printout; at n sources they cost n^3 each.
  if (idebug > 2) {
    copyMatrix(n, p, pinv);
    if (const int inv = invertGeneral(n, pinv, work.work, work.iwork); inv != 0) {
      failInversion("eigenvector matrix of the sources", inv);
    }
    printMatrix(out, "P:", n, p);
    printMatrix(out, "P-1:", n, pinv);
    zeroMatrix(work.box6);
    zeroMatrix(work.box7);
    multiply(n, p, work.box5, work.box6);
    multiply(n, work.box6, pinv, work.box7);
  }


  if (idebug > 0) {
    out.free("Systematics correlation matrix:");
    printRows(out, n, [box](int i, int j) { return box(i, j) / std::sqrt(box(i, i) * box(j, j)); });
    printMatrix(out, "(Reduced) systematics variance matrix:", n, m);
  }
  if (idebug > 2) printMatrix(out, "Check:", n, work.box7);

  rotateCouplings(couplings, p, n, store.cf2i.NPAR, work.corr2);
}

}  // namespace corvane
