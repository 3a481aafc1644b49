/*
 * Reads the fractal parameters from a fixed-width record and evaluates the parametrisation. Each
 * field is normalised to text for std::from_chars; F2 is then computed in double precision, and
 * the FL term is subtracted before the result is narrowed to float.
 */
#include "theory/fractal.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "theory/table_file.hpp"

namespace corvane {

FractalParameters builtinFractalParameters() {
  return {0.675585f, 0.0554421f, 1.08f, -1.198858f, 0.1115989f, 0.5865549f};
}

bool parseFortranReal(std::string_view field, int decimals, double& value) {
  std::string text;
  for (char c : field) {
    if (c == ' ') continue;
    text += (c == 'D' || c == 'd') ? 'E' : c;
  }
  if (text.empty()) return false;
  const std::size_t exponentAt = text.find_first_of("Ee");
  std::string mantissa = text.substr(0, exponentAt);
  const bool point = mantissa.find('.') != std::string::npos;
  if (!mantissa.empty() && mantissa.front() == '+') mantissa.erase(0, 1);
  std::string number = mantissa;
  if (exponentAt != std::string::npos) {
    std::string exponent = text.substr(exponentAt + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.erase(0, 1);
    number += 'e' + exponent;
  }
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return false;
  // The implied point applies even with an exponent: with 8 decimals, 12345678E+01 becomes
  // 123456780 and then 1.2345678.
  if (!point) value *= std::pow(10.0, -decimals);
  return true;
}

FractalParameters readFractalParameters(const std::filesystem::path& file) {
  const std::string text = readTableFile(file);
  const std::string_view record = std::string_view(text).substr(0, text.find('\n'));
  constexpr std::size_t kWidth = 16;
  double v[6] = {};
  for (std::size_t k = 0; k < 6; ++k) {
    // A start past the end would make substr throw, so a short record yields an empty field, which
    // parseFortranReal rejects.
    const std::string_view field = k * kWidth < record.size() ? record.substr(k * kWidth, kWidth) : "";
    if (!parseFortranReal(field, 8, v[k])) {
      failTable(file, "field " + std::to_string(k + 1) + " of the (6E16.8) record is not a number: '" +
                          std::string(field) + "'");
    }
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

double fractalF2(const FractalParameters& p, float x, float q2) {
  const double lnX = static_cast<float>(std::log(x));
  const double xd = x;
  const double q = q2;
  const double a = p.d0 * p.q0 * std::pow(q / (q + p.q0), p.d2 - 1.0) * std::pow(xd, 1.0 - p.d2) /
                   (1.0 + p.d3 - p.d1 * lnX);
  const double scale = 1.0 + q / p.q0;
  // The bracket equals scale^D - 1, where D is the divisor 1 + d3 - d1 ln x above. Both change
  // sign together, so the quotient stays positive: with the built-in values D is about 0.056 at x
  // = 0.01 and -0.071 at x = 0.1.
  return a * (std::pow(xd, -p.d1 * std::log(scale)) * std::pow(scale, p.d3 + 1.0) - 1.0);
}

float fractalReduced(const FractalParameters& p, FractalFl fl, float x, float q2, float y) {
  const double f2 = fractalF2(p, x, q2);
  double flValue = 0.0;
  switch (fl) {
    // With the built-in r, FL is about 0.37 F2, so at y = 1 the result is about 0.63 F2.
    case FractalFl::constantRatio: flValue = f2 * p.r / (1.0 + p.r); break;
    case FractalFl::none: flValue = 0.0; break;
    case FractalFl::half: flValue = f2 / 2.0; break;
  }
  const double yd = y;
  return static_cast<float>(f2 - yd * yd / (1.0 + (1.0 - yd) * (1.0 - yd)) * flValue);
}

}  // namespace corvane
