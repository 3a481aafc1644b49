// The assembly of the source block: dense data sets go through the blocked
// panel update of shifts scaled by 1/sigma, sparse ones through the pair loop.
// The dense sums are rounded differently from the pair loop (h_a * h_b in
// place of (g_a * g_b) * w) but must stay within a few units in the last
// place of it; every other array keeps the bits of the measurement-by-
// measurement sums; and no result depends on the thread count or the vector
// width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/source_block.hpp"
#include "problems.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Three data sets over 1300 grid points (more than one chunk of rows of the
// dense path), 60 sources. Data set 1 carries nearly all of them on every row
// (enough work for the dense path to share it out between threads), data set
// 3 its random share of them; data set 2 keeps at most two sources per row, so
// it takes the pair loop, unless `allSparse` thins the other two the same way.
// Rows skip single sources at random, so full rows and rows with gaps both
// occur; data set 3 carries one source with a zero value on every row.
std::unique_ptr<Store> mixedProblem(bool flBlock, bool allSparse) {
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, {"mixed", 7, 3, 1300, 60, 0.8, flBlock, false});
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 0.03f);
  for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
    if (store->cf2.F2EXP(pt, 1) == 0) continue;
    std::vector<int> sources;
    std::vector<float> values;
    for (int j = 1; j < store->cf2i.NSYSTOT; ++j) {
      if (rng() % 20 == 0) continue;
      sources.push_back(j);
      values.push_back(normal(rng) * store->cf2.F2EXP(pt, 1));
    }
    store->cf2.SYSEXP.assign(pt, 1, sources, values);
  }
  for (int ds = 1; ds <= 3; ++ds) {
    if (ds != 2 && !allSparse) continue;
    for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
      int kept = 0;
      for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
        auto g = store->cf2.SYSEXP(j, pt, ds);
        if (g != 0 && (kept == 2 || rng() % 8 != 0)) g = 0.0f;
        kept += g != 0;
      }
    }
  }
  if (!allSparse) {
    const int j0 = store->cf2.SYSEXP.sources(1, 3).empty() ? 1 : store->cf2.SYSEXP.sources(1, 3)[0];
    for (int pt = 1; pt <= store->cf2i.NF2; ++pt) {
      std::span<float> values = store->cf2.SYSEXP.values(pt, 3);
      const std::span<const int> sources = std::as_const(store->cf2.SYSEXP).sources(pt, 3);
      for (std::size_t a = 0; a < sources.size(); ++a) {
        if (sources[a] == j0) values[a] = 0.0f;
      }
    }
  }
  return store;
}

std::unique_ptr<NormalEquations> assemble(Store& store) {
  auto eq = std::make_unique<NormalEquations>();
  std::ostringstream text;
  Printer out(text);
  fillarrays(store, out, eq->diag, eq->last, eq->corr, eq->box, eq->dfl, eq->dxf3, eq->diagst, eq->dflst);
  return eq;
}

// The sums as the definitions read them, measurement by measurement: box
// pair by pair (with the sum of |terms| of each element, the scale of its
// rounding), the source couplings and the sources' right-hand side.
struct Reference {
  std::vector<double> box, boxScale, corr, lastSources;
};

Reference measurementByMeasurement(const Store& store) {
  const int ns = store.cf2i.NSYSTOT, nf2 = store.cf2i.NF2;
  const bool fl = store.cf2i.IAVMETH % 10 == 1;
  const auto n = static_cast<std::size_t>(ns);
  Reference r{std::vector<double>(n * n), std::vector<double>(n * n),
              std::vector<double>(n * static_cast<std::size_t>(fl ? 2 * nf2 : nf2)), std::vector<double>(n)};
  const auto at = [ns](int j, int k) { return static_cast<std::size_t>((j - 1) + ns * (k - 1)); };
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (store.cf2.F2EXP(pt, ds) == 0) continue;
      const double m = store.cf2.F2EXP(pt, ds);
      const double sigma = store.cf2.TOTUCEXP(pt, ds);
      const double flco = store.cf2.FLCOEXP(pt, ds);
      const double w = 1.0 / (sigma * sigma);
      for (int j = 1; j <= ns; ++j) {
        const double gj = store.cf2.SYSEXP(j, pt, ds);
        if (gj == 0) continue;
        r.corr[at(j, pt)] -= gj * w;
        if (fl) r.corr[at(j, nf2 + pt)] += gj * flco * w;
        r.lastSources[static_cast<std::size_t>(j - 1)] -= gj * m * w;
        for (int k = 1; k <= ns; ++k) {
          const double gk = store.cf2.SYSEXP(k, pt, ds);
          if (gk == 0) continue;
          r.box[at(j, k)] += gj * gk * w;
          r.boxScale[at(j, k)] += std::fabs(gj * gk * w);
        }
      }
    }
  }
  for (int j = 1; j <= ns; ++j) {
    r.box[at(j, j)] += 1;
    r.boxScale[at(j, j)] += 1;
  }
  return r;
}

