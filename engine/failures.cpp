/*
 * Turns the engine's fatal conditions into readable messages and ends the run through fail. Small
 * helpers format a number, a grid point and a solver parameter, and the fail functions combine
 * these with the offending value or status. The store is only read, to look up coordinates, block
 * layout and source names.
 */
#include "engine/failures.hpp"

#include <cstdio>
#include <string>

#include "run/fatal.hpp"

namespace corvane {

// Six significant digits at most, so 0.00012345678 reads 0.000123457; the longest %g result fits
// well within the 32 characters.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string gridPoint(const Store& store, int pt) {
  return "grid point " + std::to_string(pt) + " (Q2=" + number(store.cf2.Q2F2(pt)) +
         ", x=" + number(store.cf2.XF2(pt)) + ", reaction " +
         std::to_string(store.cf2i.IREAF2(pt)) + ")";
}

namespace {

// Which block parameter p belongs to, and its grid point.
std::string parameter(const Store& store, int p) {
  // Parameters are numbered block after block, NF2 to a block, from 1. With NF2 = 100, p = 100 is
  // point 100 of block 0 and p = 101 is point 1 of block 1. The test on nf2 avoids a division by
  // zero.
  const int nf2 = store.cf2i.NF2;
  const int block = nf2 > 0 ? (p - 1) / nf2 : 0;
  const int pt = p - block * nf2;
  static const char* const kBlockNames[] = {"F2", "FL", "xF3"};
  const bool extracted = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  // Block 1 holds FL only when the units digit of IAVMETH is 1; without it xF3 follows the
  // averaged values directly, so block 1 is then named xF3.
  const char* name = block == 0 ? "averaged value" : kBlockNames[block == 1 && extracted ? 1 : 2];
  return "parameter " + std::to_string(p) + " (" + name + " of " + gridPoint(store, pt) + ")";
}

}  // namespace

void failCapacity(std::string_view quantity, long long value, long long limit) {
  const std::string line = std::string(quantity) + " = " + std::to_string(value) +
                           " exceeds the capacity " + std::to_string(limit) +
                           " of the averaging arrays";
  fail({"Can not average:", line});
}

void failMeasurement(const Store& store, int pt, int ds, std::string_view field, double value,
                     std::string_view why) {
  const std::string where = "Data set " + std::to_string(ds) + ", " + gridPoint(store, pt) + ":";
  const std::string what = std::string(field) + " = " + number(value) + " " + std::string(why);
  fail({"Degenerate measurement, can not average:", where, what});
}

void failFlLimitWidth(float rerror) {
  const std::string what = "RERROR = " + number(rerror) + " gives the soft FL limit no finite width";
  fail({"Can not average:", what});
}

void failParameterWithoutInformation(const Store& store, int p, double diagonal) {
  const std::string what = "The " + parameter(store, p) + " has the diagonal " + number(diagonal) +
                           " in the normal equations: no measurement determines it";
  fail({"Can not average:", what});
}

void failSourceSolve(const Store& store, int status) {
  std::string what = "The reduced system of the correlated sources is not positive definite";
  // Only a status in 1..NSYSTOT can be an index into the source names. For any other value the
  // message leaves the source out, which keeps SYSNAM from being read out of range.
  if (status > 0 && status <= store.cf2i.NSYSTOT) {
    what += " (at source " + std::to_string(status) + " " +
            std::string(store.cn.SYSNAM(status).beforeFirstBlank()) + ")";
  }
  fail({"Can not average:", what, "The fitted shifts of the sources are undetermined."});
}

void failInversion(std::string_view what, int status) {
  const std::string line = "Inversion of the " + std::string(what) + " failed, status " +
                           std::to_string(status);
  fail({line});
}

void failEigen(int status) {
  fail({"Failed to find eigenvectors for systematic sourses ifail= " + std::to_string(status)});
}

}  // namespace corvane
