// Standard-normal deviates by the ratio-of-uniforms method with Leva's
// quadratic bounds (J. L. Leva, ACM TOMS 18 (1992) 449): exact, about 1.37
// pairs of uniforms per deviate, one logarithm in about 1.2% of the draws.
#pragma once

#include "toy/ranmar.hpp"

namespace corvane {

class NormalDeviates {
 public:
  explicit NormalDeviates(Ranmar& uniform) : uniform_(&uniform) {}

  // Next deviate of mean 0 and standard deviation 1.
  double next();

 private:
  Ranmar* uniform_;
};

}  // namespace corvane
