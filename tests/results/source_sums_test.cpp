// Sums over the sources of measurements, rows sharing a source list summed
// side by side: bit for bit the sums of one row at a time, at every vector
// width.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "results/source_sums.hpp"

// The terms below are called with AVX2 vectors inside the AVX2 kernel, into
// which they are inlined: GCC's note on the ABI of such calls does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace corvane {
namespace {

// The widths the sums are compared at: SSE2 and the widest the CPU has.
const std::vector<const char*> kWidths{"sse2", nullptr};

// Sets CORVANE_SIMD for its lifetime (nullptr: unset, the widest level).
class SimdCap {
 public:
  explicit SimdCap(const char* level) {
    if (level != nullptr) setenv("CORVANE_SIMD", level, 1);
  }
  SimdCap(const SimdCap&) = delete;
  SimdCap& operator=(const SimdCap&) = delete;
  ~SimdCap() { unsetenv("CORVANE_SIMD"); }
};

constexpr int kSources = 5;  // NSYSTOT; source 7 of a list is outside the run

// Shifts whose sum depends on the order of its terms (a large term, a small
// one and the large one cancelled where the shifts of sources 1 and 4 are
// opposite), in lists shared by
// runs of rows of different lengths (1, 4, 5, 3, 13 and 13 rows), a row
// without sources, a list of every source of the run (read four sources at
// a time at the AVX2 level, and one more), and carried entries set to zero
// after the rows were placed (as a rescaling does) where the shift of the
// source is infinite.
std::unique_ptr<Store> storeWithRows() {
  auto store = std::make_unique<Store>();
  store->cf2i.NSYSTOT = kSources;
  store->cf2i.NF2 = 41;
  store->cf2i.NDATASET = 1;
  const std::vector<int> first{1, 2, 4, 7}, second{2, 3, 5}, third{1, 5}, every{1, 2, 3, 4, 5, 7};
  const auto place = [&](int pt, const std::vector<int>& list) {
    std::vector<float> values;
    for (std::size_t a = 0; a < list.size(); ++a) {
      values.push_back(a == 1 ? 1.25f * static_cast<float>(pt) : 1e15f * static_cast<float>(1 + pt % 3));
    }
    store->cf2.SYSEXP.assign(pt, 1, list, values);
    store->cf2.F2EXP(pt, 1) = 0.5f + 0.1f * static_cast<float>(pt);
  };
  place(1, third);
  for (int pt = 2; pt <= 5; ++pt) place(pt, first);
  for (int pt = 6; pt <= 10; ++pt) place(pt, second);
  store->cf2.F2EXP(11, 1) = 2.0f;  // no sources
  for (int pt = 12; pt <= 14; ++pt) place(pt, first);
  place(15, second);
  for (int pt = 16; pt <= 28; ++pt) place(pt, first);
  for (int pt = 29; pt <= 41; ++pt) place(pt, every);
  for (const auto& [pt, entry] : {std::pair{3, 2}, std::pair{7, 0}, std::pair{8, 0}, std::pair{21, 2},
                                  std::pair{30, 2}, std::pair{35, 3}, std::pair{38, 4}, std::pair{40, 0}}) {
    store->cf2.SYSEXP.values(pt, 1)[static_cast<std::size_t>(entry)] = 0;
  }
  return store;
}

double reference(const Store& store, int pt, const std::vector<double>& shift) {
  const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, 1);
  const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, 1);
  double value = store.cf2.F2EXP(pt, 1);
  for (std::size_t a = 0; a < sources.size() && sources[a] <= kSources; ++a) {
    if (gamma[a] != 0) value += gamma[a] * shift[static_cast<std::size_t>(sources[a])];
  }
  return value;
}

// The same with the squared terms of the second sum below.
double squareReference(const Store& store, int pt, const std::vector<double>& shift) {
  const std::span<const int> sources = store.cf2.SYSEXP.sources(pt, 1);
  const std::span<const float> gamma = store.cf2.SYSEXP.values(pt, 1);
  double value = 0.25 * pt;
  for (std::size_t a = 0; a < sources.size() && sources[a] <= kSources; ++a) {
    const double e = shift[static_cast<std::size_t>(sources[a])];
    if (gamma[a] != 0) value += double{gamma[a]} * gamma[a] * e * e;
  }
  return value;
}

