// Dense linear algebra on the leading n x n part of capacity-sized matrices
// (leading dimension = first extent), through LAPACK. Each routine returns
// the LAPACK status: 0 on success.
#pragma once

#include "engine/arrays.hpp"

namespace corvane {

// Lets the library compute on the calling thread only.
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
//   work [>= n], ipiv [>= n] scratch. Returns k > 0 when U(k,k) is exactly zero.
int invertGeneral(int n, Mat a, Vec work, View<int, 1> ipiv);

// Eigen-decomposition of a symmetric matrix (divide and conquer).
//   a      (in/out) [n x n] upper triangle read; on return eigenvectors as columns
//   w      (out)    [n]     eigenvalues in ascending order
//   work, iwork              scratch of kLapackWork elements each
// Returns the status of dsyevd (> 0: the algorithm failed to converge).
int symmetricEigen(int n, Mat a, Vec w, Vec work, View<int, 1> iwork);

}  // namespace corvane
