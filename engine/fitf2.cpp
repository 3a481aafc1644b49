#include "engine/fitf2.hpp"

#include <algorithm>
#include <memory>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/linear_algebra.hpp"
#include "engine/statrecalc.hpp"
#include "engine/toblockdiag.hpp"

namespace corvane {
namespace {

// Everything the driver owns, allocated once per run.
struct Averaging {
  NormalEquations eq;
  EquationCopies copies;
  SolutionArrays work;
};

void copyEquations(const NormalEquations& eq, EquationCopies& copies) {
  std::copy(eq.box.begin(), eq.box.end(), copies.boxs.begin());
  std::copy(eq.diag.begin(), eq.diag.end(), copies.diags.begin());
  std::copy_n(eq.last.begin(), kMaxParameters, copies.lasts.begin());
  std::copy(eq.corr.begin(), eq.corr.end(), copies.corrs.begin());
}

}  // namespace

void fitf2(Store& store, Printer& out) {
  useOneLibraryThread();
  const auto averaging = std::make_unique<Averaging>();
  NormalEquations& eq = averaging->eq;
  int& nstatadj = store.cstat.NSTATADJ;
  for (;;) {
    fillarrays(store, out, eq.diag, eq.last, eq.corr, eq.box, eq.dfl, eq.dxf3, eq.diagst, eq.dflst);
    copyEquations(eq, averaging->copies);
    toblockdiag(store, out, eq.diag, eq.last, eq.corr, eq.box, eq.dfl, eq.dxf3, eq.diagst, eq.dflst,
                averaging->work);
    if (nstatadj == 0) break;
    statrecalc(store);
    nstatadj += nstatadj > 0 ? -1 : 1;
  }
  // When the tens digit of IOUT is 1, getcovar(diags, lasts, corrs, boxs, dfl)
  // writes the covariance files here, from the copies of the last pass.
}

}  // namespace corvane
