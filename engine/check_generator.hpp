// Uniform deviates for the chi2 check: the multiplicative congruential
// generator x <- 48271·x mod (2^31 - 1) (the Park-Miller "minimal standard"
// multiplier), started at x = 1 and never reseeded, so that every run draws
// the same check points.
#pragma once

#include <cmath>
#include <cstdint>

namespace corvane {

class CheckGenerator {
 public:
  static constexpr std::uint64_t kMultiplier = 48271;
  static constexpr std::uint64_t kModulus = 2147483647;  // 2^31 - 1, prime
  static constexpr std::uint64_t kStart = 1;

  // Next deviate on the open interval (0,1), in single precision.
  float next() {
    state_ = state_ * kMultiplier % kModulus;
    const float u = static_cast<float>(static_cast<double>(state_) / static_cast<double>(kModulus));
    return u < 1.0f ? u : std::nextafter(1.0f, 0.0f);  // x near the modulus rounds up to 1
  }

 private:
  std::uint64_t state_ = kStart;
};

}  // namespace corvane
