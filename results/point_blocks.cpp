/*
 * Condenses the parameters of each grid point so that later steps meet one decoupled row per kept
 * member. pointBlock sums the measurements of a point from the store and decides which of FL and
 * xF3 are frozen; reducePointBlocks takes the parameter numbers and those decisions from it, but
 * fills the matrix it inverts from the assembled arrays. Both rely on invertMembers. The reduction
 * overwrites diag and last, so it must run once on freshly assembled arrays.
 */
#include "results/point_blocks.hpp"

#include <cmath>
#include <string>

#include "results/flxf3proc.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

using Vec = View<double, 1>;
using Mat = View<double, 2>;
using Members = std::array<bool, 3>;

constexpr std::size_t at(int m) { return static_cast<std::size_t>(m); }

double charge(const Store& store, int ds) { return store.cf2i.IREASET(ds) == 615 ? 1.0 : -1.0; }

void addOuter(SmallMatrix& m, const std::array<double, 3>& v, double weight) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) m[i][j] += v[i] * v[j] * weight;
  }
}

// The diagonal of member q reduced by the members `kept`: K(q,q) - k^T K_kept^-1 k.
double reducedDiagonal(const SmallMatrix& k, int q, const Members& kept) {
  SmallMatrix inverse{};
  // A singular kept block yields 0, which falls below any positive threshold in pointBlock, so the
  // member is frozen.
  if (!invertMembers(k, kept, inverse)) return 0;
  // With K(q,q) = 5, a coupling of 2 and one kept member of diagonal 4, the result is 5 - 2 *
  // (1/4) * 2 = 4.
  double reduced = k[at(q)][at(q)];
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) reduced -= k[at(q)][i] * inverse[i][j] * k[j][at(q)];
  }
  return reduced;
}

}  // namespace

bool invertMembers(const SmallMatrix& m, const Members& which, SmallMatrix& inverse) {
  // Gauss-Jordan on the chosen members, in member order, without pivoting:
  // the blocks are symmetric positive definite once frozen members are out.
  std::array<int, 3> index{};
  // Packs the chosen members to the front: {true, false, true} gives n = 2 and index {0, 2}.
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (which[at(i)]) index[at(n++)] = i;
  }
  SmallMatrix a{};
  SmallMatrix b{};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[at(i)][at(j)] = m[at(index[at(i)])][at(index[at(j)])];
    b[at(i)][at(i)] = 1;
  }
  for (int c = 0; c < n; ++c) {
    const double pivot = a[at(c)][at(c)];
    // The negated comparison also catches NaN; on this return `inverse` is left as the caller
    // passed it.
    if (!(std::fabs(pivot) > 0) || !std::isfinite(pivot)) return false;
    for (int j = 0; j < n; ++j) {
      a[at(c)][at(j)] /= pivot;
      b[at(c)][at(j)] /= pivot;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double factor = a[at(r)][at(c)];
      for (int j = 0; j < n; ++j) {
        a[at(r)][at(j)] -= factor * a[at(c)][at(j)];
        b[at(r)][at(j)] -= factor * b[at(c)][at(j)];
      }
    }
  }
  inverse = SmallMatrix{};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) inverse[at(index[at(i)])][at(index[at(j)])] = b[at(i)][at(j)];
  }
  return true;
}

PointBlock pointBlock(const Store& store, int p) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const bool fl = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  const bool xf3 = decimalDigit(store.cf2i.IAVMETH, 1) == 1;
  PointBlock block;
  block.parameter[kMemberF2] = p;
  if (fl) block.parameter[kMemberFl] = nf2 + p;
  // With NF2 = 100 and FL extracted, point 7 has FL at 107 and xF3 at 207; without FL its xF3 is
  // at 107.
  if (xf3) block.parameter[kMemberXf3] = (fl ? 2 * nf2 : nf2) + p;

  bool electrons = false;
  bool positrons = false;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    if (f.F2EXP(p, ds) == 0) continue;
    const double sigma2 = static_cast<double>(f.TOTUCEXP(p, ds)) * f.TOTUCEXP(p, ds);
    const double s = f.STAEXP(p, ds);
    const double e = charge(store, ds);
    (e > 0 ? positrons : electrons) = true;
    const std::array<double, 3> v{1.0, fl ? -double{f.FLCOEXP(p, ds)} : 0.0, xf3 ? -e * f.F3COEXP(p, ds) : 0.0};
    addOuter(block.k, v, 1 / sigma2);
    addOuter(block.n, v, s * s / (sigma2 * sigma2));
  }
  // The soft limit acts as one more measurement, FL - c F2 = 0 with error `width`; RAVERAGE = 0.25
  // gives c = 0.2. It enters k alone, as n sums statistical weights of the data.
  if (fl && store.cflconst.LFLLIMITS) {
    const double r = store.cflconst.RAVERAGE;
    const double c = r / (1.0 + r);
    const double width = store.cflconst.RERROR / (1.0 + store.cflconst.RERROR);
    addOuter(block.k, {-c, 1.0, 0.0}, 1 / (width * width));
  }

  Members kept{true, false, false};
  if (xf3) {
    const bool determined = electrons && positrons &&
                            std::fabs(reducedDiagonal(block.k, kMemberXf3, kept)) >= kFrozenFlThreshold;
    block.frozen[kMemberXf3] = !determined;
    kept[kMemberXf3] = determined;
  }
  if (fl) {
    // `kept` already includes xF3 if that was determined, so the order of the two decisions
    // matters.
    const bool determined = f.YMAXF2(p) >= yLimitOf(store, p) &&
                            std::fabs(reducedDiagonal(block.k, kMemberFl, kept)) >= kFrozenFlThreshold;
    block.frozen[kMemberFl] = !determined;
  }
  return block;
}

