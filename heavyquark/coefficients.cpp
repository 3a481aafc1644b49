/*
 * Evaluates the heavy-quark coefficient functions at (η, ξ), where each gluon or quark correction
 * is a tabulated remainder plus, for most channels, analytic high-energy and threshold pieces. The
 * remainders lie on a grid even in log10 η and log10 ξ and are interpolated with three points per
 * axis. For many η at one ξ, XiTerms holds the ξ-only factors and RemainderGrids::slice reduces
 * the tables to one dimension, which RemainderSlice::at then reads. Interpolating directly in both
 * axes follows the same summation order, so the two routes agree.
 */
#include "heavyquark/coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvane {
namespace {

constexpr double kHalfPi = 1.570796326795;
constexpr double kC6 = 0.05305164769729495;  // about 1/(6π)
constexpr double kC4 = 0.07957747154594243;  // about 1/(4π)
constexpr double kPiThreshold = 3.14159265359;
constexpr double kPiSquaredOver4 = 2.4674011002726646;
constexpr double kZeta2 = 1.6449340668484431;
// Agrees with kZeta2 to twelve decimals only; dilog uses this value and fii uses both, so merging
// the two shifts the last digits of the results.
constexpr double kDilogZeta2 = 1.644934066848226;
constexpr double kStep = 1.0 / 6.0;

// Needs eta ≥ 0; rises from 0 at threshold towards 1 at large eta.
double beta(double eta) { return std::sqrt(eta / (1.0 + eta)); }

// ln[(√η + √(1+η)) / (√(1+η) − √η)]
double thresholdLog(double eta) {
  // Since s² − r² = 1, the ratio equals (r + s)², so the result is 0 at eta = 0 and grows like
  // ln(4·eta). For eta = 1 it is ln(2.41421/0.41421) ≈ 1.763.
  const double r = std::sqrt(eta);
  const double s = std::sqrt(1.0 + eta);
  return std::log((r + s) / (s - r));
}

// Li2 on [0, 1/2] by its Bernoulli series in z = −ln(1−x), through z¹⁵.
double dilogSeries(double x) {
  // x ≤ 1/2 keeps z ≤ ln 2 ≈ 0.693, where the series converges fast. At x = 1/2, z − z²/4 gives
  // 0.573034, z³/36 adds 0.009251 and the next term takes off 0.000044, reaching 0.582240.
  const double z = -std::log(1.0 - x);
  const double z2 = z * z;
  constexpr double c13 = -691.0 / (2730.0 * 6227020800.0);
  const double odd =
      1.0 / 36.0 +
      z2 * (-1.0 / 3600.0 +
            z2 * (1.0 / 211680.0 +
                  z2 * (-1.0 / 10886400.0 +
                        z2 * (1.0 / 526901760.0 + z2 * (c13 + z2 * (1.0 / 1120863744000.0))))));
  return z - z2 / 4.0 + z * z2 * odd;
}

// β·ln²(8β²) − 5β·ln(8β²) and β·ln(4β²), which vanish with β.
double thresholdA(double b) {
  // Without this guard 0 · ln(0) would give NaN instead of the limit 0.
  if (b == 0.0) return 0.0;
  const double l8 = std::log(8.0 * b * b);
  return b * l8 * l8 - 5.0 * b * l8;
}
double thresholdB(double b) { return b == 0.0 ? 0.0 : b * std::log(4.0 * b * b); }

template <int N>
std::array<double, N> nodeValues(double first) {
  std::array<double, N> nodes{};
  for (int k = 0; k < N; ++k) {
    // Stored as 8-decimal literals, e.g. -5.83333333.
    char text[32];
    // Eight decimals move a node by up to 5e-9 from the exact multiple of 1/6, which is why
    // stencil checks its computed index against the stored nodes. snprintf and strtod follow the
    // same locale, so they agree on the decimal separator.
    std::snprintf(text, sizeof text, "%.8f", first + k / 6.0);
    nodes[k] = std::strtod(text, nullptr);
  }
  return nodes;
}

AxisStencil stencil(const double* nodes, int count, double value) {
  // Values outside the grid take the edge value, so there is no extrapolation. NaN passes through
  // clamp, so the callers' eta and xi must not be negative.
  value = std::clamp(value, nodes[0], nodes[count - 1]);
  // locate's answer, found from the even spacing and settled against the
  // stored nodes: the j with xx(j) < value ≤ xx(j+1) (1-based, 0 below xx(1)).
  int centre = std::clamp(static_cast<int>(std::ceil((value - nodes[0]) / kStep)), 0, count);
  while (centre > 0 && !(value > nodes[centre - 1])) --centre;
  while (centre < count && value > nodes[centre]) ++centre;
  // Keeps both neighbours inside the grid; in the first interval the centre becomes node 2 and q
  // runs from −1 to 0.
  centre = std::clamp(centre, 2, count - 1);
  // q is the distance from the centre in steps, and the weights are the quadratic through q = −1,
  // 0 and 1, with sum 1. On the η axis −5.7 gives centre 2 (node −5.83333333), q = 0.8 and weights
  // −0.08, 0.36, 0.72.
  const double q = (value - nodes[centre - 1]) / kStep;
  return {centre, {(q - 1.0) * q / 2.0, 1.0 - q * q, (q + 1.0) * q / 2.0}};
}

}  // namespace

