// The χ² of a theory against a loaded block with the covariance of the average:
// V_ij = δ_ij σ_i² + Σ_k Γ_ki Γ_kj, σ_i = e_i d_i (uncorrelated errors scale with
// the data), Γ_ki = s_ki t_i (correlated errors scale with the theory). The
// theory values are taken as 4-byte floats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/table_file.hpp"

namespace corvane::client {

// Bytes the dense procedure's matrices take for n points and m sources:
// 8·((n + m)² + n²).
double denseProcedureBytes(int points, int sources);

// The most the dense procedure may take: 8 GiB, or half the process's
// address-space limit (RLIMIT_AS, `ulimit -v`) when that is lower.
std::uint64_t denseProcedureLimit();

// Inverse covariance W (n × n, row-major) by the dense procedure: builds the
// joint matrix of points and sources (order n + m), inverts it, inverts the
// point block of its inverse. O((n + m)³). Throws ClientError "Failed with
// covar ifail=" or "Failed with var ifail=" when an inversion fails, when
// the theory does not have n finite values, or "The dense chi2 procedure
// needs ..." when its matrices would exceed denseProcedureLimit() or cannot
// be allocated.
std::vector<double> recovar(const Block& block, std::span<const double> theory);

// χ² = rᵀ W r with r = t − d and W from recovar.
double chi2Dense(const Block& block, std::span<const double> theory);

// The same χ² through the m × m system (Woodbury identity):
// χ² = Σ r_i²/σ_i² − bᵀ A⁻¹ b, A = 1 + Σ_i Γ_i Γ_iᵀ/σ_i², b = Σ_i Γ_i r_i/σ_i².
// O(n m² + m³); A is factorised by Cholesky. Throws as recovar.
double chi2(const Block& block, std::span<const double> theory);

}  // namespace corvane::client
