// The parameter block of one grid point when xF3 is extracted: F2, FL (units
// digit of IAVMETH 1) and xF3 (tens digit 1) of the point couple to each other
// and to the sources only, so each point's 2x2 or 3x3 block is reduced alone.
#pragma once

#include <array>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane {

// Members of a point block, in the order of the parameter blocks.
enum PointMember { kMemberF2 = 0, kMemberFl = 1, kMemberXf3 = 2 };

using SmallMatrix = std::array<std::array<double, 3>, 3>;

// The block of grid point p, from the store: parameter numbers, which members
// exist, the point sums K (weights 1/sigma^2, soft FL limits included) and N
// (statistical weights s^2/sigma^4), over the derivatives (1, -f_L, -e f_3) of
// the measurement's model F2 - f_L FL - e f_3 xF3, e = +1 for positrons (615),
// -1 for electrons: the signs of the couplings dfl and dxf3.
struct PointBlock {
  std::array<int, 3> parameter{};      // 0 where the member does not exist
  std::array<bool, 3> frozen{};        // fixed at 0: the data do not determine it
  SmallMatrix k{};
  SmallMatrix n{};
  bool exists(int m) const { return parameter[static_cast<std::size_t>(m)] != 0; }
  bool active(int m) const { return exists(m) && !frozen[static_cast<std::size_t>(m)]; }
};

// Builds the block of grid point p and decides which members are frozen: xF3
// where the point holds data of one lepton charge only, FL where YMAXF2 is
// below the YMAXAVE entry of the point's reaction, and either where its
// diagonal, reduced by the members kept before it (F2, then xF3, then FL), is
// below kFrozenFlThreshold. Ends the run when the point's reaction is not in RLIST.
PointBlock pointBlock(const Store& store, int p);

// Inverse of the leading members `which` of `m` (those with which[i] true);
// the other entries of the result are 0. False when the block is singular.
bool invertMembers(const SmallMatrix& m, const std::array<bool, 3>& which, SmallMatrix& inverse);

// Reduction of every point block of an xF3 extraction, every pass, before the
// source equations are reduced. With W the inverse of a point's block of
// kept members (from diag, dfl, dxf3 as assembled), each kept member q gets
//   diag(q) = 1/W(q,q), last(q) = sum_r last(r) W(r,q)/W(q,q),
//   corrt(s,q) = sum_r corr(s,r) W(r,q)/W(q,q)   (r over the kept members),
// so that the elimination of the parameters gives the Schur complement of the
// blocks and the back-substitution their exact solution. A frozen member reads
// 0 = 0 with diagonal 1: diag = diagst = 1, last = 0, corr = corrt = 0, and its
// couplings in dfl, dflst and dxf3 are set to 0. diagst of kept members stays
// as assembled (the statistical errors come from the point sums).
//   diag, last (in/out) [NPAR]; corr, corrt (in/out) [NSYSTOT,NPAR];
//   dfl, dflst (in/out) [NF2]; dxf3 (in/out) [2*NF2]; diagst (in/out) [NPAR]
void reducePointBlocks(const Store& store, View<double, 1> diag, View<double, 1> last,
                       View<double, 2> corr, View<double, 2> corrt, View<double, 1> dfl,
                       View<double, 1> dxf3, View<double, 1> diagst, View<double, 1> dflst);

}  // namespace corvane
