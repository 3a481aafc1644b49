// Runs whose numbers do not fit the index fields of the result files they
// would write are refused before any work; within the fields they go on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "results/field_limits.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Drives checkResultFields with a table of runs: each case puts its mode and counts into a default
// Store, and the text of any RunFailure is compared with the fragment the case expects. An empty
// fragment means the call has to return normally, so the same test body covers both accepted and
// refused runs.
struct FieldCase {
  const char* name;
  int iavmeth, iout, nf2, ndataset, nsystot, npar;
  const char* message;  // part of the failure, "" when the run goes on
};

class ResultFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ResultFields, RefuseOnlyWhatAFieldCanNotHold) {
  const FieldCase& c = GetParam();
  auto store = std::make_unique<Store>();
  store->cf2i.IAVMETH = c.iavmeth;
  store->cdebug.IOUT = c.iout;
  store->cf2i.NF2 = c.nf2;
  store->cf2i.NDATASET = c.ndataset;
  store->cf2i.NSYSTOT = c.nsystot;
  std::string failure;
  try {
    // The parameter count travels as an argument; NPAR in the store keeps its initial value, so a
    // case controls it only through npar.
    checkResultFields(*store, c.npar);
  } catch (const RunFailure& f) {
    failure = f.output();
  }
  if (std::string(c.message).empty()) {
    EXPECT_EQ(failure, "");
  } else {
    // Searching backwards from position 0 can match only at the very start, so the heading has to
    // open the message, while the fragment may stand anywhere.
    EXPECT_EQ(failure.rfind(" The result files can not hold this run:\n", 0), 0u) << failure;
    EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
  }
}

// Neighbouring cases pin a limit from both sides: with IOUT 200, 999 sources pass and 1000 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFields,
    ::testing::Values(
        FieldCase{"AtEveryField", 0, 210, 5000, 9999, 999, 5000, ""},
        FieldCase{"AtEveryFieldOfTheTable", 0, 200, 99999, 9999, 999, 99999, ""},
        FieldCase{"PointsHaveNoFieldInTheMap", 0, 0, 50000, 2, 3, 50000, ""},
        FieldCase{"PointsBeyondTheTableCount", 0, 100, 100000, 2, 3, 100000,
                  "output/tab.dat prints the number of grid points (NF2) in I5: 100000 is more than 99999"},
        FieldCase{"DataSetsBeyondTheMap", 0, 0, 10, 10000, 3, 10,
                  "output/chi2map.dat prints the data set numbers (NDATASET) in I4: 10000 is more than 9999"},
        FieldCase{"SourceBlocksOfTab", 0, 200, 10, 2, 1000, 10, "Set the hundreds digit of IOUT to 0 or 1"},
        FieldCase{"CorrelationMatrixOfTab", 0, 100, 10, 2, 10000, 10, "Set the hundreds digit of IOUT to 0 or 3"},
        FieldCase{"RotatedTabHasNoMatrix", 0, 300, 10, 2, 999, 10, ""},
        FieldCase{"ExtractionTables", 1, 0, 10, 2, 1000, 20, "output/f2.dat, fl.dat and xf3.dat"},
        FieldCase{"CovarianceRows", 1, 10, 2501, 2, 3, 5002, "Set the tens digit of IOUT to 0"},
        FieldCase{"NoCovarianceNoLimit", 1, 0, 2501, 2, 3, 5002, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
