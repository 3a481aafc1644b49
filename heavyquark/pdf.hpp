// Parton-density kit: a reader of LHAPDF 6 "lhagrid1" grid files, a
// log-bicubic interpolator in (ln x, ln Q²), a nearest-edge extrapolator,
// and the evaluation returning the eight momentum densities the charm
// calculation uses.
#pragma once

#include <array>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// Momentum densities x·f in this order.
enum Density { kUValence, kDValence, kUBar, kDBar, kStrange, kCharm, kBottom, kGluon };
using Densities = std::array<double, 8>;

// One block of an lhagrid1 file: knots and values at every (x, Q) knot pair.
struct PdfSubgrid {
  std::vector<double> logX;   // ln x, ascending
  std::vector<double> logQ2;  // ln Q², ascending
  std::vector<Densities> values;  // x knot outer, Q knot inner: ix·nq + iq
  const Densities& at(std::size_t ix, std::size_t iq) const { return values[ix * logQ2.size() + iq]; }
};

struct PdfGrid {
  std::vector<PdfSubgrid> subgrids;  // ascending in Q, sharing edge knots
  double xMin = 0, xMax = 0, q2Min = 0, q2Max = 0;
};

// Reads an lhagrid1 member file; a missing, unreadable or malformed file ends
// the run with a message naming it (and the line for malformed content).
PdfGrid readLhagrid1(const std::string& path);
PdfGrid parseLhagrid1(std::istream& in, const std::string& name);

// Interpolator on one axis: cubic Hermite with slopes from neighbouring
// differences (one-sided at the ends), written as weights on four knots.
struct CubicWeights {
  std::array<std::size_t, 4> knot;
  std::array<double, 4> weight;
};
CubicWeights cubicWeights(std::span<const double> knots, double u);

// Extrapolator: outside the knots the edge value is taken.
double clampToKnots(std::span<const double> knots, double u);

// The densities at one fixed scale, tabulated over the x knots, so that an
// evaluation at that scale costs one x interpolation. Range warnings are printed
// for each evaluation outside the grid.
class PdfSlice {
 public:
  Densities at(double x) const;

 private:
  friend class PartonDensities;
  const PdfGrid* grid_ = nullptr;
  const PdfSubgrid* subgrid_ = nullptr;
  std::vector<Densities> atKnots_;
  double q2_ = 0;
  bool q2Outside_ = false;
};

class PartonDensities {
 public:
  explicit PartonDensities(PdfGrid grid) : grid_(std::move(grid)) {}
  // Densities at momentum fraction x and scale q (GeV, not squared).
  Densities evaluate(double x, double q) const { return slice(q).at(x); }
  PdfSlice slice(double q) const;
  const PdfGrid& grid() const { return grid_; }

 private:
  PdfGrid grid_;
};

// The run's parton densities, read on first use from the file named by the
// environment variable CORVANE_PDF, or the grid shipped with the program.
const PartonDensities& partonDensities();
std::string partonDensityPath();

}  // namespace corvane
