#include "run/source_table.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <new>
#include <numeric>
#include <stdexcept>

#include "run/huge_pages.hpp"

namespace corvane {
namespace {

// Two different lists may share a hash, so intern compares the lists themselves before it reuses a
// number.
std::uint64_t hashOf(std::span<const int> sources) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the source numbers
  for (int s : sources) {
    h ^= static_cast<std::uint32_t>(s);
    h *= 1099511628211ull;
  }
  return h;
}

bool anyZero(std::span<const float> values) {
  // v == 0 (either sign) exactly when the bits other than the sign are 0: an
  // integer test, which the compiler does in vector lanes (the float
  // comparison it kept scalar, for its unordered case).
  std::uint32_t zero = 0;
  for (const float v : values) zero |= (std::bit_cast<std::uint32_t>(v) << 1) == 0 ? 1u : 0u;
  return zero != 0;
}

}  // namespace

// The pointer leads into rows_, which may move when rowFor adds a row; use it before then.
const SourceTable::Row* SourceTable::find(int pt, int ds) const {
  const auto d = static_cast<std::size_t>(ds - 1);
  const auto p = static_cast<std::size_t>(pt - 1);
  if (ds < 1 || d >= rowOf_.size() || pt < 1 || p >= rowOf_[d].size()) return nullptr;
  const std::uint32_t r = rowOf_[d][p];
  return r == 0 ? nullptr : &rows_[r - 1];
}

SourceTable::Row& SourceTable::rowFor(int pt, int ds) {
  assert(pt >= 1 && ds >= 1);
  const auto d = static_cast<std::size_t>(ds - 1);
  const auto p = static_cast<std::size_t>(pt - 1);
  if (d >= rowOf_.size()) rowOf_.resize(d + 1);
  std::vector<std::uint32_t>& column = rowOf_[d];
  // A data set's index takes the room for the run's grid points at once
  // (their count is known before the files are placed) and grows by half.
  if (p >= column.size()) {
    const auto room = static_cast<std::size_t>(std::max(room_[1], 0));
    column.resize(std::max({p + 1, column.size() + column.size() / 2, room}), 0);
  }
  if (column[p] == 0) {
    rows_.emplace_back();
    column[p] = static_cast<std::uint32_t>(rows_.size());
  }
  return rows_[column[p] - 1];
}

std::span<const int> SourceTable::patternSources(std::uint32_t pattern) const {
  const Pattern& p = patterns_[pattern];
  return {patternSources_.data() + p.first, p.count};
}

// Returns the number of an equal list if one is known. `sources` must not point into
// patternSources_, which the insert below may move.
std::uint32_t SourceTable::intern(std::span<const int> sources) {
  if (sources.empty()) return 0;
  const auto same = [&](std::uint32_t pattern) {
    const std::span<const int> known = patternSources(pattern);
    return std::equal(known.begin(), known.end(), sources.begin(), sources.end());
  };
  if (same(lastPattern_)) return lastPattern_;
  const std::uint64_t h = hashOf(sources);
  const auto [from, to] = patternOfHash_.equal_range(h);
  for (auto it = from; it != to; ++it) {
    if (same(it->second)) return lastPattern_ = it->second;
  }
  const auto id = static_cast<std::uint32_t>(patterns_.size());
  // The size before the insert is where the new list starts: with 5 numbers held, a list of 3
  // becomes {5, 3}.
  patterns_.push_back({patternSources_.size(), static_cast<std::uint32_t>(sources.size())});
  patternSources_.insert(patternSources_.end(), sources.begin(), sources.end());
  patternOfHash_.emplace(h, id);
  return lastPattern_ = id;
}

constexpr std::size_t kChunk = std::size_t{1} << 18;       // values: 1 MB
constexpr std::size_t kLargeChunk = std::size_t{1} << 20;  // values: 4 MB
constexpr std::size_t kHugePageValues = kHugePage / sizeof(float);

void SourceTable::Release::operator()(float* values) const { std::free(values); }

SourceTable::Chunk SourceTable::newChunk(std::size_t values) {
  return Chunk(static_cast<float*>(allocateInHugePages(values * sizeof(float))));
}

// `values` must not point into the row's own place when it moves.
void SourceTable::place(Row& row, std::uint32_t pattern, std::span<const float> values) {
  const auto count = static_cast<std::uint32_t>(values.size());
  if (count > row.capacity) {
    if (count > chunkFree_) {
      // A table that outgrows its first chunk takes chunks of whole huge
      // pages, which the kernel can back by one page fault where there would
      // be 512: as large as the table so far, up to 4 MB, so that it holds
      // at most twice its values. A small run stays within the first chunk,
      // of which it only touches the pages it writes.
      const bool large = chunkValues_ >= kChunk;
      const std::size_t pages = (chunkValues_ + kHugePageValues - 1) / kHugePageValues;
      const std::size_t grown = std::min(kLargeChunk, pages * kHugePageValues);
      const std::size_t size = std::max<std::size_t>(large ? grown : kChunk, count);
      chunks_.push_back(newChunk(size));  // written before read
      chunkFree_ = size;
      lastChunk_ = size;
      chunkValues_ += size;
    }
    row.values = chunks_.back().get() + (lastChunk_ - chunkFree_);
    chunkFree_ -= count;
    row.capacity = count;
    valuesHeld_ += count;
  }
  std::copy(values.begin(), values.end(), row.values);
  row.pattern = pattern;
}

