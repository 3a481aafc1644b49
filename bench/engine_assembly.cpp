// The assembly at capacity when every row carries every source: 50 data sets
// of 5000 rows with 135 sources each (the capacity case of bench/end_to_end.sh),
// fillarrays against one BLAS dsyrk of the same 250 000 x 135 panel of
// weighted shifts, in the same run.
//
//   bench_engine_assembly [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

// Times fillarrays on a store of random data, then copies the same shifts, each divided by its
// row's total uncertainty, into a dense panel and times dsyrk on that. Both timings are minima
// over the repetitions, and the last line printed is assembly time over dsyrk time. The store has
// to be filled first because both halves read it; building the panel is not timed.
extern "C" void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* beta,
                       double* c, const int* ldc, std::size_t, std::size_t);
// Weak, so the program still links with a BLAS that lacks this function; its address is then null,
// which main tests before calling.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

using namespace corvane;
constexpr int kPoints = 5000, kDataSets = 50, kSources = 150;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  // Reporting all n characters as written keeps the stream from entering a failed state.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void fillStore(Store& store) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-0.02f, 0.02f);
  store.cf2i.NF2 = kPoints;
  store.cf2i.NDATASET = kDataSets;
  store.cf2i.NSYSTOT = kSources;
  std::vector<int> sources;
  std::vector<float> values;
  for (int ds = 1; ds <= kDataSets; ++ds) {
    for (int pt = 1; pt <= kPoints; ++pt) {
      store.cf2.F2EXP(pt, ds) = 1.0f + 10 * u(rng);
      // Lies between 0.02 and about 0.04, so the later division by TOTUCEXP never meets zero.
      store.cf2.TOTUCEXP(pt, ds) = store.cf2.STAEXP(pt, ds) = 0.02f + std::abs(u(rng));
      // A measurement's shifts in one go, as the reader places them.
      sources.clear();
      values.clear();
      for (int j = 1; j <= kSources; ++j) {
        // Skipping every tenth source leaves 150 - 15 = 135; the panel loop must skip the same
        // ones.
        if (j % 10 == 0) continue;
        sources.push_back(j);
        values.push_back(u(rng));
      }
      store.cf2.SYSEXP.assign(pt, ds, sources, values);
    }
  }
}

template <class F>
double fastest(int repetitions, F f) {
  double best = 1e30;
  for (int r = 0; r < repetitions; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 3;
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
  auto store = std::make_unique<Store>();
  fillStore(*store);
  auto eq = std::make_unique<NormalEquations>();
  NullBuffer null;
  std::ostream sink(&null);
  Printer out(sink);
  const double assembly = fastest(repetitions, [&] {
    fillarrays(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  });

  // The same sums as a rank-k update: rows of g/sigma, the used sources only.
  const int n = 135, k = kPoints * kDataSets;
  // 33 750 000 doubles, 270 MB.
  std::vector<double> panel(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  // row runs on across data sets: point 1 of data set 2 is row 5000.
  for (int ds = 1, row = 0; ds <= kDataSets; ++ds) {
    for (int pt = 1; pt <= kPoints; ++pt, ++row) {
      const double s = store->cf2.TOTUCEXP(pt, ds);
      for (int j = 1, c = 0; j <= kSources; ++j) {
        if (j % 10 == 0) continue;
        // Column-major with one measurement per column; c counts used sources only, so source 11
        // lands at index 9.
        panel[static_cast<std::size_t>(c++) + static_cast<std::size_t>(n) * static_cast<std::size_t>(row)] =
            store->cf2.SYSEXP(j, pt, ds) / s;
      }
    }
  }
  std::vector<double> c(static_cast<std::size_t>(n * n));
  // A zero beta makes dsyrk overwrite c, so repetitions don't accumulate.
  const double one = 1.0, zero = 0.0;
  const double syrk = fastest(repetitions, [&] {
    // "N" forms panel times its transpose, 135 x 135, upper triangle only; the trailing ones are
    // the Fortran lengths of the two strings.
    dsyrk_("U", "N", &n, &k, &one, panel.data(), &n, &zero, c.data(), &n, 1, 1);
  });
  std::printf("fillarrays, 250 000 rows x 135 sources: %.3f s\n", assembly);
  std::printf("dsyrk of the same panel (one thread):   %.3f s\n", syrk);
  std::printf("ratio:                                   %.2f\n", assembly / syrk);
  return 0;
}
