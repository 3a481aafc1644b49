// The Fortran LAPACK routines the engine calls (column-major, 1-based in
// Fortran terms, every argument by address). The trailing size_t arguments
// are the hidden lengths of the character arguments.
#pragma once

#include <cstddef>

extern "C" {

// Cholesky factorisation A = Uᵀ·U (uplo "U") of a symmetric positive definite matrix.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uploLength);

// Solves A·X = B with the factor from dpotrf_.
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info, std::size_t uploLength);

// Inverse of A from the factor of dpotrf_; only the `uplo` triangle is written.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uploLength);

// LU factorisation with partial pivoting of a general matrix.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);

// Inverse of a general matrix from the factor of dgetrf_.
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);

// Eigenvalues (ascending) and orthonormal eigenvectors of a symmetric matrix,
// divide and conquer; jobz "V" overwrites A with the eigenvectors as columns.
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
             double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobzLength, std::size_t uploLength);

// OpenBLAS only: the number of threads its kernels use. Declared weak so that
// any other LAPACK build links too.
void openblas_set_num_threads(int threads) __attribute__((weak));
}
