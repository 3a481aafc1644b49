// The source block of the assembly: the blocked panel update gives exactly the
// sums of the pair-by-pair loop over the measurements, at every vector width.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/source_block.hpp"
#include "problems.hpp"

namespace corvane {
namespace {

// box(j,k) summed measurement by measurement, pair by pair, as the definition reads.
std::vector<double> pairByPairBox(const Store& store) {
  const int ns = store.cf2i.NSYSTOT;
  std::vector<double> box(static_cast<std::size_t>(ns * ns), 0.0);
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      // A zero F2EXP marks a pair with no measurement. Leaving it out here also keeps its TOTUCEXP
      // out of the division below.
      if (store.cf2.F2EXP(pt, ds) == 0) continue;
      const double sigma = store.cf2.TOTUCEXP(pt, ds);
      const double w = 1.0 / (sigma * sigma);
      for (int j = 1; j <= ns; ++j) {
        const double gj = store.cf2.SYSEXP(j, pt, ds);
        if (gj == 0) continue;
        for (int k = 1; k <= ns; ++k) {
          const double gk = store.cf2.SYSEXP(k, pt, ds);
          // Elements lie column by column: with ns = 3, box(2,3) sits at 1 + 3 * 2 = 7. The
          // product is rounded as (gj * gk) * w and added in measurement order; another grouping
          // or order could change the last bit, and the test compares exactly.
          if (gk != 0) box[static_cast<std::size_t>((j - 1) + ns * (k - 1))] += gj * gk * w;
        }
      }
    }
  }
  // The unit term that each source's shift contributes goes on the diagonal after the sums, since
  // adding it first would round differently. With ns = 3 and j = 2 the index is 1 * 4 = 4, the
  // middle element.
  for (int j = 1; j <= ns; ++j) box[static_cast<std::size_t>((j - 1) * (ns + 1))] += 1;
  return box;
}

// Data sets 1 and 3 carry most of their sources on every row (the blocked
// path, 400 rows: more than one sweep of rows), data set 2 one or two per row
// (the pair loop).
TEST(SourceBlock, BlockedAndSparseDataSetsGiveThePairByPairSums) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, {"mixed", 7, 3, 400, 45, 0.8, false, false});
  std::mt19937 rng(3);
  for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
    int kept = 0;
    for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
      auto g = store->cf2.SYSEXP(j, pt, 2);
      if (g != 0 && (kept == 2 || rng() % 8 != 0)) g = 0.0f;
      kept += g != 0;
    }
  }
  auto eq = std::make_unique<NormalEquations>();
  std::ostringstream text;
  Printer out(text);
  fillarrays(*store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);

  const std::vector<double> want = pairByPairBox(*store);
  const int ns = store->cf2i.NSYSTOT;
  for (int k = 1; k <= ns; ++k) {
    for (int j = 1; j <= ns; ++j) {
      // Both triangles are compared, and without a tolerance, so a change to the assembly that
      // reorders additions or fuses a multiply with an add can fail here.
      ASSERT_EQ(eq->box(j, k), want[static_cast<std::size_t>((j - 1) + ns * (k - 1))]) << j << "," << k;
    }
  }
}

TEST(SourceBlock, EveryVectorWidthGivesTheSameBits) {
  // 37 columns leave a remainder at each width: 5 after blocks of eight doubles, 1 after blocks of
  // four or two. The stride of 48 leaves padding between rows, so stride and column count cannot
  // be mixed up unnoticed.
  constexpr int kRows = 450, kColumns = 37, kStride = 48;
  std::mt19937 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> g(static_cast<std::size_t>(kRows * kStride), 0.0), w(kRows);
  for (int i = 0; i < kRows; ++i) {
    w[static_cast<std::size_t>(i)] = 1.0 / (0.01 + normal(rng) * normal(rng));
    for (int a = 0; a < kColumns; ++a) {
      if (rng() % 5 != 0) g[static_cast<std::size_t>(i * kStride + a)] = normal(rng);
    }
  }
  std::vector<double> start(static_cast<std::size_t>(kStride * kStride));
  // A start that is not zero shows that the products are added to what c holds rather than
  // replacing it.
  for (double& c : start) c = normal(rng);

  std::vector<double> want = start;
  for (int i = 0; i < kRows; ++i) {
    for (int a = 0; a < kColumns; ++a) {
      for (int b = a; b < kColumns; ++b) {
        want[static_cast<std::size_t>(a * kStride + b)] +=
            g[static_cast<std::size_t>(i * kStride + a)] * g[static_cast<std::size_t>(i * kStride + b)] *
            w[static_cast<std::size_t>(i)];
      }
    }
  }
  for (simd::Level level : {simd::Level::kSse2, simd::Level::kAvx2, simd::Level::kAvx512}) {
    // Running instructions the processor lacks would end the process. The comparison relies on the
    // levels being declared from narrowest to widest.
    if (level > simd::cpuLevel()) continue;
    std::vector<double> c = start;
    addWeightedProducts(g.data(), w.data(), kRows, kColumns, kStride, c.data(), level);
    // Just the elements with b >= a are checked, as the reference builds no others.
    for (int a = 0; a < kColumns; ++a) {
      for (int b = a; b < kColumns; ++b) {
        const std::size_t k = static_cast<std::size_t>(a * kStride + b);
        ASSERT_EQ(c[k], want[k]) << "level " << static_cast<int>(level) << " element " << a << "," << b;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
