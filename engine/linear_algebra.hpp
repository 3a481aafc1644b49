// Dense linear algebra on the leading n x n part of capacity-sized matrices
// (leading dimension = first extent). Plain loops in a fixed order of
// operations, no BLAS: the results are the same bits on every machine,
// whichever kernels a BLAS library would pick for the CPU. Each routine
// returns 0 on success.
#pragma once

#include "engine/arrays.hpp"

namespace corvane {

// Lets an OpenBLAS loaded into the process compute on the calling thread only.
void useOneLibraryThread();

// Solve-and-invert of a symmetric positive definite system (Cholesky).
//   a    (in/out) [n x n] upper triangle read; on return the inverse, both triangles
//   rhs  (in/out) [n]     right-hand side; on return the solution
// Returns k > 0 when the leading minor of order k is not positive definite
// (then a and rhs are overwritten with partial results).
int solveAndInvertSpd(int n, Mat a, double* rhs);

// In-place inverse of a symmetric positive definite matrix (Cholesky);
// upper triangle read, both triangles written. Status as above.
int invertSpd(int n, Mat a);

// In-place inverse of a general matrix (LU with partial pivoting).
//   work [>= n], ipiv [>= n] scratch. Returns k > 0 when the pivot of column k is exactly zero.
int invertGeneral(int n, Mat a, Vec work, View<int, 1> ipiv);

// Eigen-decomposition of a symmetric matrix: Householder reduction to
// tridiagonal form, then the QL algorithm with implicit shifts.
//   a      (in/out) [n x n] upper triangle read; on return orthonormal eigenvectors as columns
//   w      (out)    [n]     eigenvalues in ascending order
//   work             scratch of at least n elements
// Returns l > 0 when eigenvalue l failed to converge.
int symmetricEigen(int n, Mat a, Vec w, Vec work);

}  // namespace corvane
