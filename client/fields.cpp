/*
 * Cuts fixed-width columns out of a text record and converts them to numbers, reporting malformed
 * fields as an empty optional instead of throwing. fieldAt yields the raw slice; the two readers
 * strip its blanks, check the syntax by hand and leave the conversion to std::from_chars. Text
 * left over after a number makes the field invalid.
 */
#include "client/fields.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace corvane::client {
namespace {

std::string withoutBlanks(std::string_view field) {
  std::string packed;
  for (char c : field) {
    if (c != ' ' && c != '\t') packed += c;
  }
  return packed;
}

// No exponent a table can hold comes near it; beyond, the scaling below could overflow.
constexpr long kExponentLimit = 1000000;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Consumes a run of digits starting at pos; returns how many there were.
std::size_t skipDigits(const std::string& s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && isDigit(s[pos])) ++pos;
  return pos - start;
}

}  // namespace

std::string_view fieldAt(std::string_view record, int first, int width) {
  const auto begin = static_cast<std::size_t>(first);
  // substr throws when its start lies beyond the end, so short records are caught here. A slice
  // that merely runs over is cut: columns 8 to 12 of a 10-character record give two characters.
  if (begin >= record.size()) return {};
  return record.substr(begin, static_cast<std::size_t>(width));
}

std::optional<int> readInteger(std::string_view field) {
  const std::string s = withoutBlanks(field);
  if (s.empty()) return 0;
  const std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::size_t pos = start;
  // Rejects a lone sign as well as trailing text, so "-" and "1.5" both fail.
  if (skipDigits(s, pos) == 0 || pos != s.size()) return std::nullopt;
  int value = 0;
  const char* digits = s.data() + start;
  if (std::from_chars(digits, s.data() + s.size(), value).ec != std::errc{}) return std::nullopt;
  return s[0] == '-' ? -value : value;
}

std::optional<float> readReal(std::string_view field, int decimals) {
  const std::string s = withoutBlanks(field);
  if (s.empty()) return 0.0f;
  std::size_t pos = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::string mantissa = s[0] == '-' ? "-" : "";  // from_chars takes no '+'
  const std::size_t intStart = pos;
  std::size_t digits = skipDigits(s, pos);
  mantissa += s.substr(intStart, pos - intStart);
  const bool hasPoint = pos < s.size() && s[pos] == '.';
  if (hasPoint) {
    const std::size_t fracStart = ++pos;
    digits += skipDigits(s, pos);
    mantissa += '.';
    mantissa += s.substr(fracStart, pos - fracStart);
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." fails.
  if (digits == 0) return std::nullopt;

  long exponent = 0;
  if (pos < s.size()) {
    const char marker = static_cast<char>(std::toupper(static_cast<unsigned char>(s[pos])));
    if (marker == 'E' || marker == 'D') ++pos;
    else if (marker != '+' && marker != '-') return std::nullopt;
    // For "1.5-3" the sign itself is the marker and is not skipped, so the exponent parses as -3.
    const std::size_t expStart = pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (skipDigits(s, pos) == 0 || pos != s.size()) return std::nullopt;
    const char* first = s.data() + expStart + (s[expStart] == '+' ? 1 : 0);
    if (std::from_chars(first, s.data() + s.size(), exponent).ec != std::errc{}) return std::nullopt;
    if (exponent > kExponentLimit || exponent < -kExponentLimit) return std::nullopt;
  }
  // The implied scaling also applies beside a written exponent: with decimals 2, "125E1" becomes
  // "125e-1", which is 12.5.
  if (!hasPoint) exponent -= decimals;

  const std::string text = mantissa + 'e' + std::to_string(exponent);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace corvane::client
