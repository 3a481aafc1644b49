#include "input/placement.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/input_errors.hpp"
#include "run/warning.hpp"
#include "theory/f2swim.hpp"
#include "theory/fitfract.hpp"

namespace corvane {
namespace {

// One number per (energy slot, reaction, x node, Q2 line), unique within the run.
std::uint64_t keyOf(int slot, int reactionPos, int i, int j, int reactions, const Grid& grid) {
  const auto index = [](int value) { return static_cast<std::uint64_t>(value - 1); };
  const auto nr = static_cast<std::uint64_t>(std::max(reactions, 1));
  const auto nx = static_cast<std::uint64_t>(std::max(grid.nx(), 1));
  const auto nq = static_cast<std::uint64_t>(std::max(grid.nq(), 1));
  return ((index(slot) * nr + index(reactionPos)) * nx + index(i)) * nq + index(j);
}

// Copies n floats and returns the end of the copy: four at a time, inline,
// as the runs are short (a library call per run would cost about what the
// copy saves).
float* copyFloats(const float* from, std::size_t n, float* to) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(to + k, _mm_loadu_ps(from + k));
#endif
  for (; k < n; ++k) to[k] = from[k];
  return to + n;
}

}  // namespace

Placement::Placement(Store& store, const Grid& grid, const EnergyList& energies, Printer& out)
    : store_(store), grid_(grid), energies_(energies), out_(out) {
  // A table by key takes 4 bytes a key, a map entry some 30: keys up to four
  // times the points the files announce go in the table.
  const auto points = static_cast<std::uint64_t>(storeRoom(store).points);
  denseKeys_ = 4 * points;
  pointOfKey_.reserve(static_cast<std::size_t>(points));
}

std::vector<ColumnRun> columnRuns(std::span<const CorrelatedColumn> correlated) {
  std::vector<ColumnRun> runs;
  for (const CorrelatedColumn& c : correlated) {
    if (!runs.empty() && runs.back().column + runs.back().count == c.column) {
      ++runs.back().count;
    } else {
      runs.push_back({c.column, 1});
    }
  }
  return runs;
}

GridNode nearestNodeOf(const Grid& grid, bool swimY, float q2, float x, float cmeexp) {
  GridNode node;
  node.j = grid.nearestQ2Line(q2);
  if (node.j != 0) node.i = swimY ? grid.nearestY(node.j, q2 / (x * cmeexp), cmeexp) : grid.nearestX(node.j, x);
  return node;
}

void applySwimFactor(MeasuredRow& row, float factor, bool logave) {
  if (logave) {
    row.value += std::log(factor);  // the errors are relative and stay
    return;
  }
  row.value *= factor;
  row.totuc *= factor;
  row.stat *= factor;
  row.uncor *= factor;
  for (float& c : row.columns) c *= factor;
}

int Placement::place(const FileFacts& file, MeasuredRow& row) {
  const Node node = nearestNode(file, row);
  const float q2Node = grid_.q2(node.j);
  const float xNode = grid_.x(node.i, node.j);
  const float y0 = row.q2 / (row.x * file.cmeexp);
  const EnergyChoice energy = energyOf(file, row, node);
  const float factor = f2swim(store_, out_, file.reaction, row.q2, row.x, q2Node, xNode, file.ymaxexp,
                              file.polar, energy.s);
  const float y = q2Node / (xNode * energy.s);
  if (store_.cdebug.IDEBUG > 0) out_.free("Swim from, to:", row.q2, row.x, q2Node, xNode);
  applySwimFactor(row, factor, store_.cstat.LOGAVE);
  return keep(Target{0, q2Node, xNode, y, y0}, node, energy.slot, file, row);
}

int Placement::placeSwum(const FileFacts& file, MeasuredRow& row, GridNode node, bool builtinFractal,
                         std::string_view swimLines) {
  const float q2Node = grid_.q2(node.j);
  const float xNode = grid_.x(node.i, node.j);
  const float y0 = row.q2 / (row.x * file.cmeexp);
  const EnergyChoice energy = energyOf(file, row, node);
  if (builtinFractal) startBuiltinFractal(runTheoryTables(), out_);
  out_.stream() << swimLines;
  const float y = q2Node / (xNode * energy.s);
  return keep(Target{0, q2Node, xNode, y, y0}, node, energy.slot, file, row);
}