struct AssemblyCase {
  const char* name;
  bool flBlock;
  bool allSparse;
  double boxTolerance;  // relative to the sum of |terms| of each element
};

std::ostream& operator<<(std::ostream& os, const AssemblyCase& c) { return os << c.name; }

class Assembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, MatchesTheMeasurementByMeasurementSums) {
  const AssemblyCase& c = GetParam();
  auto store = mixedProblem(c.flBlock, c.allSparse);
  const auto eq = assemble(*store);
  const Reference want = measurementByMeasurement(*store);
  const int ns = store->cf2i.NSYSTOT, nf2 = store->cf2i.NF2, npar = store->cf2i.NPAR;
  const int couplings = c.flBlock ? 2 * nf2 : nf2;
  double worst = 0;
  for (int k = 1; k <= ns; ++k) {
    ASSERT_EQ(eq->last(npar + k), want.lastSources[static_cast<std::size_t>(k - 1)]) << "source " << k;
    for (int p = 1; p <= couplings; ++p) {
      ASSERT_EQ(eq->corr(k, p), want.corr[static_cast<std::size_t>((k - 1) + ns * (p - 1))]) << k << "," << p;
    }
    for (int j = 1; j <= ns; ++j) {
      const auto e = static_cast<std::size_t>((j - 1) + ns * (k - 1));
      ASSERT_EQ(eq->box(j, k), eq->box(k, j)) << "symmetric at " << j << "," << k;
      worst = std::max(worst, std::fabs(eq->box(j, k) - want.box[e]) / want.boxScale[e]);
      ASSERT_LE(std::fabs(eq->box(j, k) - want.box[e]), c.boxTolerance * want.boxScale[e]) << j << "," << k;
    }
  }
  if (!c.allSparse) {
    EXPECT_GT(worst, 0.0) << "the dense path was not taken";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Assembly,
                         ::testing::Values(AssemblyCase{"DenseAndSparse", false, false, 1e-13},
                                           AssemblyCase{"DenseAndSparseWithFl", true, false, 1e-13},
                                           AssemblyCase{"AllSparseToTheBit", true, true, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceBlock, ThreadCountAndVectorWidthLeaveTheBits) {
  auto store = mixedProblem(true, false);
  const int ns = store->cf2i.NSYSTOT, npar = parameterCount(*store);
  const auto arrays = [&](const NormalEquations& eq) {
    std::vector<double> all;
    for (int k = 1; k <= ns; ++k) {
      for (int j = 1; j <= ns; ++j) all.push_back(eq.box(j, k));
    }
    for (int p = 1; p <= npar; ++p) {
      all.push_back(eq.diag(p));
      for (int j = 1; j <= ns; ++j) all.push_back(eq.corr(j, p));
    }
    for (int p = 1; p <= npar + ns; ++p) all.push_back(eq.last(p));
    return all;
  };
  std::vector<double> first;
  struct Setting {
    const char* threads;
    const char* simd;
  };
  for (const Setting s : {Setting{"1", nullptr}, Setting{"3", nullptr}, Setting{"1", "sse2"},
                          Setting{"3", "sse2"}, Setting{"2", "avx2"}, Setting{"12", nullptr}}) {
    ScopedEnv threads("CORVANE_THREADS", s.threads);
    ScopedEnv simd("CORVANE_SIMD", s.simd);
    const std::vector<double> got = arrays(*assemble(*store));
    if (first.empty()) {
      first = got;
      continue;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], first[i]) << "threads " << s.threads << " simd " << (s.simd ? s.simd : "native")
                                  << " value " << i;
    }
  }
}

// The first shift that is not finite ends the run, also in a dense data set
// and with several threads: the scan meets them in the order of the rows.
TEST(SourceBlock, FirstShiftThatIsNotFiniteEndsTheRun) {
  auto store = mixedProblem(false, false);
  ScopedEnv threads("CORVANE_THREADS", "3");
  for (int pt = 1100, hits = 0; pt <= store->cf2i.NF2 && hits < 2; ++pt) {
    std::span<float> values = store->cf2.SYSEXP.values(pt, 3);
    if (values.size() < 3 || store->cf2.F2EXP(pt, 3) == 0) continue;
    values[2] = hits == 0 ? INFINITY : std::nanf("");
    ++hits;
  }
  try {
    assemble(*store);
    FAIL() << "the run went on";
  } catch (const RunFailure& failure) {
    EXPECT_NE(failure.output().find("Data set 3"), std::string::npos) << failure.output();
    EXPECT_NE(failure.output().find("SYSEXP = inf is not finite"), std::string::npos) << failure.output();
  }
}

// With many shifts the checks and scans run on several threads by data sets;
// the failure raised is still that of the checks and scans in turn: a
// measurement check of any data set before a shift of an earlier one, else
// the first data set whose shifts are not finite.
TEST(SourceBlock, FailuresOfManyDataSetsAreRaisedInTheirOrder) {
  struct Case {
    const char* name;
    int infiniteShiftIn, secondInfiniteShiftIn, zeroErrorIn;  // data sets, 0 for none
    const char* expected;
  };
  const Case cases[] = {
      {"check before an earlier shift", 2, 0, 7, "Data set 7"},
      {"first of two shifts", 6, 3, 0, "Data set 3"},
      {"check of the first data set", 5, 0, 1, "Data set 1"},
  };
  auto store = std::make_unique<Store>();
  testing::fillRandomProblem(*store, {"wide", 5, 8, 5000, 60, 1.0, false, false});
  std::vector<int> sources(60);
  for (int j = 1; j <= 60; ++j) sources[std::size_t(j - 1)] = j;
  std::vector<float> values(sources.size());
  for (int ds = 1; ds <= 8; ++ds) {
    for (int pt = 1; pt <= 5000; ++pt) {
      for (std::size_t a = 0; a < values.size(); ++a) values[a] = 0.01f * float((pt + ds + int(a)) % 7 + 1);
      if (store->cf2.F2EXP(pt, ds) != 0) store->cf2.SYSEXP.assign(pt, ds, sources, values);
    }
  }
  ASSERT_GE(store->cf2.SYSEXP.entryCount(), 2000000u) << "the data sets are not scanned on threads";
  const auto firstMeasured = [&](int ds) {
    int pt = 1;
    while (store->cf2.F2EXP(pt, ds) == 0 || store->cf2.SYSEXP.values(pt, ds).empty()) ++pt;
    return pt;
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
      ScopedEnv env("CORVANE_THREADS", threads);
      std::vector<std::pair<float*, float>> changed;
      const auto change = [&](float& value, float to) {
        changed.emplace_back(&value, value);
        value = to;
      };
      for (const int ds : {c.infiniteShiftIn, c.secondInfiniteShiftIn}) {
        if (ds > 0) change(store->cf2.SYSEXP.values(firstMeasured(ds) + 40, ds)[0], INFINITY);
      }
      if (c.zeroErrorIn > 0) change(store->cf2.TOTUCEXP(firstMeasured(c.zeroErrorIn) + 90, c.zeroErrorIn), 0.0f);
      try {
        assemble(*store);
        ADD_FAILURE() << "the run went on";
      } catch (const RunFailure& failure) {
        EXPECT_NE(failure.output().find(std::string(c.expected) + ","), std::string::npos) << failure.output();
        EXPECT_NE(failure.output().find(c.zeroErrorIn > 0 ? "TOTUCEXP = 0" : "SYSEXP = inf"), std::string::npos)
            << failure.output();
      }
      for (auto it = changed.rbegin(); it != changed.rend(); ++it) *it->first = it->second;
    }
  }
}

