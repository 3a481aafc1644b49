/*
 * Appends smeared copies of data set 1 to the store, one per toy. simf2 checks the input, grows
 * the store, then draws one deviate per source and one per point for each toy from a single
 * generator. writeToy turns them into values, errors and source numbers. The store's counters are
 * raised only after the last toy is written.
 */
#include "toy/simf2.hpp"

#include <span>
#include <string>
#include <vector>

#include "run/fatal.hpp"
#include "toy/normal.hpp"
#include "toy/ranmar.hpp"

namespace corvane {
namespace {

void checkToysFit(const Store& store) {
  const Cf2i& i = store.cf2i;
  // An eleventh source of toy 1 would get number 11 + 10 = 21, the first one of toy 2.
  if (i.NSYSTOT > kSourcesPerToy) {
    fail({"Can not simulate: NSYSTOT = " + std::to_string(i.NSYSTOT) + " exceeds the " +
              std::to_string(kSourcesPerToy) + " sources each toy owns (toys would share sources)",
          "Aborting"});
  }
  if (store.csim.ISEED < 0 || store.csim.ISEED > Ranmar::kMaxSeed) {
    fail({"Can not simulate: ISEED = " + std::to_string(store.csim.ISEED) + " outside 0.." +
              std::to_string(Ranmar::kMaxSeed),
          "Aborting"});
  }
  for (int p = 1; p <= i.NF2; ++p) {
    // writeToy divides by this value.
    if (store.cf2.F2EXP(p, 1) == 0.0f) {
      fail({"Can not simulate: data set 1 has the value 0 at grid point " + std::to_string(p) +
                " (errors scale with the value)",
            "Aborting"});
    }
  }
}

// Writes toy t (data set t+1) from the deviates of its sources and points.
void writeToy(Store& store, int t, const std::vector<double>& g, const std::vector<double>& h) {
  Cf2& f = store.cf2;
  const int d = t + 1;
  const int offset = kSourcesPerToy * t;
  std::vector<int> shifted;
  std::vector<float> moved;
  for (int p = 1; p <= store.cf2i.NF2; ++p) {
    const double v0 = f.F2EXP(p, 1);
    double v = v0 + static_cast<double>(f.TOTUCEXP(p, 1)) * h[p - 1];
    const std::span<const int> sources = f.SYSEXP.sources(p, 1);
    const std::span<const float> gamma = f.SYSEXP.values(p, 1);
    for (std::size_t a = 0; a < sources.size(); ++a) {
      // Source numbers start at 1, g at 0. One g serves all points of the toy, so a source moves
      // them together, while h differs from point to point.
      v += static_cast<double>(gamma[a]) * g[static_cast<std::size_t>(sources[a] - 1)];
    }
    // With v0 = 2 and v = 2.2 the scale is 1.1, and an error of 0.10 becomes 0.11.
    const double scale = v / v0;
    f.F2EXP(p, d) = static_cast<float>(v);
    f.TOTUCEXP(p, d) = f.TOTUCORIG(p, d) = static_cast<float>(f.TOTUCEXP(p, 1) * scale);
    shifted.clear();
    moved.clear();
    for (std::size_t a = 0; a < sources.size(); ++a) {
      shifted.push_back(sources[a] + offset);
      moved.push_back(static_cast<float>(gamma[a] * scale));
    }
    f.SYSEXP.assign(p, d, shifted, moved);
    f.SYSORIG.assign(p, d, shifted, moved);
  }
}

}  // namespace

void simf2(Store& store, Printer& out) {
  out.free("SIMULATE INPUT TABLES");
  Cf2i& i = store.cf2i;
  if (i.NDATASET > 1) fail({"Currently implemented for 1 input dataset only", "Aborting"});
  checkToysFit(store);
  // Each toy is one more data set with sources of its own.
  StoreSizes sizes;
  sizes.dataSets = i.NDATASET + store.csim.NSIM;
  // Four input sources and three toys need 4 + 30 = 34, which is also the highest number used, 4 +
  // 10·3.
  sizes.sources = i.NSYSTOT + kSourcesPerToy * store.csim.NSIM;
  growStore(store, sizes);

  Ranmar uniform = Ranmar::fromSeed(store.csim.ISEED);
  // Keeps a pointer to `uniform`, which therefore has to outlive it.
  NormalDeviates normal(uniform);
  std::vector<double> g(static_cast<std::size_t>(i.NSYSTOT));
  std::vector<double> h(static_cast<std::size_t>(i.NF2));
  for (int t = 1; t <= store.csim.NSIM; ++t) {
    // The order of draws fixes which deviate goes where. Swapping the two loops would change the
    // toys of a given seed, whereas raising NSIM only adds toys after the earlier ones.
    for (double& gk : g) gk = normal.next();
    for (double& hp : h) hp = normal.next();
    writeToy(store, t, g, h);
  }
  i.NSYSTOT += kSourcesPerToy * store.csim.NSIM;
  i.NDATASET += store.csim.NSIM;
}

}  // namespace corvane
