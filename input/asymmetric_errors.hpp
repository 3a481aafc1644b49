// Asymmetric systematic errors: a column marked in ASYMERR holds two numbers
// per row, the signed shifts of the value for a +1 and a -1 standard
// deviation of its source (plus, minus; HEPData's asymerror). They are
// symmetrised as the field does: the value moves by (plus + minus)/2 and the
// column's error becomes (plus - minus)/2, signed like the plus shift.
#pragma once

#include <span>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

// Number of columns 1..nsfile marked asymmetric.
int asymmetricColumnCount(const Table1<bool>& asymmetric, int nsfile);

// The warning that lists the asymmetric columns and their sources.
void warnAsymmetric(std::string_view fileName, const Table1<bool>& asymmetric, const Table1<int>& systype,
                    int nsfile, Printer& out);

// From a row of 4 + nsfile + (asymmetric columns) numbers, writes the 4 +
// nsfile numbers of the symmetric layout into `fields` and returns the shift
// of the value, absolute (a percent pair is taken in percent of the quoted value).
float symmetriseRow(const Table1<bool>& asymmetric, const Table1<bool>& percent, int nsfile,
                    std::span<const float> raw, std::span<float> fields);

}  // namespace corvane
