// The arrays of the averaging engine, double precision, sized at the
// capacities of the data model and allocated once per run.
#pragma once

#include "run/store.hpp"
#include "engine/check_generator.hpp"
#include "run/table.hpp"

namespace corvane {

inline constexpr int kMaxUnknowns = kMaxParameters + kMaxSources;  // parameters and sources
inline constexpr int kLapackWork = 100000;                         // work space of the library calls

using Vec = View<double, 1>;
using Mat = View<double, 2>;

// The normal equations of one pass. The parameter block is a diagonal plus one
// F2-FL coupling per grid point; only the source block is dense.
struct NormalEquations {
  Table<double, 1> diag{{kMaxParameters}};             // diagonal of the parameter block
  Table<double, 1> last{{kMaxUnknowns}};               // right-hand side: parameters, then sources
  Table<double, 2> corr{{kMaxSources, kMaxParameters}};  // corr(j,p): source j - parameter p
  Table<double, 2> box{{kMaxSources, kMaxSources}};      // source block
  Table<double, 1> dfl{{kMaxGridPoints}};              // F2-FL coupling of each grid point
  Table<double, 1> dxf3{{kMaxParameters}};             // F2-xF3, then FL-xF3 couplings
  Table<double, 1> diagst{{kMaxParameters}};           // diagonal from statistical errors only
  Table<double, 1> dflst{{kMaxGridPoints}};            // F2-FL coupling of that matrix
};

// The unsolved equations of the last pass, kept for the covariance output.
struct EquationCopies {
  Table<double, 1> diags{{kMaxParameters}};
  Table<double, 1> lasts{{kMaxParameters}};
  Table<double, 2> corrs{{kMaxSources, kMaxParameters}};
  Table<double, 2> boxs{{kMaxSources, kMaxSources}};
};

// Working arrays of the block solution and the source diagonalisation. After a
// reporting pass they describe the rotated sources used by the result writers.
struct SolutionArrays {
  Table<double, 2> corrt{{kMaxSources, kMaxParameters}};  // couplings of the parameter rows (decoupled)
  Table<double, 2> corr2{{kMaxSources, kMaxParameters}};  // couplings in the eigenbasis
  Table<double, 2> box2{{kMaxSources, kMaxSources}};      // P: eigenvectors as columns
  Table<double, 2> box3{{kMaxSources, kMaxSources}};      // M: reduced source matrix
  Table<double, 2> box4{{kMaxSources, kMaxSources}};      // P^-1
  Table<double, 2> box5{{kMaxSources, kMaxSources}};      // diagonal of eigenvalues
  Table<double, 2> box6{{kMaxSources, kMaxSources}};      // P.Lambda
  Table<double, 2> box7{{kMaxSources, kMaxSources}};      // P.Lambda.P^-1, a check of M
  Table<double, 1> www{{kMaxSources}};                    // eigenvalues, ascending
  Table<double, 1> work{{kLapackWork}};
  Table<int, 1> iwork{{kLapackWork}};
  Table<double, 1> f2ran{{kMaxGridPoints}};  // check point: parameters
  Table<double, 1> sysran{{kMaxSources}};    // check point: shifts
  Table<double, 1> sysran2{{kMaxSources}};   // check point: rotated shift offsets
  CheckGenerator checkGenerator;            // draws the check points, continues from pass to pass
};

}  // namespace corvane
