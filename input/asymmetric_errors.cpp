/*
 * Folds the (plus, minus) pairs of a table row into single columns, leaving the symmetric layout
 * that later row handling expects; the column count gives the extra length of the raw row.
 */
#include "input/asymmetric_errors.hpp"

#include <string>

#include "run/warning.hpp"

namespace corvane {

int asymmetricColumnCount(const Table1<bool>& asymmetric, int nsfile) {
  int count = 0;
  for (int i = 1; i <= nsfile; ++i) count += asymmetric(i) ? 1 : 0;
  return count;
}

void warnAsymmetric(std::string_view fileName, const Table1<bool>& asymmetric, const Table1<int>& systype,
                    int nsfile, Printer& out) {
  std::string list;
  for (int i = 1; i <= nsfile; ++i) {
    if (!asymmetric(i)) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(i) + (systype(i) == 0 ? " (uncorrelated)" : " (source " + std::to_string(systype(i)) + ")");
  }
  warn(out, "asymmetric errors symmetrised in " + std::string(fileName) +
                " - value moved by (plus+minus)/2, error (plus-minus)/2; columns " + list);
}

float symmetriseRow(const Table1<bool>& asymmetric, const Table1<bool>& percent, int nsfile,
                    std::span<const float> raw, std::span<float> fields) {
  constexpr std::size_t kLeading = 4;
  for (std::size_t k = 0; k < kLeading; ++k) fields[k] = raw[k];
  const float quoted = raw[2];
  float shift = 0.0f;
  // Each pair takes two raw numbers but fills one column, so raw needs its own cursor, which runs
  // ahead of the column index.
  std::size_t next = kLeading;
  for (int i = 1; i <= nsfile; ++i) {
    float& column = fields[kLeading + static_cast<std::size_t>(i - 1)];
    if (!asymmetric(i)) {
      column = raw[next++];
      continue;
    }
    const float plus = raw[next++];
    const float minus = raw[next++];
    column = 0.5f * (plus - minus);
    const float mid = 0.5f * (plus + minus);
    // A pair +3, -1 gives column 2 and shift 1. In percent of a quoted 50 the shift is 0.5, while
    // the column stays 2, still in percent.
    shift += percent(i) ? mid * 0.01f * quoted : mid;
  }
  return shift;
}

}  // namespace corvane
