// Heavy-quark coefficient functions of electroproduction as functions of
// η (partonic energy above the pair threshold) and ξ = Q²/m²: leading order in
// closed form; next-to-leading order as asymptotic + threshold terms + a
// remainder interpolated from twelve grids on one (log10 η, log10 ξ) lattice.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace corvane {

struct ColourFactors {
  double ca = 3.0;
  double cf = 4.0 / 3.0;
  double tf = 0.5;
};

// ---- leading order --------------------------------------------------------
// tf: the colour factor TF of the gluon coupling.
double ctg0(double eta, double xi, double tf = 0.5);
double clg0(double eta, double xi, double tf = 0.5);

// ---- analytic pieces ------------------------------------------------------
double dilog(double x);  // real part of Li2(x)
double fjj(double xi);
double fii(double xi);
double asymp_t(double xi);
double asymp_l(double xi);
double asympb_t(double xi);
double asympb_l(double xi);
double thrshf_t(double eta, double xi);
double thrshf_l(double eta, double xi);
double thrsha_t(double eta, double xi);
double thrsha_l(double eta, double xi);
double thrshb_t(double eta, double xi);
double thrshb_l(double eta, double xi);

// Bisection in the ascending table xx[0..n-1] (xx(1..n) counted from 1):
// j in 0..n with xx(j) < x ≤ xx(j+1); 0 when x ≤ xx(1), n when x > xx(n).
// A table whose last entry is not above its first gives 0.
int locate(std::span<const double> xx, double x);

// ---- remainder grids ------------------------------------------------------
constexpr int kEtaNodes = 73;  // log10 η = -6 .. 6, step 1/6
constexpr int kXiNodes = 49;   // log10 ξ = -3 .. 5, step 1/6
constexpr int kRemainderTables = 12;

// The tables in their storage order.
enum Remainder {
  hlg_ca, hlg_cf, htg_ca, htg_cf, hblg_ca, hbtg_ca,
  hlq_h, htq_h, hblq_h, hbtq_h, hlq_l, htq_l
};
extern const std::array<const char*, kRemainderTables> kRemainderNames;

// Node values log10 η and log10 ξ, as stored (rounded to 8 decimals).
const std::array<double, kEtaNodes>& etaNodes();
const std::array<double, kXiNodes>& xiNodes();

// Three-node quadratic stencil on one axis: rows centre-1 .. centre+1
// (1-based node numbers) with their weights.
struct AxisStencil {
  int centre;
  std::array<double, 3> weight;  // for centre-1, centre, centre+1
};
AxisStencil etaStencil(double eta);
AxisStencil xiStencil(double xi);

// The twelve tables, node-interleaved: the values of all tables at one node
// are adjacent, so one stencil reads 9 short runs.
class RemainderSlice;

class RemainderGrids {
 public:
  RemainderGrids();  // all zero
  // Table k at η node i (1..73), ξ node j (1..49).
  double& at(int k, int i, int j) { return values_[index(k, i, j)]; }
  double at(int k, int i, int j) const { return values_[index(k, i, j)]; }
  // All twelve remainders at the stencils' point.
  std::array<double, kRemainderTables> interpolate(const AxisStencil& eta,
                                                   const AxisStencil& xi) const;
  double interpolate(int k, double eta, double xi) const;
  // The ξ combinations of every η row at one ξ, for many evaluations at that ξ.
  RemainderSlice slice(const AxisStencil& xi) const;

 private:
  static std::size_t index(int k, int i, int j) {
    return (static_cast<std::size_t>(j - 1) * kEtaNodes + (i - 1)) * kRemainderTables + k;
  }
  std::vector<double> values_;
};

// The twelve remainders at one ξ as a function of η: the ξ step of the
// interpolation done once, the η step per evaluation (same arithmetic as
// RemainderGrids::interpolate).
class RemainderSlice {
 public:
  std::array<double, kRemainderTables> at(const AxisStencil& eta) const;

 private:
  friend class RemainderGrids;
  std::array<std::array<double, kRemainderTables>, kEtaNodes> rows_{};
};

// ---- next-to-leading order --------------------------------------------------
// The ξ-only quantities, formed once per ξ.
struct XiTerms {
  explicit XiTerms(double xi);
  double xi;
  double asympT, asympL, asympbT, asympbL;
  double thresholdT;  // c4·t
  double thresholdL;  // c6·ξ·t³
  AxisStencil stencil;
};

struct CoefficientSet {
  double ctg0, clg0;
  double ctg1, clg1, ctg1l, clg1l;
  double ctq1, clq1, ctq1l, clq1l;
  double dtq1, dlq1;
};

// All coefficient functions at (η, ξ), with h the twelve remainders there.
CoefficientSet coefficients(double eta, const XiTerms& xi,
                            const std::array<double, kRemainderTables>& h, const ColourFactors& colour);
CoefficientSet coefficients(double eta, const XiTerms& xi, const RemainderGrids& grids,
                            const ColourFactors& colour);

}  // namespace corvane
