#include "engine/linear_algebra.hpp"

#include "engine/lapack.hpp"

namespace corvane {
namespace {

int leadingDimension(const Mat& a) { return a.extent(0); }

// Copies the upper triangle into the lower one.
void mirrorUpper(int n, Mat a) {
  for (int j = 1; j <= n; ++j) {
    for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
  }
}

}  // namespace

void useOneLibraryThread() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

int solveAndInvertSpd(int n, Mat a, double* rhs) {
  if (n == 0) return 0;
  const int lda = leadingDimension(a);
  const int one = 1;
  int info = 0;
  dpotrf_("U", &n, a.data(), &lda, &info, 1);
  if (info != 0) return info;
  dpotrs_("U", &n, &one, a.data(), &lda, rhs, &n, &info, 1);
  if (info != 0) return info;
  dpotri_("U", &n, a.data(), &lda, &info, 1);
  if (info != 0) return info;
  mirrorUpper(n, a);
  return 0;
}

int invertSpd(int n, Mat a) {
  if (n == 0) return 0;
  const int lda = leadingDimension(a);
  int info = 0;
  dpotrf_("U", &n, a.data(), &lda, &info, 1);
  if (info != 0) return info;
  dpotri_("U", &n, a.data(), &lda, &info, 1);
  if (info != 0) return info;
  mirrorUpper(n, a);
  return 0;
}

int invertGeneral(int n, Mat a, Vec work, View<int, 1> ipiv) {
  if (n == 0) return 0;
  const int lda = leadingDimension(a);
  const int lwork = work.extent(0);
  int info = 0;
  dgetrf_(&n, &n, a.data(), &lda, ipiv.data(), &info);
  if (info != 0) return info;
  dgetri_(&n, a.data(), &lda, ipiv.data(), work.data(), &lwork, &info);
  return info;
}

int symmetricEigen(int n, Mat a, Vec w, Vec work, View<int, 1> iwork) {
  if (n == 0) return 0;
  const int lda = leadingDimension(a);
  const int lwork = work.extent(0);
  const int liwork = iwork.extent(0);
  int info = 0;
  dsyevd_("V", "U", &n, a.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork,
          &info, 1, 1);
  return info;
}

}  // namespace corvane