void reducePointBlocks(const Store& store, Vec diag, Vec last, Mat corr, Mat corrt, Vec dfl,
                       Vec dxf3, Vec diagst, Vec dflst) {
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= nf2; ++p) {
    const PointBlock block = pointBlock(store, p);
    const std::array<int, 3>& index = block.parameter;
    // The assembled block of the arrays; absent members stay 0.
    SmallMatrix k{};
    for (int m = 0; m < 3; ++m) {
      if (block.exists(m)) k[at(m)][at(m)] = diag(index[at(m)]);
    }
    if (block.exists(kMemberFl)) k[kMemberF2][kMemberFl] = k[kMemberFl][kMemberF2] = dfl(p);
    if (block.exists(kMemberXf3)) {
      k[kMemberF2][kMemberXf3] = k[kMemberXf3][kMemberF2] = dxf3(p);
      if (block.exists(kMemberFl)) k[kMemberFl][kMemberXf3] = k[kMemberXf3][kMemberFl] = dxf3(nf2 + p);
    }
    Members kept{};
    for (int m = 0; m < 3; ++m) kept[at(m)] = block.active(m);
    SmallMatrix w{};
    invertMembers(k, kept, w);  // F2 is always kept and the reduced diagonals are non-zero

    // Copied first because last(pq) is overwritten below while later members still need the
    // assembled values.
    std::array<double, 3> rhs{};
    for (int m = 0; m < 3; ++m) {
      if (kept[at(m)]) rhs[at(m)] = last(index[at(m)]);
    }
    for (int q = 0; q < 3; ++q) {
      if (!kept[at(q)]) continue;
      const int pq = index[at(q)];
      // For F2 and xF3 with diagonals 4 and 5 and coupling 2, W(F2,F2) = 5/16, so diag(F2) becomes
      // 3.2 = 4 - 2 * 2 / 5, and last(F2) loses 0.4 times last(xF3).
      const double wqq = w[at(q)][at(q)];
      diag(pq) = 1 / wqq;
      double reducedLast = 0;
      for (int r = 0; r < 3; ++r) {
        if (kept[at(r)]) reducedLast += rhs[at(r)] * (w[at(r)][at(q)] / wqq);
      }
      last(pq) = reducedLast;
      for (int s = 1; s <= nsys; ++s) {
        double coupling = 0;
        for (int r = 0; r < 3; ++r) {
          if (kept[at(r)]) coupling += corr(s, index[at(r)]) * (w[at(r)][at(q)] / wqq);
        }
        corrt(s, pq) = coupling;
      }
    }
    for (int m = 0; m < 3; ++m) {
      if (!block.exists(m) || kept[at(m)]) continue;
      const int pm = index[at(m)];
      diag(pm) = 1;
      diagst(pm) = 1;
      last(pm) = 0;
      for (int s = 1; s <= nsys; ++s) corr(s, pm) = corrt(s, pm) = 0;
    }
    if (block.exists(kMemberFl) && !kept[kMemberFl]) dfl(p) = dflst(p) = 0;
    if (block.exists(kMemberXf3) && !kept[kMemberXf3]) dxf3(p) = 0;
    // The FL-xF3 coupling goes when either partner is frozen, even if the other is kept.
    if (block.exists(kMemberXf3) && block.exists(kMemberFl) && !(kept[kMemberXf3] && kept[kMemberFl])) {
      dxf3(nf2 + p) = 0;
    }
  }
}

}  // namespace corvane
