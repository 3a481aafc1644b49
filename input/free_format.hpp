// Scanning of free-format number lists as they appear in the grid file and in
// the table rows of measurement files: numbers separated by blanks, tabs or a
// single comma. Only as many numbers as asked for are read; the rest of the
// line is not looked at.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "run/simd.hpp"

namespace corvane {

struct ScanResult {
  enum class Status {
    Ok,          // every requested number was read
    TooFew,      // the line ended first
    EmptyField,  // two commas with nothing but blanks between them
    NotANumber,  // a field that is not a number of the requested kind
    OutOfRange,  // a number too large for its type
  };
  Status status = Status::Ok;
  int count = 0;           // numbers read before the problem (all of them when Ok)
  std::string_view field;  // the offending field, for messages
  std::size_t end = 0;     // when Ok: where the last number read ends in the line
};

// Reads out.size() numbers from `line` into `out`. Reals may carry an exponent
// with e, E, d or D and a leading '+'; "inf" and "nan" are read as such and
// left to the caller's finiteness checks.
ScanResult scanNumbers(std::string_view line, std::span<float> out);
ScanResult scanNumbers(std::string_view line, std::span<int> out);
// The same reading with the scanner built for the vector level `level`
// (every level gives the same result; for comparing them).
ScanResult scanNumbers(std::string_view line, std::span<float> out, simd::Level level);

// True when `line` holds nothing but separators from `from` on.
bool onlySeparatorsFrom(std::string_view line, std::size_t from);

// A line that the readers pass over: a comment ('*' in the first column) or a
// line of nothing but blanks.
inline bool isSkippedLine(std::string_view line) {
  if (!line.empty() && line[0] == '*') return true;
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// One line of text explaining a failed scan that wanted `wanted` numbers.
std::string describeScanProblem(const ScanResult& result, int wanted);

}  // namespace corvane
