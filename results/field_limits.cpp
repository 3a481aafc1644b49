#include "results/field_limits.hpp"

#include <string>

#include "run/fatal.hpp"

namespace corvane {
namespace {

// The largest number an I field of `width` columns holds.
int widest(int width) {
  int n = 1;
  for (int k = 0; k < width; ++k) n *= 10;
  return n - 1;
}

void require(const char* file, const char* what, int value, int limit, const char* field, const char* avoid) {
  if (value <= limit) return;
  fail({"The result files can not hold this run:",
        std::string(file) + " prints " + what + " in " + field + ": " + std::to_string(value) + " is more than " +
            std::to_string(limit),
        avoid});
}

}  // namespace

void checkResultFields(const Store& store, int npar) {
  const Cf2i& i = store.cf2i;
  if (i.IAVMETH == 0) {
    // Its records carry the data set and the measurements at the point (at most NDATASET).
    require("output/chi2map.dat", "the data set numbers (NDATASET)", i.NDATASET, widest(4), "I4",
            "The map is part of every average; combine fewer data sets in one run.");
    const int variant = decimalDigit(store.cdebug.IOUT, 2);
    if (variant >= 1 && variant <= 3) {
      require("output/tab.dat", "the number of grid points (NF2)", i.NF2, widest(5), "I5",
              "Set the hundreds digit of IOUT to 0 or 4 (no tables of points in tab.dat).");
    }
    if (variant == 2 || variant == 3) {
      require("output/tab.dat", "the number of sources of a block (NSYSTOT)", i.NSYSTOT, widest(3), "I3",
              "Set the hundreds digit of IOUT to 0 or 1 (no source blocks in tab.dat).");
    }
    if (variant != 0 && variant != 3) {
      require("output/tab.dat", "the source numbers of the correlation matrix (NSYSTOT)", i.NSYSTOT, widest(4), "I4",
              "Set the hundreds digit of IOUT to 0 or 3 (no correlation matrix in tab.dat).");
    }
  }
  if (i.IAVMETH != 0) {
    require("output/f2.dat, fl.dat and xf3.dat", "the number of grid points (NF2)", i.NF2, widest(5), "I5",
            "The tables are part of every extraction; split the grid into smaller runs.");
    require("output/f2.dat, fl.dat and xf3.dat", "the number of sources of a block (NSYSTOT)", i.NSYSTOT, widest(3),
            "I3", "The tables are part of every extraction; combine fewer sources in one run.");
  }
  if (decimalDigit(store.cdebug.IOUT, 1) == 1) {
    // A row holds its number in I5 and then 5000 values; a longer row would
    // continue with a value in the I5 field.
    require("output/covar.dat and output/var.dat", "rows of NPAR values after the row number", npar, 5000,
            "(i5,5000F6.2) and (i5,5000E18.10)", "Set the tens digit of IOUT to 0 (no covariance files).");
  }
}

}  // namespace corvane