// ---- leading order --------------------------------------------------------

namespace {
struct LeadingOrder {
  double transverse, longitudinal;
};
// Both projections share the logarithm and the denominator, so they are formed together. At eta =
// 0 the logarithm and the square roots vanish, and both results are 0.
LeadingOrder leadingOrder(double eta, double xi, double tf) {
  const double d = 1.0 + eta + xi / 4.0;
  const double d3 = d * d * d;
  const double p = tf * kHalfPi;
  const double l = thresholdLog(eta);
  const double u = 1.0 + eta - xi / 4.0;
  return {p / d3 *
              (l * (2.0 * eta + xi * xi / 8.0 + 2.0 * (1.0 + eta) * (1.0 + eta) + 1.0) -
               2.0 * std::sqrt(eta / (1.0 + eta)) * (u * u + eta + 1.0)),
          p * xi / d3 * (2.0 * std::sqrt(eta * (1.0 + eta)) - l)};
}
}  // namespace

double ctg0(double eta, double xi, double tf) { return leadingOrder(eta, xi, tf).transverse; }
double clg0(double eta, double xi, double tf) { return leadingOrder(eta, xi, tf).longitudinal; }

// ---- analytic pieces ------------------------------------------------------

double dilog(double x) {
  // Each branch maps x to the series range [0, 1/2] with at most one recursive call. Above 1 the
  // result is the real part.
  if (x > 2.0) {
    const double l = std::log(x);
    return 2.0 * kDilogZeta2 - 0.5 * l * l - dilog(1.0 / x);
  }
  if (x > 1.0) return kDilogZeta2 - std::log(x) * std::log(x - 1.0) - dilog(1.0 - x);
  // Handled apart because ln(1) · ln(0) in the neighbouring branches would be NaN.
  if (x == 1.0) return kDilogZeta2;
  if (x > 0.5) return kDilogZeta2 - std::log(x) * std::log(1.0 - x) - dilogSeries(1.0 - x);
  if (x >= 0.0) return dilogSeries(x);
  if (x >= -1.0) {
    const double l = std::log(1.0 - x);
    // x/(x − 1) lies in (0, 1/2] here: x = −1 gives −0.582241 − 0.240227 = −0.822467, which is
    // −π²/12.
    return -dilogSeries(x / (x - 1.0)) - 0.5 * l * l;
  }
  const double l = std::log(-x);
  return -kDilogZeta2 - 0.5 * l * l - dilog(1.0 / x);
}

