#include "results/averaged_table.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/derived.hpp"
#include "results/ordered_text.hpp"
#include "results/output_file.hpp"

namespace corvane {
namespace {

const Format& lineFormat() {
  static const Format k("(A)");
  return k;
}

void writeLines(Printer& file, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) file.write(lineFormat(), line);
}

bool inReaction(const Store& store, int pt, int irea) { return store.cf2i.IREAF2(pt) == store.cf2i.RLIST(irea); }

// The grid points of reaction irea, ascending: their records are formed on
// several threads and written in this order.
std::vector<int> reactionPoints(const Store& store, int irea) {
  std::vector<int> points;
  for (int pt = 1; pt <= store.cf2i.NF2; ++pt) {
    if (inReaction(store, pt, irea)) points.push_back(pt);
  }
  return points;
}

// The declared sources acting on reaction irea, in the reaction's order.
std::vector<int> reactionSources(const Store& store, int irea) {
  std::vector<int> sources;
  for (int k = 1; k <= store.cf2i.NSYSREA(irea); ++k) sources.push_back(store.cf2i.ISYSREA(k, irea));
  return sources;
}

// 1, 2, ... up to n, but at most 99 (the two-digit list of a block header).
std::vector<int> headerSourceNumbers(int n) {
  std::vector<int> numbers;
  for (int k = 1; k <= std::min(n, 99); ++k) numbers.push_back(k);
  return numbers;
}

void writeBlockHeader(Printer& file, const Store& store, int irea, std::string_view label, int nsys,
                      const std::vector<int>& numbers) {
  static const Format k("(I5,A8,2I3,I5,F10.3,1X,A1,100I2)");
  // Energies from 10^6 GeV2 on do not fit F10.3: the same ten columns take
  // them with one decimal, and from 10^8 on in exponent form, so that every
  // reader of the fixed columns still reads the energy.
  static const Format kLarge("(I5,A8,2I3,I5,F10.1,1X,A1,100I2)");
  static const Format kHuge("(I5,A8,2I3,I5,1PE10.3,1X,A1,100I2)");
  const float s = store.cf2.COMEXP;
  const Format& format = s < 999999.9995f ? k : s < 99999999.95f ? kLarge : kHuge;
  file.write(format, store.cf2i.NF2REA(irea), label, nsys, nsys, store.cf2i.RLIST(irea), s, "O", numbers);
}

// x, y, Q2, value, statistical, uncorrelated systematic and total error of parameter p
// at grid point pt, with `y` the y column of the table.
void writeValueRecord(Printer& file, const Store& store, int pt, int p, float y) {
  static const Format k("(8E14.7)");
  const Cf2out& res = store.cf2out;
  file.write(k, store.cf2.XF2(pt), y, store.cf2.Q2F2(pt), res.AVE(p), res.ESTAT(p),
             uncorrelatedSystematic(res.EUNC(p), res.ESTAT(p)), res.ETOT(p));
}

std::vector<double> declaredEffects(const Store& store, const SolvedSources& s, int p,
                                    const std::vector<int>& sources) {
  std::vector<double> effects;
  for (int j : sources) {
    effects.push_back(declaredSourcePercent(s.corr(j, p), store.cf2outd.SHIFTERR(j), s.diag(p), store.cf2out.AVE(p)));
  }
  return effects;
}

// sqrt(lambda(k)) of every rotated source k = 1..NSYSTOT, at index k-1.
std::vector<double> lambdaRoots(const Store& store, const SolvedSources& s) {
  std::vector<double> roots;
  for (int k = 1; k <= store.cf2i.NSYSTOT; ++k) roots.push_back(std::sqrt(s.lambda(k)));
  return roots;
}

// The effects of the rotated sources on parameter p, into `effects`.
void rotatedEffectsPercent(const Store& store, const SolvedSources& s, int p, const std::vector<double>& roots,
                           std::vector<double>& effects) {
  effects.clear();
  for (int k = 1; k <= store.cf2i.NSYSTOT; ++k) {
    effects.push_back(
        rotatedSourcePercent(s.corr2(k, p), s.diag(p), roots[std::size_t(k) - 1], store.cf2out.AVE(p)));
  }
}

void rotatedEffectsAbsolute(const Store& store, const SolvedSources& s, int p, const std::vector<double>& roots,
                            std::vector<double>& effects) {
  effects.clear();
  for (int k = 1; k <= store.cf2i.NSYSTOT; ++k) {
    effects.push_back(rotatedSourceAbsolute(s.corr2(k, p), s.diag(p), roots[std::size_t(k) - 1]));
  }
}

void writeCorrelationMatrix(Printer& file, const Store& store, const SolvedSources& s) {
  static const Format kRow("(i4,100F10.6)");
  // A row of more than 100 sources goes on in records of 100 more, their
  // values in the same columns and the number field left blank.
  static const Format kMore("(4X,100F10.6)");
  constexpr std::size_t kPerRecord = 100;
  const int nsys = store.cf2i.NSYSTOT;
  writeLines(file, {"* ", "* Correlation matrix for systematic sources", "* "});
  std::vector<double> row(static_cast<std::size_t>(nsys));
  for (int i = 1; i <= nsys; ++i) {
    for (int j = 1; j <= nsys; ++j) row[static_cast<std::size_t>(j - 1)] = shiftCorrelation(s.v(i, j), s.v(i, i), s.v(j, j));
    const std::span<const double> all(row);
    file.write(kRow, i, all.first(std::min(all.size(), kPerRecord)));
    for (std::size_t from = kPerRecord; from < all.size(); from += kPerRecord) {
      file.write(kMore, all.subspan(from, std::min(all.size() - from, kPerRecord)));
    }
  }
}

// H = 1: a readable table, errors in percent; the header names every source of
// the run, the rows carry the reaction's own sources.
void writePercentTable(Printer& file, const Store& store, const SolvedSources& s) {
  static const Format kCount("(I5)");
  static const Format kPairs("(100(I5,':',I5))");
  static const Format kHeader("('*',A9,3A10,4X,100A10)");
  static const Format kRow("(4F12.6,100F6.2)");
  const Cf2i& i = store.cf2i;
  const Cf2out& res = store.cf2out;
  writeLines(file, {"* ", "*  All F2 and correlations (all errors are in percent) *", "* ",
                    "* Total number of data values: ", "* "});
  file.write(kCount, i.NF2);
  writeLines(file, {"* ", "* Number of data points by reaction type ", "* "});
  std::vector<int> pairs;
  for (int irea = 1; irea <= i.NREACT; ++irea) {
    pairs.push_back(i.RLIST(irea));
    pairs.push_back(i.NF2REA(irea));
  }
  file.write(kPairs, pairs);
  std::vector<std::string_view> names;
  for (int j = 1; j <= i.NSYSTOT; ++j) names.push_back(store.cn.SYSNAM(j).full().substr(0, 10));
  for (int irea = 1; irea <= i.NREACT; ++irea) {
    writeLines(file, {"* Reaction type"});
    file.write(kCount, i.RLIST(irea));
    file.write(kHeader, " Q2 ", " X ", " Val ", " Uncor ", names);
    const std::vector<int> sources = reactionSources(store, irea);
    for (int pt = 1; pt <= i.NF2; ++pt) {
      if (!inReaction(store, pt, irea)) continue;
      file.write(kRow, store.cf2.Q2F2(pt), store.cf2.XF2(pt), res.AVE(pt), 100 * res.EUNC(pt) / res.AVE(pt),
                 declaredEffects(store, s, pt, sources));
    }
  }
}

// H = 2: blocks per reaction with the declared sources of the reaction.
void writeDeclaredBlocks(Printer& file, const Store& store, const SolvedSources& s) {
  static const Format kEffects("(100F8.4)");
  for (int irea = 1; irea <= store.cf2i.NREACT; ++irea) {
    const std::vector<int> sources = reactionSources(store, irea);
    writeBlockHeader(file, store, irea, "AVE", store.cf2i.NSYSREA(irea), sources);
    const std::vector<int> points = reactionPoints(store, irea);
    writeInOrder(file.stream(), static_cast<int>(points.size()), [&](Printer& part, int first, int end) {
      for (int k = first; k < end; ++k) {
        const int pt = points[static_cast<std::size_t>(k)];
        writeValueRecord(part, store, pt, pt, store.cf2.YF2(pt));
        part.write(kEffects, declaredEffects(store, s, pt, sources));
      }
    });
  }
}

// H = 3: blocks per reaction with all rotated (uncorrelated) sources; the
// variant that the table client reads.
void writeRotatedBlocks(Printer& file, const Store& store, const SolvedSources& s) {
  static const Format kEffects("(100F8.4)");
  const int nsys = store.cf2i.NSYSTOT;
  const std::vector<int> numbers = headerSourceNumbers(nsys);
  const std::vector<double> roots = lambdaRoots(store, s);
  for (int irea = 1; irea <= store.cf2i.NREACT; ++irea) {
    writeBlockHeader(file, store, irea, "AVE", nsys, numbers);
    const std::vector<int> points = reactionPoints(store, irea);
    writeInOrder(file.stream(), static_cast<int>(points.size()), [&](Printer& part, int first, int end) {
      std::vector<double> effects;
      for (int k = first; k < end; ++k) {
        const int pt = points[static_cast<std::size_t>(k)];
        writeValueRecord(part, store, pt, pt, store.cf2.YF2(pt));
        rotatedEffectsPercent(store, s, pt, roots, effects);
        part.write(kEffects, effects);
      }
    });
  }
}

void writeTab(const Store& store, const SolvedSources& s, int variant) {
  static const Format kCount("(I5)");
  OutputFile tab("output/tab.dat");
  Printer& file = tab.printer();
  writeLines(file, {"*  Total number of systematic sources *"});
  file.write(kCount, store.cf2i.NSYSTOT);
  if (variant != 3) writeCorrelationMatrix(file, store, s);
  if (variant == 1) writePercentTable(file, store, s);
  if (variant == 2) writeDeclaredBlocks(file, store, s);
  if (variant == 3) writeRotatedBlocks(file, store, s);
  tab.close();
}

// One structure-function table: parameter p = offset + pt for grid point pt,
// rotated sources in absolute units.
void writeStructureFunction(const Store& store, const SolvedSources& s, const std::string& path,
                            std::string_view label, int offset) {
  static const Format kEffects("(100F8.4)");
  const int nsys = store.cf2i.NSYSTOT;
  const std::vector<int> numbers = headerSourceNumbers(nsys);
  const std::vector<double> roots = lambdaRoots(store, s);
  OutputFile table(path);
  Printer& file = table.printer();
  for (int irea = 1; irea <= store.cf2i.NREACT; ++irea) {
    writeBlockHeader(file, store, irea, label, nsys, numbers);
    const std::vector<int> points = reactionPoints(store, irea);
    writeInOrder(file.stream(), static_cast<int>(points.size()), [&](Printer& part, int first, int end) {
      std::vector<double> effects;
      for (int k = first; k < end; ++k) {
        const int pt = points[static_cast<std::size_t>(k)];
        const int p = offset + pt;
        writeValueRecord(part, store, pt, p, store.cf2.YMAXF2(pt));
        rotatedEffectsAbsolute(store, s, p, roots, effects);
        part.write(kEffects, effects);
      }
    });
  }
  table.close();
}

}  // namespace

void writeAveragedTables(const Store& store, const SolvedSources& solved) {
  if (store.cf2i.IAVMETH == 0) {
    const int variant = decimalDigit(store.cdebug.IOUT, 2);
    if (variant != 0) writeTab(store, solved, variant);
    return;
  }
  const int nf2 = store.cf2i.NF2;
  const bool fl = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  writeStructureFunction(store, solved, "output/f2.dat", "F2", 0);
  if (fl) writeStructureFunction(store, solved, "output/fl.dat", "FL", nf2);
  if (decimalDigit(store.cf2i.IAVMETH, 1) == 1) {
    writeStructureFunction(store, solved, "output/xf3.dat", "XF3", fl ? 2 * nf2 : nf2);
  }
}

}  // namespace corvane
