#include "results/writef2fl.hpp"

#include <cmath>
#include <span>
#include <string>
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

bool flExtracted(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 0) == 1; }
bool xf3Extracted(const Store& store) { return decimalDigit(store.cf2i.IAVMETH, 1) == 1; }

// Parameter number of the xF3 of grid point p.
int xf3Parameter(const Store& store, int p) { return (flExtracted(store) ? 2 : 1) * store.cf2i.NF2 + p; }

// chi2 of the measurements at the extracted F2, FL and xF3 moved by the fitted
// shifts; each point takes one degree of freedom for F2 and one for each
// fitted FL or xF3 (a frozen one is exactly 0).
Chi2Count dataChi2(const Store& store) {
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  const int nf2 = store.cf2i.NF2;
  Chi2Count sum;
  for (int p = 1; p <= nf2; ++p) {
    const double fl = flExtracted(store) ? res.AVE(nf2 + p) : 0.0;
    const double xf3 = xf3Extracted(store) ? res.AVE(xf3Parameter(store, p)) : 0.0;
    sum.ndf -= 1 + (fl != 0) + (xf3 != 0);
    for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
      if (f.F2EXP(p, d) == 0) continue;
      ++sum.ndf;
      double predicted = res.AVE(p) - f.FLCOEXP(p, d) * fl;
      if (xf3 != 0) {
        const double charge = store.cf2i.IREASET(d) == 615 ? 1.0 : -1.0;
        predicted -= charge * f.F3COEXP(p, d) * xf3;
      }
      double shifted = f.F2EXP(p, d);
      const std::span<const int> sources = f.SYSEXP.sources(p, d);
      const std::span<const float> gamma = f.SYSEXP.values(p, d);
      for (std::size_t a = 0; a < sources.size() && sources[a] <= store.cf2i.NSYSTOT; ++a) {
        if (gamma[a] != 0) shifted += double{gamma[a]} * res.SHIFT(sources[a]);
      }
      const double pull = (predicted - shifted) / f.TOTUCEXP(p, d);
      sum.chi2 += pull * pull;
    }
  }
  return sum;
}

void printChi2(const Store& store, Printer& out, Chi2Count sum) {
  static const Format kWithout("('chi2/dof (no systematics)   =',F6.2,'/',I6)");
  static const Format kWith("('chi2/dof (with systematics) =',F6.2,'/',I6)");
  static const Format kWithoutWide("('chi2/dof (no systematics)   =',F12.2,'/',I10)");
  static const Format kWithWide("('chi2/dof (with systematics) =',F12.2,'/',I10)");
  out.free(" ");
  out.free(" ");
  out.writeWhole(kWithout, kWithoutWide, sum.chi2, sum.ndf);
  for (int s = 1; s <= store.cf2i.NSYSTOT; ++s) sum.chi2 += double{store.cf2out.SHIFT(s)} * store.cf2out.SHIFT(s);
  out.writeWhole(kWith, kWithWide, sum.chi2, sum.ndf);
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

// The lepton charges measured at grid point p: "e-", "e+" or "e-e+".
std::string chargesAt(const Store& store, int p) {
  bool electrons = false;
  bool positrons = false;
  for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
    if (store.cf2.F2EXP(p, d) == 0) continue;
    (store.cf2i.IREASET(d) == 615 ? positrons : electrons) = true;
  }
  return std::string(electrons ? "e-" : "") + (positrons ? "e+" : "");
}

// With xF3: the columns of the FL table (F2 with its uncorrelated error, FL
// when extracted with its statistical error), then xF3 with its statistical
// and total errors. The printout adds the lepton charges of the point's data.
void writeXf3Table(const Store& store, Printer& out, Printer& file) {
  static const Format kTitles2("(9A10,A8)");
  static const Format kTitles3("(12A10,A8)");
  static const Format kRow2("(F10.2,2F10.6,6F10.3)");
  static const Format kRow3("(F10.2,2F10.6,9F10.3)");
  static const Format kPrinted2("(F10.2,2F10.6,6F10.3,A8)");
  static const Format kPrinted3("(F10.2,2F10.6,9F10.3,A8)");
  static const Format kDashes("(94('-'))");
  const bool fl = flExtracted(store);
  const Cf2& f = store.cf2;
  const Cf2out& res = store.cf2out;
  const int nf2 = store.cf2i.NF2;
  if (fl) {
    out.write(kTitles3, " q2 ", " x ", " y ", " F2 ", " F2 stat", " F2 tot", " FL ", " FL stat", " FL tot",
              " xF3 ", " xF3 stat", " xF3 tot", " charges");
  } else {
    out.write(kTitles2, " q2 ", " x ", " y ", " F2 ", " F2 stat", " F2 tot", " xF3 ", " xF3 stat", " xF3 tot",
              " charges");
  }
  out.write(kDashes);
  for (int p = 1; p <= nf2; ++p) {
    const int l = nf2 + p;
    const int x = xf3Parameter(store, p);
    const std::string charges = chargesAt(store, p);
    if (fl) {
      out.write(kPrinted3, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p), res.AVE(l),
                res.ESTAT(l), res.ETOT(l), res.AVE(x), res.ESTAT(x), res.ETOT(x), charges);
      file.write(kRow3, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p), res.AVE(l),
                 res.ESTAT(l), res.ETOT(l), res.AVE(x), res.ESTAT(x), res.ETOT(x));
    } else {
      out.write(kPrinted2, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p), res.AVE(x),
                res.ESTAT(x), res.ETOT(x), charges);
      file.write(kRow2, f.Q2F2(p), f.XF2(p), f.YMAXF2(p), res.AVE(p), res.EUNC(p), res.ETOT(p), res.AVE(x),
                 res.ESTAT(x), res.ETOT(x));
    }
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
  if (nsf == 2 && !xf3Extracted(store)) {
    out.write(kTitles, " q2 ", " x ", " y ", " F2 ", " F2 stat", " F2 tot", " FL ", " FL stat", " FL tot");
    out.write(kDashes);
  }
  OutputFile file("output/f2fl.dat");
  if (xf3Extracted(store)) {
    writeXf3Table(store, out, file.printer());
  } else if (nsf == 2) {
    writeRows(store, out, file.printer());
  }
  file.close();
  out.write(kDashes);
  out.free(" ");
  out.free(" ");
}

}  // namespace corvane
