#include "heavyquark/daind.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "heavyquark/output.hpp"

namespace corvane {
namespace {

constexpr int kSlots = 250;
constexpr int kRanks = 130;

// Nodes and weights of the Gauss-Kronrod pair to 12 significant digits,
// outermost first; odd positions of kKronrodNode (0-based 1, 3, ...) are the Gauss nodes.
constexpr std::array<double, 10> kKronrodNode = {
    0.995657163026, 0.973906528517, 0.930157491356, 0.865063366689, 0.780817726586,
    0.679409568299, 0.562757134669, 0.433395394129, 0.294392862701, 0.148874338982};
constexpr std::array<double, 10> kKronrodWeight = {
    0.0116946388674, 0.032558162308, 0.0547558965744, 0.0750396748109, 0.0931254545837,
    0.109387158802,  0.123491976262, 0.134709217311,  0.142775938577,  0.147739104901};
constexpr double kKronrodCentreWeight = 0.149445554003;
constexpr std::array<double, 5> kGaussWeight = {0.0666713443087, 0.149451349151, 0.219086362516,
                                                0.269266719310, 0.295524224715};

struct Panel {
  double integral;  // Kronrod estimate
  double error;     // |Kronrod - Gauss|
};

Panel applyRule(double lo, double hi, const IntegrandRef& fun) {
  const double s = 0.5 * (hi - lo);
  const double u = 0.5 * (hi + lo);
  double kronrod = kKronrodCentreWeight * fun(u);
  double gauss = 0.0;
  for (int k = 0; k < 10; ++k) {
    // Upper node first, in a fixed order: an integrand may print.
    const double upper = fun(u + s * kKronrodNode[k]);
    const double pair = upper + fun(u - s * kKronrodNode[k]);
    kronrod += kKronrodWeight[k] * pair;
    if (k % 2 == 1) gauss += kGaussWeight[k / 2] * pair;
  }
  const double k = s * kronrod;
  return {k, std::abs(k - s * gauss)};
}

// The interval slots and the ranking list (slot numbers 1-based as they are
// counted; index 0 unused).
struct Work {
  std::array<double, kSlots + 1> start{}, end{}, error{}, part{};
  std::array<int, kRanks + 2> rank{};
  int length = 0;  // entries of `rank` in use

  // Inserts `slot` at its place in decreasing order of error, ahead of any
  // entry with an equal error, searching from position `from`; returns its
  // position, or length + 1 when it falls off a list limited to `limit`.
  int insert(int slot, int from, int limit) {
    int pos = from;
    while (pos <= length && error[rank[pos]] > error[slot]) ++pos;
    if (pos > limit) return pos;
    const int last = length < limit ? length : limit - 1;
    for (int k = last; k >= pos; --k) rank[k + 1] = rank[k];
    rank[pos] = slot;
    length = last + 1;
    return pos;
  }
};

Work& work() {
  static Work w;
  return w;
}

}  // namespace

double daind(double a, double b, IntegrandRef fun, double eps, int key, int max, int& kount,
             double& est) {
  const int max1 = (max + 21) / 42 + 1;
  const int max2 = max1 / 2 + 2;
  if (max1 > kSlots) throw std::invalid_argument("daind: evaluation budget exceeds the slot tables");

  Work& w = work();
  const Panel whole = applyRule(a, b, fun);
  est = whole.error;
  double integral = whole.integral;
  kount = 21;
  int slots = 1;
  w.start[1] = a;
  w.end[1] = b;
  w.part[1] = whole.integral;
  w.error[1] = whole.error;
  w.rank[1] = 1;
  w.length = 1;

  for (;;) {
    const bool relative = key == 2 && std::abs(eps * integral) > 2.3e-16;
    if (est <= (relative ? std::abs(eps * integral) : eps)) break;

    const int parent = w.rank[1];
    const double lo = w.start[parent];
    const double hi = w.end[parent];
    const double mid = 0.5 * (lo + hi);
    integral -= w.part[parent];
    est -= w.error[parent];
    const Panel left = applyRule(lo, mid, fun);
    const Panel right = applyRule(mid, hi, fun);
    integral += left.integral + right.integral;
    est += left.error + right.error;
    kount += 42;

    const int added = ++slots;
    const bool rightKeeps = right.error >= left.error;
    const Panel& larger = rightKeeps ? right : left;
    const Panel& smaller = rightKeeps ? left : right;
    w.start[parent] = rightKeeps ? mid : lo;
    w.end[parent] = rightKeeps ? hi : mid;
    w.part[parent] = larger.integral;
    w.error[parent] = larger.error;
    w.start[added] = rightKeeps ? lo : mid;
    w.end[added] = rightKeeps ? mid : hi;
    w.part[added] = smaller.integral;
    w.error[added] = smaller.error;

    // Drop the head, then place the larger half and the smaller one behind it;
    // the list keeps only as many candidates as the budget can still bisect.
    const int limit = slots <= max2 ? slots : max1 - slots + 3;
    for (int k = 1; k < w.length; ++k) w.rank[k] = w.rank[k + 1];
    --w.length;
    if (w.length > limit) w.length = limit;
    const int at = w.insert(parent, 1, limit);
    w.insert(added, at + 1, limit);

    if (kount >= max) break;
  }

  double result = 0.0;
  for (int k = 1; k <= slots; ++k) result += w.part[k];
  if (result == 0.0) {
    heavyQuarkOutput().free("**** AIND=0.**** EST NOT CALCULATED");
  } else {
    est /= result;
  }
  return result;
}

}  // namespace corvane