EnergyChoice Placement::energyOf(const FileFacts& file, MeasuredRow& row, Node node) {
  const EnergyQuery query{file.reaction, file.reactionPos, file.cmeexp, row.q2, row.x, grid_.q2(node.j),
                          grid_.x(node.i, node.j)};
  return chooseEnergy(store_, energies_, query, row.value, out_);
}

// Stores the swum row at its grid point, or averages it with the row of its
// data set stored there before.
int Placement::keep(const Target& target, Node node, int slot, const FileFacts& file, const MeasuredRow& row) {
  // A stored 0 marks a point the data set does not measure: such a row cannot be kept.
  if (row.value == 0.0f) {
    warn(out_, "file " + std::string(file.name) + " line " + std::to_string(row.line) +
                   ": the value is 0 after corrections; it is read as a point not measured");
  }

  // xF3 extraction: e- and e+ data at one node share the point, so the key
  // leaves the reaction out.
  const bool xf3 = decimalDigit(store_.cf2i.IAVMETH, 1) == 1;
  const int p = gridPointFor(slot, xf3 ? 1 : file.reactionPos, node);
  const Cf2& f = store_.cf2;
  const float stored = f.F2EXP(p, file.dataSet);
  if (stored != 0.0f) {
    out_.free("WARRNING: same X,Q2 twice for one experiment");
    out_.free(p, f.XF2(p), f.Q2F2(p), row.value, stored);
    if (store_.cf2i.LAVESAMEEXP) {
      averageWithStored(p, file, row);
      return p;
    }
  }
  Target at = target;
  at.p = p;
  storeRow(at, file, row);
  return p;
}

Placement::Node Placement::nearestNode(const FileFacts& file, const MeasuredRow& row) const {
  const Node node = nearestNodeOf(grid_, store_.input.LSWIMY, row.q2, row.x, file.cmeexp);
  if (node.i == 0) {
    failReading(file.name, atLine(row.line, "no grid node lies within 1e10 of Q2 = " + numberText(row.q2) +
                                                ", x = " + numberText(row.x)));
  }
  return node;
}

int& Placement::pointOf(std::uint64_t key) {
  if (key >= denseKeys_) return pointOfKey_[key];
  if (key >= pointOfDenseKey_.size()) {
    const std::uint64_t size = std::min(denseKeys_, std::max<std::uint64_t>(key + 1, 2 * pointOfDenseKey_.size()));
    pointOfDenseKey_.resize(static_cast<std::size_t>(size), 0);
  }
  return pointOfDenseKey_[static_cast<std::size_t>(key)];
}

int Placement::gridPointFor(int slot, int reactionPos, Node node) {
  int& point = pointOf(keyOf(slot, reactionPos, node.i, node.j, store_.cf2i.NREACT, grid_));
  if (point != 0) return point;
  int& nf2 = store_.cf2i.NF2;
  // The first look at the files sized the tables; a run that still needs
  // more (rows beyond NF2FILE) doubles them.
  if (nf2 == storeRoom(store_).points) {
    StoreSizes more;
    more.points = 2 * nf2;
    growStore(store_, more);
  }
  point = ++nf2;
  return nf2;
}

