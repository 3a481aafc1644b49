// Fixed-length, blank-padded text: the text*N fields of the store.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace corvane {

template <std::size_t N>
class FixedText {
 public:
  FixedText() { chars_.fill(' '); }
  FixedText(std::string_view text) { assign(text); }  // NOLINT: implicit like a Fortran assignment

  // Copies `text`, cut to N characters or padded with blanks.
  void assign(std::string_view text) {
    chars_.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), N), chars_.begin());
  }

  // All N characters, trailing blanks included.
  std::string_view full() const { return {chars_.data(), N}; }

  // Without trailing blanks.
  std::string_view trimmed() const {
    std::size_t n = N;
    while (n > 0 && chars_[n - 1] == ' ') --n;
    return {chars_.data(), n};
  }

  // Up to, and not including, the first blank.
  std::string_view beforeFirstBlank() const {
    const std::string_view all = full();
    return all.substr(0, std::min(all.find(' '), N));
  }

  // Up to and including the first blank (all N characters if there is none).
  std::string_view throughFirstBlank() const {
    const std::string_view all = full();
    const std::size_t blank = all.find(' ');
    return blank == std::string_view::npos ? all : all.substr(0, blank + 1);
  }

  bool isBlank() const { return trimmed().empty(); }

  static constexpr std::size_t length = N;

 private:
  std::array<char, N> chars_;
};

}  // namespace corvane
