// Diagonalisation of the fitted systematic sources: the reduced source matrix
// M = V^-1 = P.Lambda.P^T and the couplings rotated into its eigenbasis.
#pragma once

#include "engine/arrays.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Threshold below which elements of V are cleaned to 0 (and diagonal
// elements within it of 1 set to 1): single-precision 1e-10 as a double.
inline constexpr double kCleanThreshold = static_cast<double>(1.0e-10f);

// diagonaliseSources: on the reporting pass, after the source solve.
//   box   (in/out) [NSYSTOT,NSYSTOT] V, the covariance of the shifts; cleaned in place
//   work  (in/out) corrt [NSYSTOT,NPAR] read; written: box2 = P (eigenvectors as columns,
//                  each with its largest component positive), box3 = M, box4 = P^-1,
//                  box5 = Lambda, box6 = P.Lambda, box7 = P.Lambda.P^-1,
//                  www = eigenvalues ascending, corr2(k,p) = sum_j P(j,k)·corrt(j,p)
// Writes output/eigvalues.dat and output/eigvectors.dat when the thousands
// digit of IOUT is 1. Ends the run when an inversion or the decomposition fails.
void diagonaliseSources(const Store& store, Printer& out, Mat box, SolutionArrays& work);

}  // namespace corvane