// Needs xi > 0, since xi = 0 gives 0/0; the value tends to 2 as xi falls to 0.
double fjj(double xi) {
  const double r = std::sqrt(xi);
  const double s = std::sqrt(xi + 4.0);
  return 4.0 / (r * s) * std::log((s + r) / (s - r));
}

double fii(double xi) {
  const double r = std::sqrt(xi);
  const double s = std::sqrt(xi + 4.0);
  const double lambda = std::log((s + r) / (s - r));
  // For xi > 0, w lies between 0 and 1/2, so dilog goes straight to its series.
  const double w = (1.0 - r / s) / 2.0;
  const double lw = std::log(w);
  return 4.0 / (r * s) * (2.0 * dilog(w) + lw * lw - lambda * lambda / 2.0 - kZeta2);
}

namespace {
double tOf(double xi) { return 1.0 / (1.0 + xi / 4.0); }
}  // namespace

double asymp_l(double xi) {
  // The 1/ξ terms are large at small ξ but cancel: fjj tends to 2, so 4/ξ meets −2·fjj/ξ. The
  // other three functions balance their 1/ξ terms in the same way, so a changed coefficient would
  // make them diverge.
  const double t = tOf(xi);
  return kC6 * (4.0 / xi - (4.0 / 3.0) * t + fjj(xi) * (1.0 - 2.0 / xi - t / 6.0) -
                fii(xi) * (t / 4.0 + 3.0 / xi));
}
double asymp_t(double xi) {
  const double t = tOf(xi);
  return kC6 * ((4.0 / 3.0) * t - 2.0 / (3.0 * xi) + fjj(xi) * (t / 6.0 + 1.0 / (3.0 * xi) + 7.0 / 6.0) +
                fii(xi) * (t / 4.0 + 2.0 / xi + 1.0));
}
double asympb_l(double xi) {
  const double t = tOf(xi);
  return kC6 * (t / 2.0 - 6.0 / xi + fjj(xi) * (t / 4.0 + 3.0 / xi));
}
double asympb_t(double xi) {
  const double t = tOf(xi);
  return kC6 * (4.0 / xi - t / 2.0 - fjj(xi) * (t / 4.0 + 2.0 / xi + 1.0));
}

namespace {
double longitudinalFactor(double xi) {
  const double t = tOf(xi);
  return kC6 * xi * t * t * t;
}
double transverseFactor(double xi) { return kC4 * tOf(xi); }

// The six threshold terms from β and the ξ factors c4·t and c6·ξ·t³.
struct ThresholdTerms {
  // At b = 0 the longitudinal terms vanish through b², while fT = transverse·π²/2 and aT =
  // −transverse·π²/4 stay finite.
  ThresholdTerms(double b, double transverse, double longitudinal) {
    const double b2 = b * b;
    const double a = thresholdA(b);
    const double lb = thresholdB(b);
    fL = longitudinal * b2 * kPiThreshold * kPiThreshold / 2.0;
    fT = transverse * kPiThreshold * kPiThreshold / 2.0;
    aL = longitudinal * b2 * (a - kPiSquaredOver4);
    aT = transverse * (a - kPiSquaredOver4);
    bL = -longitudinal * b2 * lb;
    bT = -transverse * lb;
  }
  double fL, fT, aL, aT, bL, bT;
};

ThresholdTerms thresholdTerms(double eta, double xi) {
  // Forms all six terms for each single-term function below; coefficients avoids the repeated ξ
  // work by passing the factors kept in XiTerms.
  return ThresholdTerms(beta(eta), transverseFactor(xi), longitudinalFactor(xi));
}
}  // namespace

