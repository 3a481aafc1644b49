#include "toy/normal.hpp"

#include <cmath>

namespace corvane {
namespace {

// Centre of the acceptance region and its inner and outer quadratic bounds.
constexpr double kS = 0.449871;
constexpr double kT = -0.386595;
constexpr double kA = 0.19600;
constexpr double kB = 0.25472;
constexpr double kInner = 0.27597;
constexpr double kOuter = 0.27846;
constexpr double kHalfWidth = 1.7156;  // 2·sqrt(2/e), rounded up

}  // namespace

double NormalDeviates::next() {
  for (;;) {
    const double u = uniform_->next();
    const double v = kHalfWidth * (uniform_->next() - 0.5);
    if (u == 0.0) continue;  // the generator can return exactly 0; v/u needs u > 0
    const double x = u - kS;
    const double y = std::fabs(v) - kT;
    const double q = x * x + y * (kA * y - kB * x);
    if (q < kInner) return v / u;
    if (q > kOuter) continue;
    if (v * v <= -4.0 * u * u * std::log(u)) return v / u;
  }
}

}  // namespace corvane