// The kernel itself: each element of the upper triangle is the start value
// plus the products h(i,a) * h(i,b) added one row after the other, to the
// bit, at every vector width and however the bands are shared out.
TEST(SourceBlock, KernelAddsTheProductsInRowOrder) {
  constexpr int kRows = 450, kColumns = 37;
  const int stride = panelStride(kColumns);
  std::mt19937 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> h(static_cast<std::size_t>(kRows * stride), 0.0);
  for (int i = 0; i < kRows; ++i) {
    for (int a = 0; a < kColumns; ++a) {
      if (rng() % 5 != 0) h[static_cast<std::size_t>(i * stride + a)] = normal(rng) / (0.01 + std::fabs(normal(rng)));
    }
  }
  std::vector<double> start(static_cast<std::size_t>(stride * stride));
  for (double& c : start) c = normal(rng);

  std::vector<double> want = start;
  for (int i = 0; i < kRows; ++i) {
    for (int a = 0; a < kColumns; ++a) {
      for (int b = a; b < kColumns; ++b) {
        const double term = h[static_cast<std::size_t>(i * stride + a)] * h[static_cast<std::size_t>(i * stride + b)];
        want[static_cast<std::size_t>(a * stride + b)] += term;
      }
    }
  }
  const int end = (kColumns + kProductBand - 1) / kProductBand * kProductBand;
  const std::vector<std::vector<int>> splits = {{0, end}, {0, 2 * kProductBand, end},
                                                {0, kProductBand, 4 * kProductBand, end}};
  for (simd::Level level : {simd::Level::kSse2, simd::Level::kAvx2, simd::Level::kAvx512}) {
    if (level > simd::cpuLevel()) continue;
    for (const std::vector<int>& bounds : splits) {
      std::vector<double> c = start;
      for (std::size_t p = 0; p + 1 < bounds.size(); ++p) {
        addProducts(h.data(), kRows, kColumns, stride, c.data(), bounds[p], bounds[p + 1], level);
      }
      for (int a = 0; a < kColumns; ++a) {
        for (int b = a; b < kColumns; ++b) {
          const auto k = static_cast<std::size_t>(a * stride + b);
          ASSERT_EQ(c[k], want[k]) << "level " << static_cast<int>(level) << ", " << bounds.size() - 1
                                   << " pieces, element " << a << "," << b;
        }
      }
    }
  }
}

