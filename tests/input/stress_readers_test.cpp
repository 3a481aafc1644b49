// Readers of the other rooms on inputs that once broke them, found while
// hardening the program: each must now stop with its message.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "heavyquark/pdf.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

std::string failureOf(const std::string& text) {
  std::istringstream in(text);
  try {
    parseLhagrid1(in, "big.dat");
  } catch (const RunFailure& failure) {
    return failure.output();
  }
  return "";
}

// Two knot lines of 200 000 knots each claim 4e10 value lines: the reader
// reserved room for all of them and died of std::bad_alloc (exit status 134)
// before it found that the lines are not there.
TEST(ReaderRegression, PartonDensityKnotsClaimingMoreValuesThanMemory) {
  constexpr int kKnots = 200000;
  std::ostringstream text;
  text.precision(9);
  text << "PdfType: central\nFormat: lhagrid1\n---\n";
  for (int i = 0; i < kKnots; ++i) text << 1e-6 * (1.0 + 4.9e-6 * i) << ' ';
  text << '\n';
  for (int i = 0; i < kKnots; ++i) text << 1.3 + 0.01 * i << ' ';
  text << "\n21\n0.1\n";
  EXPECT_EQ(failureOf(text.str()), " Can not read parton-density grid file:\n big.dat\n line 7: too few value lines\n");
}

}  // namespace
}  // namespace corvane
