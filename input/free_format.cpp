#include "input/free_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>

namespace corvane {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// A '+' sign is allowed in front of a number; from_chars does not take it.
std::string_view withoutPlus(std::string_view field) {
  if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') {
    return field.substr(1);
  }
  return field;
}

bool hasExponentD(std::string_view text) {
  for (const char c : text) {
    if (c == 'd' || c == 'D') return true;
  }
  return false;
}

// The careful reading of one whole field, for the fields that the direct
// from_chars call does not take as they stand.
ScanResult::Status parseField(std::string_view field, float& value) {
  std::string_view text = withoutPlus(field);
  // Fortran exponent letters d and D become e.
  char spelled[64];
  if (hasExponentD(text)) {
    if (text.size() >= sizeof spelled) return ScanResult::Status::NotANumber;
    for (std::size_t k = 0; k < text.size(); ++k) {
      spelled[k] = (text[k] == 'd' || text[k] == 'D') ? 'e' : text[k];
    }
    text = std::string_view(spelled, text.size());
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end) return ScanResult::Status::NotANumber;
  if (ec == std::errc()) return ScanResult::Status::Ok;
  if (ec != std::errc::result_out_of_range) return ScanResult::Status::NotANumber;
  // Out of range for a float: a value that underflows becomes 0 (or a
  // subnormal), one that overflows is refused.
  double wide = 0;
  const auto [wptr, wec] = std::from_chars(text.data(), end, wide);
  if (wec == std::errc() && std::fabs(wide) < 1.0) {
    value = static_cast<float>(wide);
    return ScanResult::Status::Ok;
  }
  const bool negativeExponent =
      text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
  if (wec == std::errc::result_out_of_range && negativeExponent) {
    value = 0.0f;  // beyond even a double's range towards zero
    return ScanResult::Status::Ok;
  }
  return ScanResult::Status::OutOfRange;
}

ScanResult::Status parseField(std::string_view field, int& value) {
  const std::string_view text = withoutPlus(field);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end || ec == std::errc::invalid_argument) return ScanResult::Status::NotANumber;
  if (ec == std::errc::result_out_of_range) return ScanResult::Status::OutOfRange;
  return ScanResult::Status::Ok;
}

// The short decimals that tables are written with, read exactly: when the
// digits form an integer m < 2^24 and the decimal exponent k has |k| <= 10,
// m and 10^|k| are both exact floats, so one float division or
// multiplication gives the correctly rounded value, the same float as
// from_chars. Anything else (more digits, other forms) returns false.
bool readShortDecimal(const char*& p, const char* end, float& value) {
  static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  constexpr std::uint32_t kExactLimit = std::uint32_t{1} << 24;
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  std::uint32_t m = 0;
  int digits = 0, scale = 0;
  for (; q != end && *q >= '0' && *q <= '9'; ++q, ++digits) {
    m = m * 10 + static_cast<std::uint32_t>(*q - '0');
    if (m >= kExactLimit) return false;
  }
  if (q != end && *q == '.') {
    for (++q; q != end && *q >= '0' && *q <= '9'; ++q, ++digits, --scale) {
      m = m * 10 + static_cast<std::uint32_t>(*q - '0');
      if (m >= kExactLimit) return false;
    }
  }
  if (digits == 0) return false;
  if (q != end && (*q == 'e' || *q == 'E')) {
    ++q;
    const bool down = q != end && *q == '-';
    if (q != end && (*q == '-' || *q == '+')) ++q;
    int exponent = 0, exponentDigits = 0;
    for (; q != end && *q >= '0' && *q <= '9' && exponentDigits < 4; ++q, ++exponentDigits) {
      exponent = exponent * 10 + (*q - '0');
    }
    if (exponentDigits == 0 || exponentDigits == 4) return false;
    scale += down ? -exponent : exponent;
  }
  if (q != end && !isSeparator(*q)) return false;
  if (scale < -10 || scale > 10) return false;
  const float f = static_cast<float>(m);
  const float magnitude = scale < 0 ? f / kPowers[-scale] : f * kPowers[scale];
  value = negative ? -magnitude : magnitude;
  p = q;
  return true;
}

// Walks the fields of a line; one comma may sit among the blanks between two
// fields. Each number is read by one from_chars call where it can be.
template <class T>
ScanResult scan(std::string_view line, std::span<T> out) {
  const char* p = line.data();
  const char* const end = p + line.size();
  ScanResult result;
  for (T& value : out) {
    int commas = 0;
    while (p != end && isSeparator(*p)) {
      commas += *p == ',' ? 1 : 0;
      ++p;
    }
    if (commas > (result.count == 0 ? 0 : 1)) {
      result.status = ScanResult::Status::EmptyField;
      result.field = ",";
      return result;
    }
    if (p == end) {
      result.status = ScanResult::Status::TooFew;
      return result;
    }
    if constexpr (std::is_same_v<T, float>) {
      if (readShortDecimal(p, end, value)) {
        ++result.count;
        continue;
      }
    }
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec == std::errc() && (stop == end || isSeparator(*stop))) {
      p = stop;
    } else {
      const char* const start = p;
      while (p != end && !isSeparator(*p)) ++p;
      const std::string_view field(start, static_cast<std::size_t>(p - start));
      result.status = parseField(field, value);
      if (result.status != ScanResult::Status::Ok) {
        result.field = field;
        return result;
      }
    }
    ++result.count;
  }
  result.end = static_cast<std::size_t>(p - line.data());
  return result;
}

}  // namespace

ScanResult scanNumbers(std::string_view line, std::span<float> out) { return scan(line, out); }
ScanResult scanNumbers(std::string_view line, std::span<int> out) { return scan(line, out); }

bool onlySeparatorsFrom(std::string_view line, std::size_t from) {
  for (std::size_t k = from; k < line.size(); ++k) {
    if (!isSeparator(line[k])) return false;
  }
  return true;
}

std::string describeScanProblem(const ScanResult& result, int wanted) {
  const std::string position = "number " + std::to_string(result.count + 1) + " of " + std::to_string(wanted);
  switch (result.status) {
    case ScanResult::Status::Ok:
      return "no problem";
    case ScanResult::Status::TooFew:
      return "found " + std::to_string(result.count) + " numbers, " + std::to_string(wanted) +
             " are needed";
    case ScanResult::Status::EmptyField:
      return position + " is empty (two commas in a row)";
    case ScanResult::Status::NotANumber:
      return position + ", '" + std::string(result.field) + "', is not a number";
    case ScanResult::Status::OutOfRange:
      return position + ", '" + std::string(result.field) + "', is out of range";
  }
  return "unknown problem";
}

}  // namespace corvane
