// The eigen-decomposition of the reduced source matrix and the conventions
// that make its eigenbasis a function of the matrix alone: clusters of
// (near-)equal eigenvalues, the basis the sources span in them, signs, zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/diagonalise.hpp"
#include "engine/linear_algebra.hpp"

namespace corvane {
namespace {

using Matrix = Table<double, 2>;

// Orthogonal n x n matrix from Gram-Schmidt on random columns.
void randomOrthogonal(int n, Matrix& q, std::mt19937& rng) {
  std::normal_distribution<double> normal;
  for (int c = 1; c <= n; ++c) {
    for (int i = 1; i <= n; ++i) q(i, c) = normal(rng);
    for (int pass = 0; pass < 2; ++pass) {
      for (int b = 1; b < c; ++b) {
        double along = 0;
        for (int i = 1; i <= n; ++i) along += q(i, b) * q(i, c);
        for (int i = 1; i <= n; ++i) q(i, c) -= along * q(i, b);
      }
    }
    double norm = 0;
    for (int i = 1; i <= n; ++i) norm += q(i, c) * q(i, c);
    for (int i = 1; i <= n; ++i) q(i, c) /= std::sqrt(norm);
  }
}

// m = q.diag(lambda).q^T
void compose(int n, Matrix& q, const std::vector<double>& lambda, Matrix& m) {
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      double sum = 0;
      for (int k = 1; k <= n; ++k) sum += q(i, k) * lambda[static_cast<std::size_t>(k - 1)] * q(j, k);
      m(i, j) = sum;
    }
  }
}

struct Decomposition {
  Matrix p{{kMaxSources, kMaxSources}};
  Table<double, 1> lambda{{kMaxSources}};
  Table<double, 1> work{{kMaxSources}};
  int status = 0;
};

// The decomposition of m (leading n x n part), optionally canonicalised.
Decomposition decompose(int n, Matrix& m, bool canonical) {
  Decomposition d;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) d.p(i, j) = m(i, j);
  }
  d.status = symmetricEigen(n, d.p, d.lambda, d.work);
  if (canonical) canonicaliseEigenbasis(n, d.p, d.lambda);
  return d;
}

double maxAbs(int n, Matrix& m) {
  double largest = 0;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(m(i, j)));
  }
  return largest;
}

struct EigenCase {
  std::string name;
  int n;
  std::vector<double> lambda;  // empty: a random symmetric positive definite matrix
};

class SymmetricEigen : public ::testing::TestWithParam<EigenCase> {};