float SourceTable::operator()(int j, int pt, int ds) const {
  const Row* row = find(pt, ds);
  if (row == nullptr) return 0;
  const std::span<const int> s = patternSources(row->pattern);
  const auto it = std::lower_bound(s.begin(), s.end(), j);
  if (it == s.end() || *it != j) return 0;
  return row->values[it - s.begin()];
}

std::span<const int> SourceTable::sources(int pt, int ds) const {
  const Row* row = find(pt, ds);
  return row == nullptr ? std::span<const int>{} : patternSources(row->pattern);
}

std::span<const float> SourceTable::values(int pt, int ds) const {
  const Row* row = find(pt, ds);
  if (row == nullptr) return {};
  return {row->values, patterns_[row->pattern].count};
}

std::span<float> SourceTable::values(int pt, int ds) {
  const Row* row = find(pt, ds);
  if (row == nullptr) return {};
  return {row->values, patterns_[row->pattern].count};
}

void SourceTable::set(int j, int pt, int ds, float value) {
  const Row* known = find(pt, ds);
  if (known == nullptr && value == 0) return;
  Row& row = rowFor(pt, ds);
  const std::span<const int> s = patternSources(row.pattern);
  const auto it = std::lower_bound(s.begin(), s.end(), j);
  const auto at = static_cast<std::size_t>(it - s.begin());
  // A carried source is overwritten in place, even with 0, so the row keeps its list.
  if (it != s.end() && *it == j) {
    row.values[at] = value;
    return;
  }
  if (value == 0) return;
  // Works on copies, because other rows may share the list: 3 put into {2, 5} gives a new list {2,
  // 3, 5}. Three new sources set one by one on a new row take up 1+2+3 = 6 floats, one assign only
  // 3.
  std::vector<int> sources(s.begin(), s.end());
  sources.insert(sources.begin() + static_cast<std::ptrdiff_t>(at), j);
  std::vector<float> values(row.values, row.values + s.size());
  values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), value);
  place(row, intern(sources), values);
}

void SourceTable::assign(int pt, int ds, std::span<const int> sources, std::span<const float> values) {
  assert(sources.size() == values.size());
  // The rows of a file carry the list met last (ascending, each source
  // once), mostly without a 0: their values then go in as they stand.
  if (lastPattern_ != 0 && !anyZero(values) && std::ranges::equal(patternSources(lastPattern_), sources)) {
    place(rowFor(pt, ds), lastPattern_, values);
    return;
  }
  std::vector<int>& s = scratchSources_;
  std::vector<float>& v = scratchValues_;
  s.clear();
  v.clear();
  if (std::adjacent_find(sources.begin(), sources.end(), std::greater_equal<int>()) == sources.end()) {
    // Every entry is written, and the next one goes over it when its value is 0.
    s.resize(sources.size());
    v.resize(values.size());
    std::size_t kept = 0;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      s[kept] = sources[k];
      v[kept] = values[k];
      kept += values[k] == 0 ? 0 : 1;
    }
    s.resize(kept);
    v.resize(kept);
  } else {
    std::vector<std::size_t>& order = scratchOrder_;
    order.resize(sources.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sources[a] < sources[b]; });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      const bool laterSame = k + 1 < order.size() && sources[order[k + 1]] == sources[i];
      if (laterSame || values[i] == 0) continue;
      s.push_back(sources[i]);
      v.push_back(values[i]);
    }
  }
  if (s.empty() && find(pt, ds) == nullptr) return;
  Row& row = rowFor(pt, ds);
  place(row, intern(s), v);
}

std::uint32_t SourceTable::listOf(std::span<const int> sources) {
  const bool ascending =
      std::adjacent_find(sources.begin(), sources.end(), std::greater_equal<int>()) == sources.end();
  return sources.empty() || !ascending ? 0 : intern(sources);
}

void SourceTable::assign(int pt, int ds, std::uint32_t list, std::span<const float> values) {
  assert(list != 0 && list < patterns_.size() && values.size() == patterns_[list].count);
  if (!anyZero(values)) {
    place(rowFor(pt, ds), list, values);
    lastPattern_ = list;
    return;
  }
  // A 0 is left out by the general assign; it gets the list from a copy, as
  // the lists it interns may move those held.
  const std::span<const int> sources = patternSources(list);
  scratchList_.assign(sources.begin(), sources.end());
  assign(pt, ds, std::span<const int>(scratchList_), values);
}

void SourceTable::growTo(Extent room) {
  for (std::size_t d = 0; d < room_.size(); ++d) room_[d] = std::max(room_[d], room[d]);
}

// Keeps the room but frees the chunks, so spans handed out earlier become invalid.
void SourceTable::clear() {
  *this = SourceTable(room_);
}

void SourceTable::reserve(std::size_t measurements) {
  try {
    rows_.reserve(measurements);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

std::size_t SourceTable::entryCount() const { return valuesHeld_; }

// Counts reserved capacity; the hash map and the scratch vectors are left out.
std::size_t SourceTable::bytes() const {
  std::size_t n = chunkValues_ * sizeof(float) + rows_.capacity() * sizeof(Row) +
                  patterns_.capacity() * sizeof(Pattern) + patternSources_.capacity() * sizeof(int);
  for (const auto& column : rowOf_) n += column.capacity() * sizeof(std::uint32_t);
  return n;
}

}  // namespace corvane
