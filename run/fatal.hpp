// The run's failure convention: a fatal condition prints its message lines on
// standard output and ends the run with exit status 1. Stages throw
// RunFailure; the entry point prints its output and exits.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

class RunFailure : public std::exception {
 public:
  explicit RunFailure(std::string output) : output_(std::move(output)) {}
  // The message exactly as it is printed, every line ending in '\n'.
  const std::string& output() const { return output_; }
  const char* what() const noexcept override { return output_.c_str(); }

 private:
  std::string output_;
};

// Ends the run with free-format message lines (each printed with one leading blank).
[[noreturn]] void fail(std::initializer_list<std::string_view> freeLines);

// Ends the run with output already laid out (formatted records, lines ending in '\n').
[[noreturn]] void failWithOutput(std::string output);

}  // namespace corvane
