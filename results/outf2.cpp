#include "results/outf2.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "results/output_file.hpp"
#include "results/source_sums.hpp"
#include "run/parallel.hpp"

namespace corvane {
namespace {

// Values and errors of every (point, data set) back from logarithms.
void convertFromLogarithms(Store& store) {
  Cf2& f = store.cf2;
  forEachPiece(store.cf2i.NF2, [&](int first, int end) {
    for (int p = first + 1; p <= end; ++p) {
      for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
        const float value = std::exp(f.F2EXP(p, d));
        f.F2EXP(p, d) = value;
        f.TOTUCEXP(p, d) *= value;
        for (float& gamma : f.SYSEXP.values(p, d)) gamma *= value;
      }
    }
  });
}

struct Mode {
  bool fitted;  // values moved by the shifts, errors after the fit
  bool withY;
};

// The records IOUT's units digit asks for (1 to 4), none otherwise.
std::optional<Mode> recordsMode(const Store& store) {
  const int m = decimalDigit(store.cdebug.IOUT, 0);
  if (m < 1 || m > 4) return std::nullopt;
  return Mode{m == 2 || m == 4, m >= 3};
}

// Of every (point, data set), measured or not, the value and the error that
// the records show: raw values with their error before the fit (all sources
// at full size), or values moved by the fitted shifts of the sources with
// their error after the fit (each source at its fitted error).
struct MeasurementColumns {
  explicit MeasurementColumns(const Store& store)
      : value({std::max(store.cf2i.NF2, 1), std::max(store.cf2i.NDATASET, 1)}),
        error({std::max(store.cf2i.NF2, 1), std::max(store.cf2i.NDATASET, 1)}) {}
  Table<double, 2> value;
  Table<float, 2> error;
};

// The fitted values and errors of data set d: those of its measured points
// from `moved` (the errors when it holds them), the others' sums (of the
// shifts such a point may still carry) formed here.
void fillMovedColumns(const Store& store, int d, const MovedMeasurements& moved, std::vector<int>& unmeasured,
                      std::vector<double>& sums, MeasurementColumns& c) {
  const std::vector<int>& points = moved.points[std::size_t(d - 1)];
  const std::vector<double>& values = moved.moved[std::size_t(d - 1)];
  const bool withErrors = !moved.fittedErrorSquares.empty();
  unmeasured.clear();
  std::size_t k = 0;
  for (int p = 1; p <= store.cf2i.NF2; ++p) {
    if (k < points.size() && points[k] == p) {
      if (withErrors) c.error(p, d) = static_cast<float>(std::sqrt(moved.fittedErrorSquares[std::size_t(d - 1)][k]));
      c.value(p, d) = values[k++];
    } else {
      unmeasured.push_back(p);
    }
  }
  sumOverSources(store, d, unmeasured, sums.data(), [&](int p) { return double{store.cf2.F2EXP(p, d)}; },
                 [&store](const auto& g, int j) { return g * double{store.cf2out.SHIFT(j)}; });
  for (std::size_t u = 0; u < unmeasured.size(); ++u) c.value(unmeasured[u], d) = sums[u];
  if (!withErrors) return;
  const FittedErrorSquare error{store, d};
  sumOverSources(store, d, unmeasured, sums.data(), error, error);
  for (std::size_t u = 0; u < unmeasured.size(); ++u) c.error(unmeasured[u], d) = static_cast<float>(std::sqrt(sums[u]));
}

// Every data set's columns are its own: the data sets are shared out among
// threads. The fitted values of the measured points are taken from `moved`
// when given, and their errors when it holds them: they are the same sums,
// formed once for the chi2 (the errors in the same pass over the shifts).
void fillColumns(const Store& store, Mode mode, const MovedMeasurements* moved, MeasurementColumns& c) {
  const Cf2& f = store.cf2;
  std::vector<int> all(static_cast<std::size_t>(std::max(store.cf2i.NF2, 0)));
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k) + 1;
  forEachPiece(store.cf2i.NDATASET, [&](int first, int end) {
    std::vector<double> sums(all.size());
    std::vector<int> unmeasured;
    for (int d = first + 1; d <= end; ++d) {
      const bool errorsMoved = mode.fitted && moved != nullptr && !moved->fittedErrorSquares.empty();
      if (mode.fitted && !errorsMoved) {
        const FittedErrorSquare error{store, d};
        sumOverSources(store, d, all, sums.data(), error, error);
      } else if (!mode.fitted) {
        const auto uncorrelated2 = [&](int p) {
          const double unc = f.TOTUCEXP(p, d);
          return unc * unc;
        };
        sumOverSources(store, d, all, sums.data(), uncorrelated2, [](const auto& g, int) { return g * g; });
      }
      if (!errorsMoved) {
        for (const int p : all) c.error(p, d) = static_cast<float>(std::sqrt(sums[std::size_t(p - 1)]));
      }
      if (mode.fitted && moved != nullptr) {
        fillMovedColumns(store, d, *moved, unmeasured, sums, c);
        continue;
      }
      if (mode.fitted) {
        sumOverSources(store, d, all, sums.data(), [&](int p) { return double{f.F2EXP(p, d)}; },
                       [&store](const auto& g, int j) { return g * double{store.cf2out.SHIFT(j)}; });
      }
      for (const int p : all) c.value(p, d) = mode.fitted ? sums[std::size_t(p - 1)] : double{f.F2EXP(p, d)};
    }
  });
}

