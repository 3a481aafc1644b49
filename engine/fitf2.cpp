#include "engine/fitf2.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "engine/arrays.hpp"
#include "engine/fillarrays.hpp"
#include "engine/linear_algebra.hpp"
#include "engine/statrecalc.hpp"
#include "engine/toblockdiag.hpp"
#include "results/field_limits.hpp"
#include "results/getcovar.hpp"
#include "run/parallel.hpp"

namespace corvane {
namespace {

// Everything the driver owns, allocated once per run.
struct Averaging {
  explicit Averaging(const EngineSizes& n) : eq(n), copies(n), work(n) {}
  NormalEquations eq;
  EquationCopies copies;
  SolutionArrays work;
};

// The couplings are copied only when `couplings` is set.
void copyEquations(const NormalEquations& eq, EquationCopies& copies, bool couplings) {
  std::copy(eq.box.begin(), eq.box.end(), copies.boxs.begin());
  std::copy(eq.diag.begin(), eq.diag.end(), copies.diags.begin());
  std::copy_n(eq.last.begin(), copies.lasts.size(), copies.lasts.begin());
  if (!couplings) return;
  // The couplings are megabytes at capacity, their copy's pages new: in
  // pieces on threadCount() threads.
  constexpr long kPiece = 1 << 16;
  const long size = static_cast<long>(eq.corr.size());
  forEachPiece(static_cast<int>((size + kPiece - 1) / kPiece), [&](int first, int end) {
    const auto from = eq.corr.begin() + first * kPiece;
    std::copy(from, eq.corr.begin() + std::min(size, end * kPiece), copies.corrs.begin() + first * kPiece);
  });
}

// Runs `beside` on another thread while `main` runs on this one; a failure
// of `main` is raised first, then one of `beside`. The other thread (and the
// threads it starts) run at nice 10: against a thread of normal priority it
// gets about a tenth of a core, so `beside` takes mostly what `main` leaves
// of the cores instead of slowing it down, and still goes on at that rate
// should other programs keep the cores busy once `main` has ended.
void runBeside(const std::function<void()>& beside, const std::function<void()>& main) {
  std::exception_ptr besideFailure;
  std::thread thread([&] {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);  // only the time changes if refused
    try {
      beside();
    } catch (...) {
      besideFailure = std::current_exception();
    }
  });
  try {
    main();
  } catch (...) {
    thread.join();
    throw;
  }
  thread.join();
  if (besideFailure) std::rethrow_exception(besideFailure);
}

}  // namespace

void fitf2(Store& store, Printer& out) { fitf2(store, out, [](const MovedMeasurements&) {}); }

void fitf2(Store& store, Printer& out, const std::function<void(const MovedMeasurements&)>& beside) {
  useOneLibraryThread();
  // The parameters of this run: the tables are sized to them before the first pass.
  StoreSizes sizes;
  sizes.parameters = parameterCount(store);
  checkResultFields(store, sizes.parameters);
  growStore(store, sizes);
  const auto averaging =
      std::make_unique<Averaging>(EngineSizes(sizes.parameters, store.cf2i.NF2, store.cf2i.NSYSTOT));
  NormalEquations& eq = averaging->eq;
  // Without FL or xF3 blocks the couplings stay as assembled (but for their
  // return from logarithms under LOGAVE, after the solution): the covariance
  // output then takes them instead of a copy of its own (megabytes at
  // capacity).
  const bool copiedCouplings = store.cf2i.IAVMETH != 0 || store.cstat.LOGAVE;
  int& nstatadj = store.cstat.NSTATADJ;
  for (;;) {
    fillarrays(store, out, eq.diag, eq.last, eq.corr, eq.box, eq.dfl, eq.dxf3, eq.diagst, eq.dflst);
    copyEquations(eq, averaging->copies, copiedCouplings);
    toblockdiag(store, out, eq.diag, eq.last, eq.corr, eq.box, eq.dfl, eq.dxf3, eq.diagst, eq.dflst,
                averaging->work);
    if (nstatadj == 0) break;
    statrecalc(store);
    nstatadj += nstatadj > 0 ? -1 : 1;
  }
  const MovedMeasurements& moved = averaging->work.moved;
  if (decimalDigit(store.cdebug.IOUT, 1) != 1) {
    beside(moved);
    return;
  }
  const EquationCopies& c = averaging->copies;
  const Mat corrs = copiedCouplings ? c.corrs.view() : eq.corr.view();
  runBeside([&] { beside(moved); }, [&] { getcovar(store, out, c.diags, c.lasts, corrs, c.boxs, eq.dfl, eq.dxf3); });
}

}  // namespace corvane
