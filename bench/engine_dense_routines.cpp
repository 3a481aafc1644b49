// The engine's dense routines on a capacity-size source system (order 150)
// against the LAPACK routines that did the same work before, side by side in
// one run: Cholesky solve and inverse, general inverse, symmetric
// eigen-decomposition.
//
//   bench_engine_dense_routines [repetitions]
//
// Prints, per routine, the fastest and the median wall time of both (default
// 21 repetitions); LAPACK runs on one thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/lapack.hpp"
#include "engine/linear_algebra.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int n = kMaxSources;

struct Timing {
  double fastest, median;
};

// Times `run` on a fresh copy of the matrix each repetition.
Timing measure(int repetitions, const std::function<void()>& prepare, const std::function<void()>& run) {
  std::vector<double> ms;
  for (int r = 0; r < repetitions; ++r) {
    prepare();
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  useOneLibraryThread();
  Table<double, 2> m{{n, n}}, a{{n, n}};
  Table<double, 1> w{{n}}, rhs{{n}}, work{{kLapackWork}};
  Table<int, 1> iwork{{kLapackWork}};
  // A reduced source matrix: the unit penalty plus a random positive semidefinite part.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uniform(-1, 1);
  Table<double, 2> g{{n, n}};
  for (double& x : g) x = uniform(rng);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      double sum = i == j ? 1.0 : 0.0;
      for (int k = 1; k <= n; ++k) sum += g(i, k) * g(j, k);
      m(i, j) = sum;
    }
  }
  auto prepare = [&] {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) a(i, j) = m(i, j);
    }
    for (int i = 1; i <= n; ++i) rhs(i) = 1;
  };
  int lda = n, info = 0, one = 1, lwork = kLapackWork, liwork = kLapackWork;
  const int order = n;
  struct Row {
    const char* name;
    std::function<void()> own, lapack;
  };
  const Row rows[] = {
      {"Cholesky solve and inverse", [&] { solveAndInvertSpd(n, a, rhs.data()); },
       [&] {
         dpotrf_("U", &order, a.data(), &lda, &info, 1);
         dpotrs_("U", &order, &one, a.data(), &lda, rhs.data(), &lda, &info, 1);
         dpotri_("U", &order, a.data(), &lda, &info, 1);
       }},
      {"Cholesky inverse", [&] { invertSpd(n, a); },
       [&] {
         dpotrf_("U", &order, a.data(), &lda, &info, 1);
         dpotri_("U", &order, a.data(), &lda, &info, 1);
       }},
      {"general inverse (LU)", [&] { invertGeneral(n, a, work, iwork); },
       [&] {
         dgetrf_(&order, &order, a.data(), &lda, iwork.data(), &info);
         dgetri_(&order, a.data(), &lda, iwork.data(), work.data(), &lwork, &info);
       }},
      {"symmetric eigen-decomposition", [&] { symmetricEigen(n, a, w, work); },
       [&] {
         dsyevd_("V", "U", &order, a.data(), &lda, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info,
                 1, 1);
       }},
  };
  std::printf("order %d, %d repetitions; milliseconds: fastest / median\n", n, repetitions);
  std::printf("%-32s %20s %20s\n", "routine", "engine", "LAPACK");
  for (const Row& row : rows) {
    const Timing own = measure(repetitions, prepare, row.own);
    const Timing lapack = measure(repetitions, prepare, row.lapack);
    std::printf("%-32s %9.2f / %8.2f %9.2f / %8.2f\n", row.name, own.fastest, own.median, lapack.fastest,
                lapack.median);
  }
}
