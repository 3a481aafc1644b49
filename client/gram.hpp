// The Gram matrix update of the χ² call, a += gᵀg over a panel of rows g,
// built once per vector width and picked at run time by what the CPU offers.
// Every element receives the same products in the same order in every width
// (each lane does the scalar operations in the scalar order; no contraction
// into fused multiply-adds: the file is compiled with -ffp-contract=off), so
// the χ² does not depend on the CPU.
#pragma once

namespace corvane::client {

enum class VectorWidth { kBaseline, kAvx2, kAvx512 };

// The widest the CPU supports.
VectorWidth cpuVectorWidth();

// Rows and columns of a are padded to a multiple of this.
inline constexpr int kGramTile = 16;

// a(k, l) += Σ_j g(j, k)·g(j, l), for j = 0..count-1 in that order, added one
// term at a time to the element as it stands (the sum continues across calls
// in the same order).
//   a      (in/out) width × width, row-major; every element with k ≤ l (the
//                   upper triangle) is updated, some below it too
//   g      (in)     count × width, row-major
//   width  a positive multiple of kGramTile
void addGram(double* a, const double* g, int count, int width, VectorWidth level = cpuVectorWidth());

}  // namespace corvane::client
