// Warnings: one free-format line each, starting "Warning: "; the run goes on
// and its exit status is not changed. docs/errors.md lists every warning.
#pragma once

#include <string>
#include <string_view>

#include "run/printer.hpp"

namespace corvane {

// Prints "Warning: <text>" and the further items, free format.
template <class... A>
void warn(Printer& out, std::string_view text, const A&... items) {
  out.free("Warning: " + std::string(text), items...);
}

}  // namespace corvane
