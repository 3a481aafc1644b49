// The swimming factor: the ratio theory(node)/theory(point) that moves a
// measured point to its grid node, carrying the y-range and polarisation
// corrections of single-differential data.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/theory_tables.hpp"

namespace corvane {

// reaction         in  reaction code of the data set (REACTION)
// q2In, xIn        in  kinematics of the measured point
// q2Out, xOut      in  kinematics of the target grid node
// ymaxIn, polarIn  in  the data set's upper y limit (YMAXEXP) and polarisation (POLAR)
// s                in  squared centre-of-mass energy (GeV^2) the point stands at
// Returns the factor T(target)/T(measured), 1 when no correction applies.
// Reads NREACT, RLIST, RPOLAR, YMAXINT, LFRACTAL, LORVA02; holds IRSTUDY at 0
// during the call and restores it on every way out. Prints the interpolation
// lines. When a theory value is 0 or not finite the factor is 1 and one
// warning line names the point. Uses the run's theory tables.
float f2swim(Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out, float xOut,
             float ymaxIn, float polarIn, float s);

// The same with the given tables.
float f2swim(TheoryTables& tables, Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out,
             float xOut, float ymaxIn, float polarIn, float s);

// What the swimming reads of the store, taken once (on the main thread), so
// that points can be swum on other threads while the store changes.
struct SwimSettings {
  float ymaxint = 0;   // YMAXINT
  bool lorva02 = false;
  bool lfractal = false;
  std::vector<int> reactions;   // RLIST(1..NREACT)
  std::vector<float> polarity;  // RPOLAR(1..NREACT)

  explicit SwimSettings(const Store& store);
  // RPOLAR of the last entry of RLIST that is `reaction`, 0 when none is.
  float polarisationOf(int reaction) const;
};

// Theory values at grid nodes, computed once and shared by all the points
// that move to the same node (one per data set). A value is a function of its
// key alone, so it does not matter which thread computes it first. Safe to use
// from several threads at once: the keys are spread over shards of their own
// lock, so that the reading's threads, which look up a node for every point,
// seldom meet at one lock (a contended lock puts a thread to sleep).
class SwimCache {
 public:
  struct Key {
    int quantity = 0;
    std::uint32_t charge = 0, q2 = 0, x = 0, s = 0;  // bit patterns of the floats
    bool operator==(const Key&) const = default;
  };
  // The value at `key`, from `compute()` when it is not held yet.
  template <class Compute>
  float value(const Key& key, Compute compute) {
    Shard& shard = shards_[shardOf(key)];
    {
      const std::lock_guard<std::mutex> lock(shard.mutex);
      if (const auto it = shard.values.find(key); it != shard.values.end()) return it->second;
    }
    const float v = compute();
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.values.try_emplace(key, v);
    return v;
  }

 private:
  struct Hash {
    std::size_t operator()(const Key& k) const;
  };
  static constexpr std::size_t kShards = 64;
  // The map's buckets take the hash's low bits; the shard its top ones.
  static std::size_t shardOf(const Key& key) { return (Hash{}(key) >> 58) % kShards; }
  struct alignas(64) Shard {  // a cache line of its own for each lock
    std::mutex mutex;
    std::unordered_map<Key, float, Hash> values;
  };
  std::array<Shard, kShards> shards_;
};

// A point swum by f2swimDetached.
struct DetachedSwim {
  float ratio = 1;
  // The theory values came from the built-in fractal parametrisation, whose
  // once-only "Init fit fract" line f2swim would have printed before the
  // point's lines: the caller prints it (startBuiltinFractal) in run order.
  bool builtinFractal = false;
};

// f2swim for a thread other than the main one: the same factor and the same
// lines (on `out`), with the settings from `settings` and the node's theory
// value through `cache`. Covers the reactions whose theory values need only
// the expansion and reference tables or the built-in fractal
// parametrisation; for any other it prints nothing and returns nothing (the
// caller swims that point with f2swim). Reads nothing of `store`, which only
// completes the theory context; changes nothing but `cache` and the tables'
// loading. A table that cannot be loaded throws, as in f2swim.
// `measured`, when given, is the theory value at the measured point, from
// measuredValues.
std::optional<DetachedSwim> f2swimDetached(TheoryTables& tables, const Store& store, const SwimSettings& settings,
                                           SwimCache& cache, Printer& out, int reaction, float q2In, float xIn,
                                           float q2Out, float xOut, float ymaxIn, float polarIn, float s,
                                           std::optional<float> measured = std::nullopt);

// The theory values at the measured points of two rows of one file (q2In[p],
// xIn[p]) that f2swimDetached would compute, worked out together, where both
// rows take the NC expansions; nothing otherwise. Prints nothing on `out`.
std::optional<std::array<float, 2>> measuredValues(TheoryTables& tables, const Store& store,
                                                   const SwimSettings& settings, Printer& out, int reaction,
                                                   const std::array<float, 2>& q2In,
                                                   const std::array<float, 2>& xIn, float s);

}  // namespace corvane
