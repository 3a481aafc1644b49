/*
 * Both functions throw their text in a RunFailure; only fail lays out lines.
 */
#include "run/fatal.hpp"

namespace corvane {

void fail(std::initializer_list<std::string_view> freeLines) {
  std::string output;
  // An empty list still throws, with empty output.
  for (std::string_view line : freeLines) {
    output += ' ';
    output += line;
    output += '\n';
  }
  throw RunFailure(std::move(output));
}

void failWithOutput(std::string output) { throw RunFailure(std::move(output)); }

}  // namespace corvane
