#include "results/writef2fl.hpp"

#include <cmath>
#include <vector>

#include "results/output_file.hpp"

namespace corvane {
namespace {

struct Chi2Count {
  double chi2 = 0;
  int ndf = 0;
};

// Correlation in percent, truncated toward zero; 0 where it is undefined.
// The ratio is formed before the factor 100 so that a diagonal element, whose
// ratio is exactly 1, always shows 100.
int percentCorrelation(View<double, 2> v, int i, int j) {
  const double r = 100 * (v(i, j) / std::sqrt(v(i, i) * v(j, j)));
  return std::isfinite(r) ? static_cast<int>(r) : 0;
}

void printCorrelations(const Store& store, Printer& out, View<double, 2> v) {
  static const Format kHeader("(A4,50(I4))");
  static const Format kRow("(I4,50(I4))");
  const int nsys = store.cf2i.NSYSTOT;
  out.free(" ");
  out.free("Correlation of systematics");
  std::vector<int> numbers;
  for (int j = 1; j <= nsys; ++j) numbers.push_back(j);
  out.write(kHeader, " ", numbers);
  for (int i = 1; i <= nsys; ++i) {
    for (int j = 1; j <= nsys; ++j) numbers[static_cast<std::size_t>(j - 1)] = percentCorrelation(v, i, j);
    out.write(kRow, i, numbers);
  }
}

// chi2 of the measurements at the extracted F2 and FL moved by the fitted
// shifts; each point takes one degree of freedom for F2 and one for a fitted FL.
Chi2Count dataChi2(const Store& store) {
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  const int nf2 = store.cf2i.NF2;
  Chi2Count sum;
  for (int p = 1; p <= nf2; ++p) {
    const double fl = res.AVE(nf2 + p);
    sum.ndf -= fl != 0 ? 2 : 1;
    for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
      if (f.F2EXP(p, d) == 0) continue;
      ++sum.ndf;
      const double predicted = res.AVE(p) - f.FLCOEXP(p, d) * fl;
      double shifted = f.F2EXP(p, d);
      for (int s = 1; s <= store.cf2i.NSYSTOT; ++s) shifted += double{f.SYSEXP(s, p, d)} * res.SHIFT(s);
      const double pull = (predicted - shifted) / f.TOTUCEXP(p, d);
      sum.chi2 += pull * pull;
    }
  }
  return sum;
}

void printChi2(const Store& store, Printer& out, Chi2Count sum) {
  static const Format kWithout("('chi2/dof (no systematics)   =',F6.2,'/',I6)");
  static const Format kWith("('chi2/dof (with systematics) =',F6.2,'/',I6)");
  out.free(" ");
  out.free(" ");
  out.write(kWithout, sum.chi2, sum.ndf);
  for (int s = 1; s <= store.cf2i.NSYSTOT; ++s) sum.chi2 += double{store.cf2out.SHIFT(s)} * store.cf2out.SHIFT(s);
  out.write(kWith, sum.chi2, sum.ndf);
  out.free(" ");
  out.free(" ");
}

// F2 with its uncorrelated error, FL with the statistical part of its error.
void writeRows(const Store& store, Printer& out, Printer& file) {
  static const Format kRow("(F10.2,2F10.6,6F10.3)");
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  const int nf2 = store.cf2i.NF2;
  for (int p = 1; p <= nf2; ++p) {
    const int l = nf2 + p;
    out.write(kRow, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p),
              res.AVE(l), res.ESTAT(l), res.ETOT(l));
    file.write(kRow, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p),
               res.AVE(l), res.ESTAT(l), res.ETOT(l));
  }
}

}  // namespace

void writef2fl(const Store& store, Printer& out, View<double, 2> v) {
  static const Format kTitles("(9A10)");
  static const Format kDashes("(94('-'))");
  const int iavmeth = store.cf2i.IAVMETH;
  const int nsf = 1 + (decimalDigit(iavmeth, 0) == 1) + (decimalDigit(iavmeth, 1) == 1);

  printCorrelations(store, out, v);
  out.free(" ");
  out.free(" ");
  printChi2(store, out, dataChi2(store));
  if (nsf == 2) {
    out.write(kTitles, " q2 ", " x ", " y ", " F2 ", " F2 stat", " F2 tot", " FL ", " FL stat", " FL tot");
    out.write(kDashes);
  }
  OutputFile file("output/f2fl.dat");
  if (nsf == 2) writeRows(store, out, file.printer());
  file.close();
  out.write(kDashes);
  out.free(" ");
  out.free(" ");
}

}  // namespace corvane