TEST_P(SymmetricEigen, GivesAscendingEigenvaluesAndOrthonormalEigenvectors) {
  const EigenCase& c = GetParam();
  const int n = c.n;
  std::mt19937 rng(7);
  Matrix q{{kMaxSources, kMaxSources}}, m{{kMaxSources, kMaxSources}};
  randomOrthogonal(n, q, rng);
  std::vector<double> lambda = c.lambda;
  if (lambda.empty()) {
    std::uniform_real_distribution<double> uniform(1.0, 1e4);
    for (int k = 0; k < n; ++k) lambda.push_back(uniform(rng));
  }
  compose(n, q, lambda, m);
  Decomposition d = decompose(n, m, false);
  ASSERT_EQ(d.status, 0);
  const double scale = maxAbs(n, m);
  double residual = 0, orthogonality = 0;
  for (int k = 1; k <= n; ++k) {
    if (k > 1) {
      EXPECT_LE(d.lambda(k - 1), d.lambda(k)) << k;
    }
    for (int i = 1; i <= n; ++i) {
      double mp = 0, ptp = 0;
      for (int j = 1; j <= n; ++j) {
        mp += m(i, j) * d.p(j, k);
        ptp += d.p(j, i) * d.p(j, k);
      }
      residual = std::max(residual, std::fabs(mp - d.lambda(k) * d.p(i, k)));
      orthogonality = std::max(orthogonality, std::fabs(ptp - (i == k ? 1.0 : 0.0)));
    }
  }
  EXPECT_LE(residual, 1e-13 * n * scale);
  EXPECT_LE(orthogonality, 1e-14 * n);
  std::sort(lambda.begin(), lambda.end());
  for (int k = 1; k <= n; ++k) EXPECT_NEAR(d.lambda(k), lambda[static_cast<std::size_t>(k - 1)], 1e-12 * scale);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, SymmetricEigen,
    ::testing::Values(EigenCase{"Capacity", kMaxSources, {}}, EigenCase{"One", 1, {2.5}},
                      EigenCase{"TripleEigenvalue", 7, {1, 1, 1, 2, 3, 40, 1e5}},
                      EigenCase{"Diagonal", 4, {1, 1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

// Eigenvalues with a triple cluster (one member 1e-12 away), a double one and
// single ones; the canonical basis of the decomposition is compared with
// that of other bases of the same eigenspaces and of a perturbed matrix.
class CanonicalBasis : public ::testing::Test {
 protected:
  static constexpr int n = 8;
  const std::vector<double> lambda{1.0, 1.0, 1.0 + 1e-12, 2.0, 3.5, 3.5, 20.0, 400.0};
  std::mt19937 rng{11};
  Matrix q{{kMaxSources, kMaxSources}}, m{{kMaxSources, kMaxSources}};

  void SetUp() override {
    randomOrthogonal(n, q, rng);
    compose(n, q, lambda, m);
  }

  static void expectSameBasis(Decomposition& a, Decomposition& b, double tolerance) {
    for (int k = 1; k <= n; ++k) {
      EXPECT_NEAR(a.lambda(k), b.lambda(k), tolerance * 400) << "eigenvalue " << k;
      for (int i = 1; i <= n; ++i) EXPECT_NEAR(a.p(i, k), b.p(i, k), tolerance) << "P(" << i << "," << k << ")";
    }
  }
};

TEST_F(CanonicalBasis, DependsOnlyOnTheEigenspaces) {
  Decomposition reference = decompose(n, m, true);
  ASSERT_EQ(reference.status, 0);
  EXPECT_EQ(reference.lambda(1), reference.lambda(3)) << "one cluster, one value";
  EXPECT_EQ(reference.lambda(5), reference.lambda(6));

  // The exact eigenvectors, mixed inside each cluster and with signs flipped.
  Decomposition other;
  for (int k = 1; k <= n; ++k) other.lambda(k) = lambda[static_cast<std::size_t>(k - 1)];
  const double c = std::cos(0.7), s = std::sin(0.7);
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k <= n; ++k) other.p(i, k) = (k % 2 == 0 ? -1 : 1) * q(i, k);
    const double a = other.p(i, 1), b = other.p(i, 3);
    other.p(i, 1) = c * a + s * b;
    other.p(i, 3) = -s * a + c * b;
    const double e = other.p(i, 5), f = other.p(i, 6);
    other.p(i, 5) = s * e - c * f;
    other.p(i, 6) = c * e + s * f;
  }
  canonicaliseEigenbasis(n, other.p, other.lambda);
  expectSameBasis(reference, other, 1e-12);

  // The matrix perturbed in its last bits.
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= j; ++i) m(i, j) = m(j, i) = m(i, j) * (1 + 1e-14 * noise(rng));
  }
  Decomposition perturbed = decompose(n, m, true);
  expectSameBasis(reference, perturbed, 1e-10);
}

// Sources 1 and 2 with identical couplings, source 3 acting on nothing: the
// eigenvalue 1 is double; its basis is the difference of sources 1 and 2
// (first component positive of the two equal ones) and the unit vector of
// source 3, with exact zeros.
TEST(CanonicalBasisOfDegenerateSources, IsTheDifferenceAndTheUnusedSource) {
  const int n = 3;
  Matrix m{{kMaxSources, kMaxSources}};
  const double c = 0.37;
  m(1, 1) = m(2, 2) = 1 + c;
  m(1, 2) = m(2, 1) = c;
  m(3, 3) = 1;
  Decomposition d = decompose(n, m, true);
  ASSERT_EQ(d.status, 0);
  const double half = std::sqrt(0.5);
  const double want[3][3] = {{half, -half, 0}, {0, 0, 1}, {half, half, 0}};
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      EXPECT_NEAR(d.p(i, k), want[k - 1][i - 1], 1e-15) << "P(" << i << "," << k << ")";
      if (want[k - 1][i - 1] == 0) {
        EXPECT_FALSE(std::signbit(d.p(i, k))) << "P(" << i << "," << k << ") is +0";
      }
    }
  }
  EXPECT_EQ(d.lambda(1), d.lambda(2));
  EXPECT_NEAR(d.lambda(1), 1.0, 1e-15);
  EXPECT_NEAR(d.lambda(3), 1 + 2 * c, 1e-15);
}

}  // namespace
}  // namespace corvane
