// Covariance output: the total covariance of the averaged parameters (sources
// included) as a correlation matrix, its inverse, and in FL extractions the
// F2-FL errors and correlation of every grid point.
#pragma once

#include <cstddef>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane {

// getcovar: after the last averaging pass, when the tens digit of IOUT is 1.
// The normal matrix of that pass is A = [[K, C^T], [C, B]]: K the parameter
// block (diagonal plus one F2-FL coupling per grid point in FL extractions, a
// 2x2 or 3x3 block per grid point with xF3),
// C = corrs, B = boxs. Its inverse is never formed; with S = B - C.K^-1.C^T,
//   covariance of the parameters  K^-1 + K^-1.C^T.S^-1.C.K^-1
//   its inverse                   K - C^T.B^-1.C
// are produced one block of rows at a time, O(NPAR^2·NSYSTOT).
//   store (in)  IAVMETH, NF2, NPAR, NSYSTOT, IREAF2, Q2F2, XF2, AVE, ETOT
//   out   (out) "Get covariance matrix", "Inverting...", "Done IFail=" (0, or -1
//               when K or S is singular); the same for "Get variance matrix"
//               (-1 when B is not positive definite)
//   diags (in)  [NPAR]            diagonal of K, as assembled in the last pass
//   lasts (in)  [NPAR]            right-hand sides; not used
//   corrs (in/out) [NSYSTOT,NPAR] parameter-source couplings, as assembled; with
//                                 xF3 the columns of frozen parameters are set to 0
//                                 and those parameters get a unit diagonal
//   boxs  (in)  [NSYSTOT,NSYSTOT] source block, as assembled
//   dfl   (in)  [NF2]             F2-FL couplings as the FL decoupling left them
//                                 (0 where FL is frozen); used only when the units
//                                 digit of IAVMETH is 1
//   dxf3  (in)  [2*NF2]           F2-xF3 and FL-xF3 couplings as the point-block
//                                 reduction left them (0 where a member is frozen);
//                                 used only when the tens digit of IAVMETH is 1
// Replaces output/covar.dat and output/var.dat, in FL extractions
// output/f2flcor.dat and output/f2flcorst.dat, and with xF3 output/xf3cor.dat
// and output/xf3corst.dat. A singular matrix is reported by its "Done IFail="
// line only; the files are written in any case.
// How much of var.dat getcovar may take back from the file: its matrix is
// symmetric, and while the formatted fields of its upper triangle (above the
// diagonal blocks of rows) take at most `mirroredVarBytes`, the lower
// triangle's fields are copied from that text, read back through a mapping of
// the file as written, instead of being computed and formatted twice (same
// bytes either way).
// `screenedCorrelations`: whether covar.dat's fields are screened by an
// approximate product and only those near a change of their text computed
// exactly (the same bytes as all of them exact).
struct CovarianceMemory {
  std::size_t mirroredVarBytes = std::size_t{512} << 20;
  bool screenedCorrelations = true;
};

// Whether var.dat's rows of order `npar` are copied from the rows above
// within `limits`: only while a row is one record and the triangle fits.
bool varRowsMirrored(int npar, const CovarianceMemory& limits);

void getcovar(const Store& store, Printer& out, View<double, 1> diags, View<double, 1> lasts,
              View<double, 2> corrs, View<double, 2> boxs, View<double, 1> dfl, View<double, 1> dxf3 = {},
              const CovarianceMemory& limits = {});

}  // namespace corvane