// The row work of the dense path against the scalar operations, to the bit,
// at every vector width: lengths and offsets that leave partial vectors, runs
// of one entry, and right-hand-side columns that start inside a vector.
TEST(SourceBlock, RowWorkGivesTheScalarBitsAtEveryWidth) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> g(64);
  for (float& v : g) v = normal(rng);
  const double sigma = 0.0123456789, w = 1 / (sigma * sigma);
  std::vector<double> column(80);
  for (double& c : column) c = normal(rng);
  const std::vector<SourceRun> runs = {{0, 3, 1}, {1, 5, 9}, {10, 15, 4}, {14, 40, 17}, {31, 60, 2}};
  constexpr int kRows = 7;
  std::vector<const float*> rows;
  std::vector<double> m, weights;
  for (int k = 0; k < kRows; ++k) {
    rows.push_back(g.data() + 3 * k);
    m.push_back(1 + normal(rng));
    weights.push_back(w * (1 + k));
  }
  std::vector<double> rhs(40);
  for (double& r : rhs) r = normal(rng);
  struct Columns {
    int first, end;
  };
  const std::vector<Columns> ranges = {{0, 0}, {0, 1}, {0, 17}, {6, 23}, {5, 40}, {12, 29}};

  for (simd::Level level : {simd::Level::kSse2, simd::Level::kAvx2, simd::Level::kAvx512}) {
    if (level > simd::cpuLevel()) continue;
    SCOPED_TRACE(static_cast<int>(level));
    for (int n : {0, 1, 3, 4, 7, 8, 15, 17, 64}) {
      std::vector<double> h(64, -1.0);
      scaleShifts(g.data(), n, sigma, h.data(), level);
      for (int a = 0; a < 64; ++a) ASSERT_EQ(h[std::size_t(a)], a < n ? g[std::size_t(a)] / sigma : -1.0) << n;
    }
    std::vector<double> want = column, got = column;
    for (const SourceRun& r : runs) {
      for (int i = 0; i < r.length; ++i) want[std::size_t(r.offset + i)] -= g[std::size_t(r.entry + i)] * w;
    }
    subtractScaledRuns(g.data(), runs.data(), static_cast<int>(runs.size()), w, got.data(), level);
    ASSERT_EQ(got, want);
    for (const Columns c : ranges) {
      std::vector<double> sum = rhs, expect = rhs;
      for (int k = 0; k < kRows; ++k) {
        for (int a = c.first; a < c.end; ++a) {
          expect[std::size_t(a)] -= (rows[std::size_t(k)][a] * m[std::size_t(k)]) * weights[std::size_t(k)];
        }
      }
      subtractWeightedRows(rows.data(), m.data(), weights.data(), kRows, sum.data(), c.first, c.end, level);
      ASSERT_EQ(sum, expect) << c.first << ".." << c.end;
    }
  }
}

}  // namespace
}  // namespace corvane
