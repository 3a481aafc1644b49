#include "engine/diagonalise.hpp"

#include <cmath>
#include <fstream>
#include <span>
#include <vector>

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

// Eigenvectors are fixed only up to sign; make each one's largest component
// (the first of equal magnitude) positive so that outputs do not depend on
// the library build.
void fixSigns(int n, Mat p) {
  for (int k = 1; k <= n; ++k) {
    int largest = 1;
    for (int j = 2; j <= n; ++j) {
      if (std::fabs(p(j, k)) > std::fabs(p(largest, k))) largest = j;
    }
    if (p(largest, k) < 0) {
      for (int j = 1; j <= n; ++j) p(j, k) = -p(j, k);
    }
  }
}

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

void rotateCouplings(const Store& store, SolutionArrays& work) {
  const int n = store.cf2i.NSYSTOT;
  Mat corrt = work.corrt;
  Mat p = work.box2;
  Mat corr2 = work.corr2;
  std::vector<int> touched;
  touched.reserve(kMaxSources);
  for (int par = 1; par <= store.cf2i.NPAR; ++par) {
    touched.clear();
    for (int j = 1; j <= n; ++j) {
      if (corrt(j, par) != 0) touched.push_back(j);
    }
    for (int k = 1; k <= n; ++k) {
      double sum = 0;
      for (int j : touched) sum += corrt(j, par) * p(j, k);
      corr2(k, par) = sum;
    }
  }
}

}  // namespace

void diagonaliseSources(const Store& store, Printer& out, Mat box, SolutionArrays& work) {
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

  const int status = symmetricEigen(n, p, work.www, work.work, work.iwork);
  if (status == 0) fixSigns(n, p);
  if (decimalDigit(store.cdebug.IOUT, 3) == 1) writeEigenFiles(n, p, work.www);
  if (status != 0) failEigen(status);

  copyMatrix(n, p, pinv);
  if (const int inv = invertGeneral(n, pinv, work.work, work.iwork); inv != 0) {
    failInversion("eigenvector matrix of the sources", inv);
  }
  if (idebug > 2) {
    printMatrix(out, "P:", n, p);
    printMatrix(out, "P-1:", n, pinv);
  }

  zeroMatrix(work.box5);
  zeroMatrix(work.box6);
  zeroMatrix(work.box7);
  for (int k = 1; k <= n; ++k) work.box5(k, k) = work.www(k);
  multiply(n, p, work.box5, work.box6);
  multiply(n, work.box6, pinv, work.box7);

  if (idebug > 0) {
    out.free("Systematics correlation matrix:");
    printRows(out, n, [box](int i, int j) { return box(i, j) / std::sqrt(box(i, i) * box(j, j)); });
    printMatrix(out, "(Reduced) systematics variance matrix:", n, m);
  }
  if (idebug > 2) printMatrix(out, "Check:", n, work.box7);

  rotateCouplings(store, work);
}

}  // namespace corvane
