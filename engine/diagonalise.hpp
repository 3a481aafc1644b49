// Diagonalisation of the fitted systematic sources: the reduced source matrix
// M = V^-1 = P.Lambda.P^T and the couplings rotated into its eigenbasis.
#pragma once

#include "engine/arrays.hpp"
#include "engine/couplings.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Threshold below which elements of V are cleaned to 0 (and diagonal
// elements within it of 1 set to 1): single-precision 1e-10 as a double.
inline constexpr double kCleanThreshold = static_cast<double>(1.0e-10f);

// The conventions of the eigenbasis, so that it depends on the reduced source
// matrix alone and not on rounding in its last bits:
// - consecutive eigenvalues (ascending) that differ by at most
//   kClusterTolerance times the largest eigenvalue form one cluster; each
//   takes the cluster's mean, and the cluster's eigenvectors are replaced by
//   the orthonormal basis that the sources, in their order, span in its
//   eigenspace (a source whose remaining projection is shorter than
//   kPassOver is passed over);
// - the largest component of every eigenvector is positive (of components
//   within kSignTie of the largest, relatively, the first);
// - components below kComponentThreshold in magnitude are exactly 0.
inline constexpr double kClusterTolerance = 1e-9;
inline constexpr double kPassOver = 0.05;  // kPassOver^2 * 150 sources < 1
inline constexpr double kSignTie = 1e-6;
inline constexpr double kComponentThreshold = 1e-10;

// canonicaliseEigenbasis: applies the conventions above.
//   p       (in/out) [n x n] orthonormal eigenvectors as columns
//   lambda  (in/out) [n]     their eigenvalues, ascending; cluster members set to the cluster's mean
void canonicaliseEigenbasis(int n, Mat p, Vec lambda);

// diagonaliseSources: on the reporting pass, after the source solve.
//   box       (in/out) [NSYSTOT,NSYSTOT] V, the covariance of the shifts; cleaned in place
//   couplings (in)     the lists of the row-side couplings corrt [NSYSTOT,NPAR] (corr
//                      itself without FL or xF3 blocks)
//   work      (out)    box2 = P (eigenvectors as columns, in the conventions above),
//                      box3 = M, box5 = Lambda, www = eigenvalues ascending,
//                      corr2(k,p) = sum_j P(j,k)·corrt(j,p); when IDEBUG > 2 (they are
//                      printed) also box4 = P^-1, box6 = P.Lambda, box7 = P.Lambda.P^-1
// Writes output/eigvalues.dat and output/eigvectors.dat when the thousands
// digit of IOUT is 1. Ends the run when an inversion or the decomposition fails.
void diagonaliseSources(const Store& store, Printer& out, Mat box, SolutionArrays& work,
                        const CouplingLists& couplings);

}  // namespace corvane