double thrshf_l(double eta, double xi) { return thresholdTerms(eta, xi).fL; }
double thrshf_t(double eta, double xi) { return thresholdTerms(eta, xi).fT; }
double thrsha_l(double eta, double xi) { return thresholdTerms(eta, xi).aL; }
double thrsha_t(double eta, double xi) { return thresholdTerms(eta, xi).aT; }
double thrshb_l(double eta, double xi) { return thresholdTerms(eta, xi).bL; }
double thrshb_t(double eta, double xi) { return thresholdTerms(eta, xi).bT; }

int locate(std::span<const double> xx, double x) {
  const int n = static_cast<int>(xx.size());
  // An empty, single-node or non-ascending table yields 0; only the end nodes are compared, so the
  // order between them is the caller's duty.
  if (n == 0 || !(xx[n - 1] > xx[0])) return 0;
  // 0 and n + 1 are virtual bounds that are never read, as mid stays within 1..n. The result
  // counts the nodes strictly below x: for {1, 2, 4} and x = 2 it is 1.
  int lower = 0;
  int upper = n + 1;
  while (upper - lower > 1) {
    const int mid = (upper + lower) / 2;
    if (x > xx[mid - 1]) {
      lower = mid;
    } else {
      upper = mid;
    }
  }
  return lower;
}

// ---- remainder grids ------------------------------------------------------

const std::array<const char*, kRemainderTables> kRemainderNames = {
    "hlg_ca", "hlg_cf", "htg_ca", "htg_cf", "hblg_ca", "hbtg_ca",
    "hlq_h",  "htq_h",  "hblq_h", "hbtq_h", "hlq_l",   "htq_l"};

const std::array<double, kEtaNodes>& etaNodes() {
  static const auto nodes = nodeValues<kEtaNodes>(-6.0);
  return nodes;
}

const std::array<double, kXiNodes>& xiNodes() {
  static const auto nodes = nodeValues<kXiNodes>(-3.0);
  return nodes;
}

// η = 0 gives log10 η = −∞, clamped to the first node like any value below it.
AxisStencil etaStencil(double eta) { return stencil(etaNodes().data(), kEtaNodes, std::log10(eta)); }
AxisStencil xiStencil(double xi) { return stencil(xiNodes().data(), kXiNodes, std::log10(xi)); }

// All nodes start at zero, so a table that has not been filled contributes nothing.
RemainderGrids::RemainderGrids() : values_(kRemainderTables * kEtaNodes * kXiNodes, 0.0) {}

std::array<double, kRemainderTables> RemainderGrids::interpolate(const AxisStencil& eta,
                                                                 const AxisStencil& xi) const {
  std::array<double, kRemainderTables> result{};
  // Rows from i+1 down to i−1, each the ξ combination from j+1 down to j−1.
  for (int r = 2; r >= 0; --r) {
    std::array<double, kRemainderTables> row{};
    const int i = eta.centre - 1 + r;
    for (int c = 2; c >= 0; --c) {
      const double w = xi.weight[c];
      // The values of all tables at one node lie next to each other, so one index serves the whole
      // inner loop.
      const double* node = &values_[index(0, i, xi.centre - 1 + c)];
      for (int k = 0; k < kRemainderTables; ++k) row[k] += w * node[k];
    }
    for (int k = 0; k < kRemainderTables; ++k) result[k] += eta.weight[r] * row[k];
  }
  return result;
}

double RemainderGrids::interpolate(int k, double eta, double xi) const {
  // Interpolates every table and keeps one; use the array form when several are needed.
  return interpolate(etaStencil(eta), xiStencil(xi))[k];
}

RemainderSlice RemainderGrids::slice(const AxisStencil& xi) const {
  // Does the ξ interpolation for every η row once, so that at() needs only three rows per call.
  // The sums below rely on rows_ starting at zero.
  RemainderSlice out;
  for (int i = 1; i <= kEtaNodes; ++i) {
    auto& row = out.rows_[i - 1];
    for (int c = 2; c >= 0; --c) {
      const double w = xi.weight[c];
      const double* node = &values_[index(0, i, xi.centre - 1 + c)];
      for (int k = 0; k < kRemainderTables; ++k) row[k] += w * node[k];
    }
  }
  return out;
}

