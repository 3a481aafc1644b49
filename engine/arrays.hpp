// The arrays of the averaging engine, double precision, allocated once per
// run: at least the initial sizes of the store, more when the run needs more.
#pragma once

#include <algorithm>

#include "run/store.hpp"
#include "engine/check_generator.hpp"
#include "run/table.hpp"
#include "results/source_sums.hpp"

namespace corvane {

inline constexpr int kLapackWork = 100000;  // least work space of the library calls

// Extents of the engine's arrays.
struct EngineSizes {
  int parameters = kMaxParameters;
  int points = kMaxGridPoints;
  int sources = kMaxSources;

  EngineSizes() = default;
  // At least the initial sizes, and what `store` needs (NPAR from its NF2 and IAVMETH).
  EngineSizes(int npar, int nf2, int nsystot)
      : parameters(std::max(npar, kMaxParameters)),
        points(std::max(nf2, kMaxGridPoints)),
        sources(std::max(nsystot, kMaxSources)) {}
};

using Vec = View<double, 1>;
using Mat = View<double, 2>;

// The normal equations of one pass. The parameter block is a diagonal plus one
// F2-FL coupling per grid point; only the source block is dense.
struct NormalEquations {
  NormalEquations() : NormalEquations(EngineSizes()) {}
  explicit NormalEquations(const EngineSizes& n)
      : diag({n.parameters}), last({n.parameters + n.sources}), corr({n.sources, n.parameters}),
        box({n.sources, n.sources}), dfl({n.points}), dxf3({n.parameters}), diagst({n.parameters}),
        dflst({n.points}) {}
  Table<double, 1> diag;  // diagonal of the parameter block
  Table<double, 1> last;  // right-hand side: parameters, then sources
  Table<double, 2> corr;  // corr(j,p): source j - parameter p
  Table<double, 2> box;  // source block
  Table<double, 1> dfl;  // F2-FL coupling of each grid point
  Table<double, 1> dxf3;  // F2-xF3, then FL-xF3 couplings
  Table<double, 1> diagst;  // diagonal from statistical errors only
  Table<double, 1> dflst;  // F2-FL coupling of that matrix
};

// The unsolved equations of the last pass, kept for the covariance output.
struct EquationCopies {
  EquationCopies() : EquationCopies(EngineSizes()) {}
  explicit EquationCopies(const EngineSizes& n)
      : diags({n.parameters}), lasts({n.parameters}), corrs({n.sources, n.parameters}), boxs({n.sources, n.sources}) {}
  Table<double, 1> diags;
  Table<double, 1> lasts;
  Table<double, 2> corrs;
  Table<double, 2> boxs;
};

// Working arrays of the block solution and the source diagonalisation. After a
// reporting pass they describe the rotated sources used by the result writers.
struct SolutionArrays {
  SolutionArrays() : SolutionArrays(EngineSizes()) {}
  explicit SolutionArrays(const EngineSizes& n)
      : corrt({n.sources, n.parameters}), corr2({n.sources, n.parameters}), box2({n.sources, n.sources}),
        box3({n.sources, n.sources}), box4({n.sources, n.sources}), box5({n.sources, n.sources}),
        box6({n.sources, n.sources}), box7({n.sources, n.sources}), www({n.sources}),
        work({std::max(kLapackWork, 2 * n.sources)}), iwork({std::max(kLapackWork, 2 * n.sources)}),
        f2ran({n.points}), sysran({n.sources}), sysran2({n.sources}) {}
  Table<double, 2> corrt;  // couplings of the parameter rows (decoupled)
  Table<double, 2> corr2;  // couplings in the eigenbasis
  Table<double, 2> box2;  // P: eigenvectors as columns
  Table<double, 2> box3;  // M: reduced source matrix
  Table<double, 2> box4;  // P^-1
  Table<double, 2> box5;  // diagonal of eigenvalues
  Table<double, 2> box6;  // P.Lambda
  Table<double, 2> box7;  // P.Lambda.P^-1, a check of M
  Table<double, 1> www;  // eigenvalues, ascending
  Table<double, 1> work;
  Table<int, 1> iwork;
  Table<double, 1> f2ran;  // check point: parameters
  Table<double, 1> sysran;  // check point: shifts
  Table<double, 1> sysran2;  // check point: rotated shift offsets
  CheckGenerator checkGenerator;            // draws the check points, continues from pass to pass
  MovedMeasurements moved;  // the measurements moved by the shifts of the last reporting pass
};

}  // namespace corvane
