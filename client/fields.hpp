// Fixed-column fields of a formatted record, read the way a Fortran formatted
// READ reads them: blanks inside a field are ignored, an all-blank field (also
// one past the end of a short record) reads as 0, and a real without a decimal
// point is scaled by 10^-d of its Fw.d or Ew.d descriptor.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::client {

// Columns [first, first + width) of the record (0-based); the part beyond its end is blank.
std::string_view fieldAt(std::string_view record, int first, int width);

// An Iw field: optional sign and digits. Empty when the field is not an integer.
std::optional<int> readInteger(std::string_view field);

// An Fw.d or Ew.d field: mantissa with optional point, optional exponent written
// E+nn, D+nn or +nn. Empty when the field is not a number or overflows a float.
std::optional<float> readReal(std::string_view field, int decimals);

}  // namespace corvane::client
