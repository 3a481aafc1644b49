#include "engine/statistical_errors.hpp"

#include <cmath>

#include "results/point_blocks.hpp"

namespace corvane {
namespace {

// Sums over the measurements of one grid point, weights w = 1/sigma^2 and
// statistical weights u = s^2/sigma^4: the point block K and the middle matrix N.
struct PointSums {
  double kFF = 0, kFL = 0, kLL = 0;  // K: sum w, -sum f w, sum f^2 w
  double nFF = 0, nFL = 0, nLL = 0;  // N: sum u, -sum f u, sum f^2 u
};

PointSums sumPoint(const Store& store, int pt) {
  const Cf2& f = store.cf2;
  PointSums sums;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    if (f.F2EXP(pt, ds) == 0) continue;
    const double sigma2 = static_cast<double>(f.TOTUCEXP(pt, ds)) * f.TOTUCEXP(pt, ds);
    const double s = f.STAEXP(pt, ds);
    const double w = 1 / sigma2;
    const double u = s * s / (sigma2 * sigma2);
    const double fl = f.FLCOEXP(pt, ds);
    sums.kFF += w;
    sums.kFL -= fl * w;
    sums.kLL += fl * fl * w;
    sums.nFF += u;
    sums.nFL -= fl * u;
    sums.nLL += fl * fl * u;
  }
  return sums;
}

void addSoftLimits(const Store& store, PointSums& sums) {
  const double r = store.cflconst.RAVERAGE;
  const double e = store.cflconst.RERROR;
  const double c = r / (1.0 + r);
  const double width = e / (1.0 + e);
  const double we = 1.0 / (width * width);
  sums.kFF += c * c * we;
  sums.kFL -= c * we;
  sums.kLL += we;
}

// With xF3: G = K^-1 over the kept members of the point block, then the
// diagonal of G N G; frozen members keep the unit error.
void pointBlockErrors(Store& store) {
  Cf2out& res = store.cf2out;
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    const PointBlock block = pointBlock(store, pt);
    std::array<bool, 3> kept{};
    for (std::size_t m = 0; m < 3; ++m) kept[m] = block.active(static_cast<int>(m));
    SmallMatrix g{};
    invertMembers(block.k, kept, g);
    for (std::size_t q = 0; q < 3; ++q) {
      if (!block.exists(static_cast<int>(q))) continue;
      double variance = 0;
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) variance += g[q][i] * block.n[i][j] * g[j][q];
      }
      res.ESTAT(block.parameter[q]) = kept[q] ? static_cast<float>(std::sqrt(variance)) : 1.0f;
    }
  }
}

}  // namespace

void statisticalErrors(Store& store, Vec dfl) {
  if (decimalDigit(store.cf2i.IAVMETH, 1) == 1) {
    pointBlockErrors(store);
    return;
  }
  const int nf2 = store.cf2i.NF2;
  const bool flBlock = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  const bool limits = flBlock && store.cflconst.LFLLIMITS;
  Cf2out& res = store.cf2out;
  for (int pt = 1; pt <= nf2; ++pt) {
    PointSums k = sumPoint(store, pt);
    if (limits) addSoftLimits(store, k);
    if (!flBlock || dfl(pt) == 0) {
      res.ESTAT(pt) = static_cast<float>(std::sqrt(k.nFF) / k.kFF);
      if (flBlock) res.ESTAT(nf2 + pt) = 1.0f;
      continue;
    }
    // G = K^-1, then the diagonal of G N G.
    const double det = k.kFF * k.kLL - k.kFL * k.kFL;
    const double gFF = k.kLL / det, gFL = -k.kFL / det, gLL = k.kFF / det;
    const double varF2 = gFF * gFF * k.nFF + 2 * gFF * gFL * k.nFL + gFL * gFL * k.nLL;
    const double varFl = gFL * gFL * k.nFF + 2 * gFL * gLL * k.nFL + gLL * gLL * k.nLL;
    res.ESTAT(pt) = static_cast<float>(std::sqrt(varF2));
    res.ESTAT(nf2 + pt) = static_cast<float>(std::sqrt(varFl));
  }
}

}  // namespace corvane
