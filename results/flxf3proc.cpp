/*
 * Eliminates the F2-FL coupling at each grid point by adding to each row of the pair a multiple of
 * its partner row. The FL rows go first and use the F2 rows as they stand; the F2 rows follow and
 * use copies of the FL rows taken before any change. Freezing a point edits both the live arrays
 * and those copies, so the second pass finds nothing left to remove there.
 */
#include "results/flxf3proc.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "results/point_blocks.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

using Vec = View<double, 1>;
using Mat = View<double, 2>;

// The diagonal, right-hand side and statistical diagonal as they were before
// the FL rows were reduced (or as frozen), read by the F2 reduction.
struct SavedRows {
  std::vector<double> diag, last, diagst;  // index 1..NPAR
};

// The inserted leading 0 shifts the copies so that they take the same 1-based indices as the
// views.
SavedRows saveRows(int npar, Vec diag, Vec last, Vec diagst) {
  SavedRows saved;
  saved.diag.assign(diag.at(1), diag.at(1) + npar);
  saved.last.assign(last.at(1), last.at(1) + npar);
  saved.diagst.assign(diagst.at(1), diagst.at(1) + npar);
  for (auto* v : {&saved.diag, &saved.last, &saved.diagst}) v->insert(v->begin(), 0.0);
  return saved;
}

void freezeFl(int nsys, int p, int l, Vec diag, Vec last, Mat corr, Mat corrt, Vec dfl,
              Vec diagst, Vec dflst, SavedRows& saved) {
  diag(l) = 1;
  diagst(l) = 1;
  last(l) = 0;
  // The F2 pass divides by these copies. Left at 0, they would turn its factor into 0/0 even
  // though the coupling is now 0.
  saved.diag[l] = 1;
  saved.diagst[l] = 1;
  saved.last[l] = 0;
  dfl(p) = 0;
  dflst(p) = 0;
  for (int s = 1; s <= nsys; ++s) corr(s, l) = corrt(s, l) = 0;
}

// FL rows: the F2 row of the point (still as assembled) removes their coupling.
void reduceFlRows(const Store& store, Vec diag, Vec last, Mat corr, Mat corrt, Vec dfl,
                  Vec diagst, Vec dflst, SavedRows& saved) {
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= nf2; ++p) {
    const int l = nf2 + p;
    // With a = 4, l = 3 and d = 2, c is -0.5 and diag(l) becomes 3 - 1 = 2.
    const double c = -dfl(p) / diag(p);
    diag(l) += dfl(p) * c;
    const double cs = -dflst(p) / diagst(p);
    diagst(l) += dflst(p) * cs;
    // Tested on the reduced diagonal, before the right-hand side and couplings are combined, since
    // freezing overwrites those anyway.
    if (std::fabs(diag(l)) < kFrozenFlThreshold || store.cf2.YMAXF2(p) < yLimitOf(store, p)) {
      freezeFl(nsys, p, l, diag, last, corr, corrt, dfl, diagst, dflst, saved);
      continue;
    }
    last(l) += last(p) * c;
    for (int s = 1; s <= nsys; ++s) corrt(s, l) += corrt(s, p) * c;
  }
}

// F2 rows: the FL row as it was before its own reduction removes their coupling.
void reduceF2Rows(const Store& store, Vec diag, Vec last, Mat corr, Mat corrt, Vec dfl,
                  Vec diagst, Vec dflst, const SavedRows& saved) {
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  for (int p = 1; p <= nf2; ++p) {
    const int l = nf2 + p;
    // diag(l) is already reduced here, so the saved value must be the divisor: in the same example
    // c = -2/3 and diag(p) becomes 4 - 4/3.
    const double c = -dfl(p) / saved.diag[l];
    diag(p) += dfl(p) * c;
    const double cs = -dflst(p) / saved.diagst[l];
    diagst(p) += dflst(p) * cs;
    last(p) += saved.last[l] * c;
    // Reads corr, which still holds the assembled FL couplings; corrt(s, l) has already been
    // changed by the FL pass.
    for (int s = 1; s <= nsys; ++s) corrt(s, p) += corr(s, l) * c;
  }
}

}  // namespace

// If a reaction occurs twice in RLIST, its first entry decides.
float yLimitOf(const Store& store, int p) {
  const int reaction = store.cf2i.IREAF2(p);
  for (int k = 1; k <= store.cf2i.NREACT; ++k) {
    if (store.cf2i.RLIST(k) == reaction) return store.cf2i.YMAXAVE(k);
  }
  fail({"Can not extract FL:", "grid point " + std::to_string(p) + " has the reaction " +
                                   std::to_string(reaction) + ", which is not in RLIST"});
}


void flxf3proc(const Store& store, Printer& out, Vec diag, Vec last, Mat corr, Mat corrt, Vec dfl,
               Vec dxf3, Vec diagst, Vec dflst) {
  const int npar = store.cf2i.NPAR;
  SavedRows saved = saveRows(npar, diag, last, diagst);
  // The tens digit is tested first, so IAVMETH = 11 takes this branch and skips the pairwise
  // reduction.
  if (decimalDigit(store.cf2i.IAVMETH, 1) == 1) {
    reducePointBlocks(store, diag, last, corr, corrt, dfl, dxf3, diagst, dflst);
  } else if (decimalDigit(store.cf2i.IAVMETH, 0) == 1) {
    reduceFlRows(store, diag, last, corr, corrt, dfl, diagst, dflst, saved);
    reduceF2Rows(store, diag, last, corr, corrt, dfl, diagst, dflst, saved);
  }
  if (store.cdebug.IDEBUG > 3) {
    out.free("syst. chec:");
    for (int p = 1; p <= npar; ++p) {
      for (int s = 1; s <= store.cf2i.NSYSTOT; ++s) out.free(p, s, corrt(s, p), corr(s, p));
    }
  }
}

}  // namespace corvane