void Placement::storeRow(const Target& target, const FileFacts& file, const MeasuredRow& row) {
  Cf2& f = store_.cf2;
  const int p = target.p;
  const int d = file.dataSet;
  f.XF2(p) = target.xNode;
  f.Q2F2(p) = target.q2Node;
  f.YF2(p) = target.y;
  // A point that both lepton charges share keeps the reaction of the first data
  // set stored there.
  int& reaction = store_.cf2i.IREAF2(p);
  if (decimalDigit(store_.cf2i.IAVMETH, 1) != 1 || reaction == 0) reaction = file.reaction;
  f.F2EXP(p, d) = row.value;
  f.TOTUCEXP(p, d) = f.TOTUCORIG(p, d) = row.totuc;
  f.STAEXP(p, d) = f.STAORIG(p, d) = row.stat;
  f.UNCEXP(p, d) = row.uncor;
  const float y0 = target.y0;
  if (y0 > f.YMAXF2(p)) f.YMAXF2(p) = y0;
  // The swum value stands for the cross section at the node, so its FL and
  // xF3 coefficients belong to the node's y; LFLCOMEAS keeps the measured one.
  const float yFl = store_.input.LFLCOMEAS ? y0 : target.y;
  const float yPlus = 1.0f + (1.0f - yFl) * (1.0f - yFl);
  f.FLCOEXP(p, d) = yFl * yFl / yPlus;
  f.F3COEXP(p, d) = (1.0f - (1.0f - yFl) * (1.0f - yFl)) / yPlus;
  assert(file.sources.size() == file.correlated.size());
  // The errors are gathered a run of adjacent columns at a time (at
  // capacity 15 runs of 9 where there were 135 indexed loads a row).
  errors_.resize(file.correlated.size());
  float* to = errors_.data();
  for (const ColumnRun& run : file.runs) {
    to = copyFloats(row.columns.data() + (run.column - 1), static_cast<std::size_t>(run.count), to);
  }
  assert(to == errors_.data() + errors_.size());
  if (file.sysexpList != 0 && file.sysorigList != 0) {
    f.SYSEXP.assign(p, d, file.sysexpList, errors_);
    f.SYSORIG.assign(p, d, file.sysorigList, errors_);
  } else {
    f.SYSEXP.assign(p, d, file.sources, errors_);
    f.SYSORIG.assign(p, d, file.sources, errors_);
  }
}

// Two points of one data set on one grid point, combined with weights 1/stat^2.
void Placement::averageWithStored(int p, const FileFacts& file, const MeasuredRow& row) {
  Cf2& f = store_.cf2;
  const int d = file.dataSet;
  const float a1 = f.STAEXP(p, d);
  const float a2 = row.stat;
  out_.free("Orig:");
  out_.free("sigma:", f.F2EXP(p, d), row.value);
  out_.free("stat :", a1, a2);
  out_.free("uncor:", f.UNCEXP(p, d), row.uncor);
  out_.free("totuc:", f.TOTUCEXP(p, d), row.totuc);

  // The weights are the inverse squared statistical errors: without them there is no average.
  if (!(a1 * a1 > 0.0f) || !(a2 * a2 > 0.0f) || !std::isfinite(1.0f / (a1 * a1)) ||
      !std::isfinite(1.0f / (a2 * a2))) {
    failReading(file.name, atLine(row.line, "LAVESAMEEXP averages this row and the earlier one at the same grid "
                                            "point by their statistical errors, " + numberText(a1) + " and " +
                                            numberText(a2) + "; each must be above 1e-19"));
  }
  const float inv1 = 1.0f / (a1 * a1);
  const float inv2 = 1.0f / (a2 * a2);
  const float w1 = inv1 / (inv1 + inv2);
  const float w2 = inv2 / (inv1 + inv2);
  f.F2EXP(p, d) = w1 * f.F2EXP(p, d) + w2 * row.value;
  f.STAEXP(p, d) = std::sqrt(1.0f / (inv1 + inv2));
  f.STAORIG(p, d) = f.STAEXP(p, d);
  const float u1 = f.UNCEXP(p, d);
  f.UNCEXP(p, d) = std::sqrt(w1 * w1 * u1 * u1 + w2 * w2 * row.uncor * row.uncor);
  f.TOTUCEXP(p, d) = std::sqrt(f.STAEXP(p, d) * f.STAEXP(p, d) + f.UNCEXP(p, d) * f.UNCEXP(p, d));
  f.TOTUCORIG(p, d) = f.TOTUCEXP(p, d);
  out_.free("Weights:", w1, w2);
  out_.free("Average:");
  out_.free("sigma:", f.F2EXP(p, d));
  out_.free("stat :", f.STAEXP(p, d));
  out_.free("uncor:", f.UNCEXP(p, d));
  out_.free("totuc:", f.TOTUCEXP(p, d));
  out_.free(" ");

  for (const CorrelatedColumn& c : file.correlated) {
    const float error = row.columns[static_cast<std::size_t>(c.column - 1)];
    f.SYSEXP.set(c.source, p, d, w1 * f.SYSEXP(c.source, p, d) + w2 * error);
    f.SYSORIG.set(c.source, p, d, w1 * f.SYSORIG(c.source, p, d) + w2 * error);
  }
}

}  // namespace corvane