std::array<double, kRemainderTables> RemainderSlice::at(const AxisStencil& eta) const {
  std::array<double, kRemainderTables> result{};
  for (int r = 2; r >= 0; --r) {
    // centre counts from 1 and rows_ from 0, so centre 2 reads rows 0, 1 and 2.
    const auto& row = rows_[eta.centre - 2 + r];
    for (int k = 0; k < kRemainderTables; ++k) result[k] += eta.weight[r] * row[k];
  }
  return result;
}

// ---- next-to-leading order --------------------------------------------------

XiTerms::XiTerms(double xiValue)
    : xi(xiValue),
      asympT(asymp_t(xiValue)),
      asympL(asymp_l(xiValue)),
      asympbT(asympb_t(xiValue)),
      asympbL(asympb_l(xiValue)),
      thresholdT(transverseFactor(xiValue)),
      thresholdL(longitudinalFactor(xiValue)),
      stencil(xiStencil(xiValue)) {}

CoefficientSet coefficients(double eta, const XiTerms& x, const RemainderGrids& grids,
                            const ColourFactors& colour) {
  // Interpolates in both axes on every call; with a fixed ξ, a RemainderSlice passed to the other
  // overload saves the ξ part.
  return coefficients(eta, x, grids.interpolate(etaStencil(eta), x.stencil), colour);
}

CoefficientSet coefficients(double eta, const XiTerms& x,
                            const std::array<double, kRemainderTables>& h, const ColourFactors& colour) {
  // b and rho switch between the limits: near threshold b → 0 and rho → 1 keep the threshold
  // terms, at large eta b → 1 and rho → 0 keep the asymptotic ones. For eta = 3, b ≈ 0.866, b3 ≈
  // 0.650 and rho = 0.25. The tables hold what remains after these pieces, so changing a factor
  // here would no longer match them.
  const double b = beta(eta);
  const double b3 = b * b * b;
  const double rho = 1.0 / (1.0 + eta);
  const ThresholdTerms th(b, x.thresholdT, x.thresholdL);

  const double catf = colour.ca * colour.tf;
  const double cftf = colour.cf * colour.tf;
  CoefficientSet c{};
  const LeadingOrder lo = leadingOrder(eta, x.xi, colour.tf);
  c.ctg0 = lo.transverse;
  c.clg0 = lo.longitudinal;
  // The ca part carries the asymptotic term and the logarithmic threshold term, the cf part only
  // the π²/2 one.
  c.clg1 = catf * (h[hlg_ca] + b * x.asympL + rho * th.aL) + cftf * (h[hlg_cf] + rho * th.fL);
  c.ctg1 = catf * (h[htg_ca] + b * x.asympT + rho * th.aT) + cftf * (h[htg_cf] + rho * th.fT);
  c.clg1l = catf * (h[hblg_ca] + b * x.asympbL + rho * th.bL);
  c.ctg1l = catf * (h[hbtg_ca] + b * x.asympbT + rho * th.bT);
  // The quark channels have no threshold term, and their asymptotic part is damped by b3 instead
  // of b.
  c.clq1 = cftf * (h[hlq_h] + b3 * x.asympL);
  c.ctq1 = cftf * (h[htq_h] + b3 * x.asympT);
  c.clq1l = cftf * (h[hblq_h] + b3 * x.asympbL);
  c.ctq1l = cftf * (h[hbtq_h] + b3 * x.asympbT);
  // These two come from the tables alone; HeavyQuarkIntegrand multiplies them by the
  // charge-weighted quark sum, not the plain one.
  c.dlq1 = cftf * h[hlq_l];
  c.dtq1 = cftf * h[htq_l];
  return c;
}

}  // namespace corvane
