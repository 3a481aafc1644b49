// The sparse per-measurement source table against a dense model of the same
// writes, and the memory it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "run/source_table.hpp"

namespace corvane {
namespace {

// Dense model: what a sources x points x data sets array would hold.
class DenseModel {
 public:
  DenseModel(int sources, int points, int sets) : s_(sources), p_(points), v_(std::size_t(sources * points * sets)) {}
  float& operator()(int j, int pt, int ds) { return v_[std::size_t((j - 1) + s_ * ((pt - 1) + p_ * (ds - 1)))]; }

 private:
  int s_, p_;
  std::vector<float> v_;
};

void expectSame(SourceTable& table, DenseModel& model, int sources, int points, int sets) {
  for (int ds = 1; ds <= sets; ++ds) {
    for (int pt = 1; pt <= points; ++pt) {
      const auto s = table.sources(pt, ds);
      const auto v = table.values(pt, ds);
      ASSERT_EQ(s.size(), v.size());
      ASSERT_TRUE(std::is_sorted(s.begin(), s.end()));
      ASSERT_TRUE(std::adjacent_find(s.begin(), s.end()) == s.end()) << "a source listed twice";
      for (int j = 1; j <= sources; ++j) {
        ASSERT_EQ(std::as_const(table)(j, pt, ds), model(j, pt, ds)) << j << " " << pt << " " << ds;
      }
      // The listed entries are every non-zero entry of the model.
      std::size_t a = 0;
      for (int j = 1; j <= sources; ++j) {
        if (model(j, pt, ds) == 0) continue;
        while (a < s.size() && s[a] < j) ++a;
        ASSERT_TRUE(a < s.size() && s[a] == j) << "source " << j << " not listed at " << pt << " " << ds;
      }
    }
  }
}

// Random single writes (zeros among them), whole-row replacements with
// unordered and repeated sources, and changes through the value spans, as the
// reading, the correlations, the rescaling and the toy simulation make them.
TEST(SourceTable, HoldsWhatADenseTableWouldHold) {
  constexpr int kSources = 12, kPoints = 9, kSets = 4;
  SourceTable table;
  DenseModel model(kSources, kPoints, kSets);
  std::mt19937 rng(5);
  const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(1, n)(rng); };
  const auto value = [&rng, &pick]() { return pick(4) == 1 ? 0.0f : static_cast<float>(pick(1000)) / 100.0f; };
  for (int step = 0; step < 3000; ++step) {
    const int pt = pick(kPoints), ds = pick(kSets);
    switch (pick(3)) {
      case 1: {
        const int j = pick(kSources);
        const float v = value();
        table(j, pt, ds) = v;
        model(j, pt, ds) = v;
        break;
      }
      case 2: {
        std::vector<int> sources;
        std::vector<float> values;
        for (int k = pick(8) - 1; k > 0; --k) {
          sources.push_back(pick(kSources));
          values.push_back(value());
        }
        table.assign(pt, ds, sources, values);
        for (int j = 1; j <= kSources; ++j) model(j, pt, ds) = 0;
        for (std::size_t k = 0; k < sources.size(); ++k) model(sources[k], pt, ds) = values[k];
        break;
      }
      default: {
        const auto s = table.sources(pt, ds);
        const auto v = table.values(pt, ds);
        for (std::size_t a = 0; a < s.size(); ++a) model(s[a], pt, ds) = v[a] *= 2;
      }
    }
  }
  expectSame(table, model, kSources, kPoints, kSets);
}

// Rows that carry the list written last, as the rows of one file do, with
// and without zeros, and rows written over: two lists taking turns.
TEST(SourceTable, RowsOfOneListHoldTheirOwnValues) {
  constexpr int kSources = 10, kPoints = 30, kSets = 2;
  SourceTable table;
  DenseModel model(kSources, kPoints, kSets);
  const std::vector<int> lists[2] = {{1, 3, 4, 8, 10}, {2, 3, 9}};
  std::mt19937 rng(9);
  for (int step = 0; step < 400; ++step) {
    const std::vector<int>& sources = lists[step / 7 % 2];
    const int pt = 1 + static_cast<int>(rng() % kPoints), ds = 1 + static_cast<int>(rng() % kSets);
    std::vector<float> values;
    for (std::size_t k = 0; k < sources.size(); ++k) values.push_back(rng() % 9 == 0 ? 0.0f : 0.5f + static_cast<float>(step));
    table.assign(pt, ds, sources, values);
    for (int j = 1; j <= kSources; ++j) model(j, pt, ds) = 0;
    std::vector<int> carried;  // a 0 is left out
    for (std::size_t k = 0; k < sources.size(); ++k) {
      model(sources[k], pt, ds) = values[k];
      if (values[k] != 0) carried.push_back(sources[k]);
    }
    const auto listed = table.sources(pt, ds);
    ASSERT_EQ(std::vector<int>(listed.begin(), listed.end()), carried) << "step " << step;
  }
  expectSame(table, model, kSources, kPoints, kSets);
}

// Rows assigned by the number of their list hold what rows assigned with
// the list itself hold: zeros left out, rows written over, other lists
// interned in between (which moves the lists held); lists that are not
// ascending, repeat a source or are empty get no number.
TEST(SourceTable, ListNumbersAssignAsTheirLists) {
  constexpr int kSources = 10, kPoints = 20, kSets = 3;
  SourceTable byList, bySources;
  const std::vector<int> lists[3] = {{1, 3, 4, 8, 10}, {2, 3, 9}, {5}};
  std::uint32_t numbers[3] = {};
  std::mt19937 rng(13);
  for (int step = 0; step < 300; ++step) {
    const int which = step / 5 % 3;
    if (step % 5 == 0) numbers[which] = byList.listOf(lists[which]);
    if (step % 7 == 0) byList.listOf(std::vector<int>{1 + step % kSources, 11 + step});  // another list between
    const int pt = 1 + static_cast<int>(rng() % kPoints), ds = 1 + static_cast<int>(rng() % kSets);
    std::vector<float> values;
    for (std::size_t k = 0; k < lists[which].size(); ++k) values.push_back(rng() % 4 == 0 ? 0.0f : 0.25f + static_cast<float>(step));
    byList.assign(pt, ds, numbers[which], values);
    bySources.assign(pt, ds, lists[which], values);
  }
  for (int ds = 1; ds <= kSets; ++ds) {
    for (int pt = 1; pt <= kPoints; ++pt) {
      const auto s1 = byList.sources(pt, ds), s2 = bySources.sources(pt, ds);
      const auto v1 = byList.values(pt, ds), v2 = bySources.values(pt, ds);
      ASSERT_EQ(std::vector<int>(s1.begin(), s1.end()), std::vector<int>(s2.begin(), s2.end())) << pt << " " << ds;
      ASSERT_EQ(std::vector<float>(v1.begin(), v1.end()), std::vector<float>(v2.begin(), v2.end())) << pt << " " << ds;
    }
  }
  for (const std::vector<int>& refused : {std::vector<int>{}, std::vector<int>{3, 2}, std::vector<int>{2, 2, 5}}) {
    EXPECT_EQ(byList.listOf(refused), 0u) << refused.size();
  }
}

TEST(SourceTable, ReadsZeroOutsideWhatWasWritten) {
  SourceTable table;
  EXPECT_EQ(std::as_const(table)(3, 7, 2), 0.0f);
  EXPECT_TRUE(table.sources(7, 2).empty());
  table(3, 7, 2) = 0.0f;  // writing 0 where nothing is adds nothing
  EXPECT_EQ(table.entryCount(), 0u);
  table(3, 7, 2) = 1.5f;
  EXPECT_EQ(std::as_const(table)(3, 6, 2), 0.0f);
  EXPECT_EQ(std::as_const(table)(3, 7, 1), 0.0f);
  EXPECT_EQ(std::as_const(table)(2, 7, 2), 0.0f);
  EXPECT_EQ(std::as_const(table)(3, 70000, 900), 0.0f);
  SourceTable other;
  other(3, 7, 2) = table(3, 7, 2) = -2.5f;  // chained element writes
  EXPECT_EQ(std::as_const(other)(3, 7, 2), -2.5f);
}

// 10 000 measurements (100 data sets on 100 grid points) of 1500 sources,
// each carrying 40 of them: the table holds about 4 bytes per value written,
// not 4 bytes per source of the run, and rows of one file share their source list.
TEST(SourceTable, MemoryGrowsWithTheValuesWritten) {
  constexpr int kSets = 100, kRows = 100, kCarried = 40;
  SourceTable table;
  std::vector<int> sources(kCarried);
  std::vector<float> values(kCarried, 0.01f);
  for (int ds = 1; ds <= kSets; ++ds) {
    for (int k = 0; k < kCarried; ++k) sources[std::size_t(k)] = 1 + (ds * 7 + k * 37) % 1500;
    std::sort(sources.begin(), sources.end());
    for (int r = 1; r <= kRows; ++r) table.assign(r, ds, sources, values);
  }
  const std::size_t written = std::size_t(kSets) * kRows * kCarried;
  EXPECT_EQ(table.entryCount(), written);
  EXPECT_LT(table.bytes(), 3 * written * sizeof(float));
}

}  // namespace
}  // namespace corvane