class ReactionWriter {
 public:
  ReactionWriter(const Store& store, const MeasurementColumns& measurements, Mode mode, int reaction)
      : store_(store), measurements_(measurements), mode_(mode), reaction_(reaction) {
    for (int d = 1; d <= store.cf2i.NDATASET; ++d) {
      if (store.cf2i.IREASET(d) == reaction) dataSets_.push_back(d);
    }
  }

  // The (value, error) pairs of the reaction's data sets, AVE and ETOT at point p.
  const std::vector<double>& columns(int p) {
    columns_.clear();
    for (int d : dataSets_) {
      columns_.push_back(measurements_.value(p, d));
      columns_.push_back(measurements_.error(p, d));
    }
    columns_.push_back(store_.cf2out.AVE(p));
    columns_.push_back(store_.cf2out.ETOT(p));
    return columns_;
  }

  void writePoint(Printer& group, Printer& all, int p) {
    static const Format kGroupRecord("(F13.8,20E13.5)");
    static const Format kAllRecord("(2E13.6,20E13.5)");
    const Cf2& f = store_.cf2;
    // Stays empty without y, so that one record layout serves both cases.
    std::vector<float> yColumn;
    if (mode_.withY) yColumn.push_back(f.YF2(p));
    const std::vector<double>& values = columns(p);
    group.write(kGroupRecord, f.XF2(p), yColumn, values);
    all.write(kAllRecord, f.Q2F2(p), f.XF2(p), yColumn, values);
  }

  int reaction() const { return reaction_; }

  // Whether one of the reaction's data sets measures grid point p.
  bool measures(int p) const {
    // A stored value of exactly 0 stands for no measurement.
    for (int d : dataSets_) {
      if (store_.cf2.F2EXP(p, d) != 0) return true;
    }
    return false;
  }

 private:
  const Store& store_;
  const MeasurementColumns& measurements_;
  Mode mode_;
  int reaction_;
  std::vector<int> dataSets_;
  std::vector<double> columns_;
};