const std::vector<std::vector<int>> kPointLists{
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 4, 5, 12, 13, 6, 7, 8, 15, 11},  // runs that mix the lists
    {3, 4, 5, 12},                        // one list, rows not consecutive
    {9},
    {},
    {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 1, 2},  // eight, four and one at a time
    {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41},
    {33, 34, 35, 36, 37, 38, 39, 40, 2, 3, 4, 5, 41},
};

// With source 4 infinite every row that carries it sums to infinity but
// row 3, whose entry is zero: a zero entry adds nothing, not 0 times infinity.
const double kInf = std::numeric_limits<double>::infinity();
const std::vector<double> kShift{0, 1, 1e-3, -2.5, -1, 1.0 / 3};
const std::vector<double> kInfinite{0, 1, 1e-3, -2.5, kInf, 1.0 / 3};

TEST(SourceSums, SideBySideRowsGiveTheSumsOfOneRowAtATime) {
  const auto store = storeWithRows();
  for (const char* width : kWidths) {
    const SimdCap cap(width);
    for (const std::vector<double>* s : {&kShift, &kInfinite}) {
      for (const std::vector<int>& points : kPointLists) {
        std::vector<double> got(points.size(), -1.0);
        sumOverSources(*store, 1, points, got.data(), [&](int pt) { return double{store->cf2.F2EXP(pt, 1)}; },
                       [s](const auto& g, int j) { return g * (*s)[static_cast<std::size_t>(j)]; });
        for (std::size_t k = 0; k < points.size(); ++k) {
          const double want = reference(*store, points[k], *s);
          EXPECT_EQ(std::memcmp(&got[k], &want, sizeof want), 0)
              << "point " << points[k] << ": " << got[k] << " against " << want << " at " << (width ? width : "widest");
        }
      }
    }
  }
}

// Two sums of the same rows formed in one pass, the second with other
// operations (squares of the shifts, another start): each gives the bits it
// gives alone.
TEST(SourceSums, SumsFormedTogetherKeepTheirBits) {
  const auto store = storeWithRows();
  const auto start = [&](int pt) { return double{store->cf2.F2EXP(pt, 1)}; };
  const auto squareStart = [&](int pt) { return 0.25 * pt; };
  for (const char* width : kWidths) {
    const SimdCap cap(width);
    for (const std::vector<double>* s : {&kShift, &kInfinite}) {
      const auto term = [s](const auto& g, int j) { return g * (*s)[static_cast<std::size_t>(j)]; };
      const auto squareTerm = [s](const auto& g, int j) {
        const auto g2 = g * g;
        const double e = (*s)[static_cast<std::size_t>(j)];
        return g2 * e * e;
      };
      for (const std::vector<int>& points : kPointLists) {
        std::vector<double> first(points.size(), -1.0), second(points.size(), -1.0);
        sumOverSourcesTogether(*store, 1, points, SourceSum{first.data(), start, term},
                               SourceSum{second.data(), squareStart, squareTerm});
        std::vector<double> firstAlone(points.size(), -2.0), secondAlone(points.size(), -2.0);
        sumOverSources(*store, 1, points, firstAlone.data(), start, term);
        sumOverSources(*store, 1, points, secondAlone.data(), squareStart, squareTerm);
        for (std::size_t k = 0; k < points.size(); ++k) {
          const double want = reference(*store, points[k], *s);
          const double squareWant = squareReference(*store, points[k], *s);
          EXPECT_EQ(std::memcmp(&first[k], &firstAlone[k], sizeof(double)), 0) << "point " << points[k];
          EXPECT_EQ(std::memcmp(&second[k], &secondAlone[k], sizeof(double)), 0) << "point " << points[k];
          EXPECT_EQ(std::memcmp(&first[k], &want, sizeof want), 0) << "point " << points[k];
          EXPECT_EQ(std::memcmp(&second[k], &squareWant, sizeof squareWant), 0) << "point " << points[k];
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane
