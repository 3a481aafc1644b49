// Line-by-line reading of input files with a cap on the line length: a file
// without line ends (or a device that never ends) stops being read as soon as
// its line is longer than any valid input file has, instead of filling memory.
#pragma once

#include <cstddef>
#include <istream>
#include <array>
#include <string>

namespace corvane {

// Longer than any line of a valid steering, grid or measurement file (a grid
// line of 1001 numbers has a few ten thousand characters).
inline constexpr std::size_t kLineLengthCap = 1 << 20;

enum class LineStatus { Ok, End, TooLong };

class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}

  // The next line without its '\n', like std::getline; TooLong as soon as the
  // line has more than kLineLengthCap characters (the stream is left there).
  LineStatus next(std::string& line) {
    line.clear();
    for (;;) {
      in_.getline(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
      const auto count = static_cast<std::size_t>(in_.gcount());
      const bool chunkFull = in_.fail() && !in_.eof() && !in_.bad() && count == chunk_.size() - 1;
      if (chunkFull) {  // no line end within the chunk: go on with the same line
        line.append(chunk_.data(), count);
        if (line.size() > kLineLengthCap) return LineStatus::TooLong;
        in_.clear(in_.rdstate() & ~std::ios::failbit);
        continue;
      }
      if (count == 0 && in_.fail()) {  // nothing more to read
        if (line.empty()) return LineStatus::End;
        in_.clear(in_.rdstate() & ~std::ios::failbit);
        return LineStatus::Ok;
      }
      line.append(chunk_.data(), in_.eof() ? count : count - 1);  // without the extracted '\n'
      if (in_.eof() && !in_.bad()) in_.clear(in_.rdstate() & ~std::ios::failbit);
      return line.size() > kLineLengthCap ? LineStatus::TooLong : LineStatus::Ok;
    }
  }

 private:
  std::istream& in_;
  std::array<char, 4096> chunk_;
};

}  // namespace corvane