// The Q2 groups of one reaction and their records, not yet written.
ReactionRecords formReaction(const Store& store, ReactionWriter& writer, std::vector<char>& written) {
  const int nf2 = store.cf2i.NF2;
  // With xF3 a grid point holds both lepton charges: it belongs to every
  // reaction that measures it.
  const bool shared = decimalDigit(store.cf2i.IAVMETH, 1) == 1;
  const auto member = [&](int p) {
    return !written[p] && (shared ? writer.measures(p) : store.cf2i.IREAF2(p) == writer.reaction());
  };
  // The points of each Q2 group, in point order.
  std::vector<std::vector<int>> groupPoints;
  ReactionRecords records;
  records.reaction = writer.reaction();
  for (int p = 1; p <= nf2; ++p) {
    if (!member(p)) continue;
    ReactionRecords::Group& group = records.groups.emplace_back();
    std::vector<int>& points = groupPoints.emplace_back();
    group.q2 = store.cf2.Q2F2(p);
    for (int p2 = p; p2 <= nf2; ++p2) {
      if (!member(p2) || store.cf2.Q2F2(p2) != group.q2) continue;
      written[p2] = 1;
      points.push_back(p2);
    }
    group.points = static_cast<int>(points.size());
  }
  // The records of the groups are formed on threadCount() threads, each
  // with its own writer, and written afterwards in group order.
  forEachPiece(static_cast<int>(records.groups.size()), [&](int first, int end) {
    ReactionWriter local = writer;
    for (int g = first; g < end; ++g) {
      ReactionRecords::Group& group = records.groups[static_cast<std::size_t>(g)];
      std::ostream groupText(&group.groupRecords);
      std::ostream allText(&group.allRecords);
      Printer groupPrinter(groupText);
      Printer allPrinter(allText);
      for (const int p : groupPoints[static_cast<std::size_t>(g)]) local.writePoint(groupPrinter, allPrinter, p);
    }
  });
  return records;
}

// The files of one reaction, finished, appended to `files` in the order of
// their closing: the per-Q2 files, the reaction's file, its index.
void writeReaction(const ReactionRecords& records, Outf2Files& files) {
  static const Format kIndexRecord("(F8.2,i4)");
  const std::string r = std::to_string(records.reaction);
  auto index = std::make_unique<OutputFile>("output/" + r + "q2.dat");
  auto all = std::make_unique<OutputFile>("output/" + r + ".dat");
  for (const ReactionRecords::Group& group : records.groups) {
    auto file = std::make_unique<OutputFile>(perQ2FileName(records.reaction, group.q2));
    group.groupRecords.writeTo(file->printer().stream());
    group.allRecords.writeTo(all->printer().stream());
    index->printer().write(kIndexRecord, group.q2, group.points);
    file->finish();
    files.push_back(std::move(file));
  }
  all->finish();
  index->finish();
  files.push_back(std::move(all));
  files.push_back(std::move(index));
}

}  // namespace

std::string perQ2FileName(int reaction, float q2) {
  static const Format kName("(F8.2,'.dat')");
  std::string name = kName.render(q2);
  // F8.2 pads on the left, so the blanks go, as does a record's closing newline: reaction 615 at
  // 8.5 gives output/615_8.50.dat.
  name.erase(0, name.find_first_not_of(' '));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "output/" + std::to_string(reaction) + "_" + name;
}

bool recordsUseFittedErrors(const Store& store) {
  const std::optional<Mode> mode = recordsMode(store);
  return mode && mode->fitted && !store.cstat.LOGAVE;
}

Outf2Records formOutf2Records(Store& store, const MovedMeasurements* moved) {
  // The moved values are those of the logarithms under LOGAVE.
  if (store.cstat.LOGAVE) {
    convertFromLogarithms(store);
    moved = nullptr;
  }
  Outf2Records records;
  const std::optional<Mode> recordMode = recordsMode(store);
  if (!recordMode) return records;
  const Mode mode = *recordMode;
  const auto measurements = std::make_unique<MeasurementColumns>(store);
  fillColumns(store, mode, moved, *measurements);
  std::vector<char> written(static_cast<std::size_t>(store.cf2i.NF2) + 1, 0);
  for (int i = 1; i <= store.cf2i.NREACT; ++i) {
    ReactionWriter writer(store, *measurements, mode, store.cf2i.RLIST(i));
    if (decimalDigit(store.cf2i.IAVMETH, 1) == 1) written.assign(written.size(), 0);
    records.push_back(formReaction(store, writer, written));
  }
  return records;
}

Outf2Files writeOutf2Files(const Outf2Records& records) {
  Outf2Files files;
  for (const ReactionRecords& reaction : records) writeReaction(reaction, files);
  return files;
}

void closeOutf2Files(Outf2Files& files) {
  for (const std::unique_ptr<OutputFile>& file : files) file->close();
  files.clear();
}

void writeOutf2Records(const Outf2Records& records) {
  Outf2Files files = writeOutf2Files(records);
  closeOutf2Files(files);
}

void outf2(Store& store, Printer& /*out*/) { writeOutf2Records(formOutf2Records(store)); }

}  // namespace corvane
