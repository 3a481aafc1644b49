// The fractal parametrisation of F2(x, Q2) with a simple FL model, combined
// into the NC reduced cross section F2 - y^2/Y+ FL.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace corvane {

// d0, d1, d2, d3, q0, r in this order.
struct FractalParameters {
  double d0, d1, d2, d3, q0, r;
  std::array<double, 6> list() const { return {d0, d1, d2, d3, q0, r}; }
};

// The built-in parameters: single-precision values widened to double.
FractalParameters builtinFractalParameters();

// FL hypothesis: 0 FL = F2 r/(1+r), 1 FL = 0, 2 FL = F2/2 (IRSTUDY values).
enum class FractalFl { constantRatio = 0, none = 1, half = 2 };

// Reads the single "(6E16.8)" record of a parameter file; a missing or
// malformed file ends the run with a message naming its full path.
FractalParameters readFractalParameters(const std::filesystem::path& file);

// Value of one E16.8 input field (Fortran rules: blanks are skipped, a
// mantissa without a point has 8 implied decimals). False when malformed.
bool parseFortranReal(std::string_view field, int decimals, double& value);

// F2 of the parametrisation (double precision, ln x rounded to single first).
double fractalF2(const FractalParameters& p, float x, float q2);

// sigma_r = F2 - y^2/(1 + (1-y)^2) FL, in single precision.
float fractalReduced(const FractalParameters& p, FractalFl fl, float x, float q2, float y);

}  // namespace corvane
