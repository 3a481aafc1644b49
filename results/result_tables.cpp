/*
 * Writes one table per reaction by scanning all grid points for each RLIST entry, so rows keep the
 * order of the points. Each matching point goes to the printout and, with more decimals, to the
 * file of its reaction.
 */
#include "results/result_tables.hpp"

#include "results/output_file.hpp"

namespace corvane {

std::string xsecFileName(int reaction) { return "output/xsec" + std::to_string(reaction); }

void writeResultTables(const Store& store, Printer& out) {
  static const Format kReaction("(' Reaction = ',i5)");
  static const Format kHeader("(7A10)");
  static const Format kScreenRow("(F10.2,E14.4,5F10.4)");
  static const Format kFileRow("(F10.2,E14.4,5F14.8)");
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  out.free(" ");
  out.free("Output F2:");
  out.free(" ");
  for (int irea = 1; irea <= store.cf2i.NREACT; ++irea) {
    const int reaction = store.cf2i.RLIST(irea);
    out.free(" ");
    out.write(kReaction, reaction);
    out.free(" ");
    out.write(kHeader, " Q2  ", " X  ", "  Y  ", " X-sect", " E-Uncor", " E-Corr", " E-Total");
    // Opened before the scan, so a reaction without grid points still gets a file, an empty one.
    OutputFile file(xsecFileName(reaction));
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
      if (store.cf2i.IREAF2(pt) != reaction) continue;
      out.write(kScreenRow, f.Q2F2(pt), f.XF2(pt), f.YF2(pt), res.AVE(pt), res.EUNC(pt), res.ECOR(pt), res.ETOT(pt));
      file.printer().write(kFileRow, f.Q2F2(pt), f.XF2(pt), f.YF2(pt), res.AVE(pt), res.EUNC(pt), res.ECOR(pt),
                           res.ETOT(pt));
    }
    // Needed in each turn of the loop: without it the destructor would discard the rows.
    file.close();
  }
}

}  // namespace corvane
