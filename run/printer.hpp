// The one path for formatted and free-format lines to standard output and
// to result files.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/format.hpp"

namespace corvane {

class Printer {
 public:
  explicit Printer(std::ostream& stream) : stream_(&stream) {}

  // Writes the records of `format` for the given values (scalars, text, ranges).
  template <class... A>
  void write(const Format& format, const A&... values) {
    items_.clear();
    (detail::appendItem(items_, values), ...);
    buffer_.clear();
    format.apply(buffer_, items_);
    *stream_ << buffer_;
  }

  // As write, but where a value overflows its field in `format` (printed as
  // asterisks; `format`'s own text holds none) the records of `wide` are
  // written instead, so that the counts of a run larger than the line was
  // laid out for are shown whole.
  template <class... A>
  void writeWhole(const Format& format, const Format& wide, const A&... values) {
    items_.clear();
    (detail::appendItem(items_, values), ...);
    buffer_.clear();
    format.apply(buffer_, items_);
    if (buffer_.find('*') != std::string::npos) {
      buffer_.clear();
      wide.apply(buffer_, items_);
    }
    *stream_ << buffer_;
  }

  // A free-format line: one leading blank, items separated by blanks.
  template <class... A>
  void free(const A&... values) {
    items_.clear();
    (detail::appendItem(items_, values), ...);
    buffer_.assign(1, ' ');
    for (std::size_t k = 0; k < items_.size(); ++k) {
      if (k > 0) buffer_ += ' ';
      appendFree(buffer_, items_[k]);
    }
    buffer_ += '\n';
    *stream_ << buffer_;
  }

  std::ostream& stream() { return *stream_; }

 private:
  std::ostream* stream_;
  std::vector<OutItem> items_;
  std::string buffer_;
};

}  // namespace corvane
