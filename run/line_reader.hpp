// Line-by-line reading of input files with a cap on the line length: a file
// without line ends (or a device that never ends) stops being read as soon as
// its line is longer than any valid input file has, instead of filling memory.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace corvane {

// Longer than any line of a valid steering, grid or measurement file (a grid
// line of 1001 numbers has a few ten thousand characters).
inline constexpr std::size_t kLineLengthCap = 1 << 20;

enum class LineStatus { Ok, End, TooLong };

class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), chars_(new char[kLineLengthCap + 1]) {}

  // The next line without its '\n', like std::getline; TooLong when the line
  // reaches kLineLengthCap + 1 characters (the stream is then left there).
  LineStatus next(std::string& line) {
    in_.getline(chars_.get(), static_cast<std::streamsize>(kLineLengthCap + 1));
    const auto count = static_cast<std::size_t>(in_.gcount());
    if (in_.fail() && !in_.eof() && !in_.bad() && count == kLineLengthCap) return LineStatus::TooLong;
    if (count == 0 && in_.fail()) return LineStatus::End;
    const bool delimited = !in_.eof();
    line.assign(chars_.get(), delimited ? count - 1 : count);
    if (in_.eof() && !in_.bad()) in_.clear(in_.rdstate() & ~std::ios::failbit);
    return LineStatus::Ok;
  }

 private:
  std::istream& in_;
  std::unique_ptr<char[]> chars_;
};

}  // namespace corvane
