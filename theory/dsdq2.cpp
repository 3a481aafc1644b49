/*
 * Integrates over x at fixed Q2 by the midpoint rule, in 500 equal steps of ln x from y = 1 to x =
 * 0.95. Points that fail a cut are skipped whole, so a limit is resolved to one step only.
 */
#include "theory/dsdq2.hpp"

#include <cmath>
#include <optional>

#include "theory/cross_sections.hpp"

namespace corvane {

float dsdq2(const Theory& theory, int mode, float q2, float ymax, float eMin, float ptMin, float ep, float ee,
            float e, float polar) {
  constexpr int kPoints = 500;
  constexpr float kXHigh = 0.95f;
  constexpr float kTwoPiAlpha2 = 3.3458817e-4f;
  constexpr float kPicobarn = 389383392.0f;

  const float s = 4.0f * ee * ep;
  const float lnXLow = std::log(q2 / s);  // the point y = 1
  const float lnXHigh = std::log(kXHigh);
  const float step = (lnXHigh - lnXLow) / static_cast<float>(kPoints);
  std::optional<FixedQ2Reference> neutralCurrent;
  // Left empty in mode 1, whose branch never reads it.
  if (mode != 1) neutralCurrent.emplace(theory, q2, e, polar);
  float sum = 0.0f;
  for (int j = 1; j <= kPoints; ++j) {
    const float x = std::exp(lnXLow + (static_cast<float>(j) - 0.5f) * step);
    const float y = q2 / (s * x);
    if (y > ymax) continue;
    float sigma = 0.0f;
    if (mode == 1) {
      const float pt = std::sqrt((1.0f - y) * q2);
      if (pt < ptMin) continue;
      sigma = sigcc(theory, x, q2, e, s);
    } else {
      const float leptonEnergy = (1.0f - y) * ee + ep * x * y;
      if (leptonEnergy < eMin) continue;
      const float yPlus = 1.0f + (1.0f - y) * (1.0f - y);
      // Dividing by this turns the reduced cross section into pb/GeV2.
      const float flux = q2 * q2 * x / (yPlus * kTwoPiAlpha2 * kPicobarn);
      sigma = neutralCurrent->at(x, s) / flux;
    }
    // The factor x comes from dx = x d(ln x).
    sum += sigma * x * step;
  }
  return sum;
}

}  // namespace corvane
