// The chi2res call: tables named by their file, its modes, and the C entry's
// stop on failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/corvane_client.h"
#include "client_files.hpp"

namespace corvane::client {
namespace {

using testing::fixture;

// Exercises the registry of loaded tables through the C++ class and through the C entries. Mode 0
// loads a file under its name, mode 1 hands back the points of a loaded table and mode 2 the χ² of
// a theory, so modes 1 and 2 need an earlier load of the same name. C++ failures arrive as
// ClientError, whose lines errorLines returns (an empty list if nothing was thrown); the C entries
// end the process, so their failures run as death tests. The C entries share tables across the
// process, so the CEntry tests load a name before relying on it.
std::vector<std::string> errorLines(TableRegistry& tables, int mode, const std::string& name) {
  try {
    tables.chi2res(mode, {}, 615, name);
  } catch (const ClientError& error) {
    return error.lines();
  }
  return {};
}

// One table is loaded first, so the error must come from the name lookup and not from the registry
// being empty.
TEST(Registry, NameNeverInitialisedStops) {
  TableRegistry tables;
  const std::string loaded = fixture("one_point.dat");
  tables.chi2res(0, {}, 615, loaded);
  for (const int mode : {1, 2}) {
    EXPECT_EQ(errorLines(tables, mode, fixture("three_reactions.dat")),
              (std::vector<std::string>{"No initialization call for variance matrix",
                                        fixture("three_reactions.dat"), "Stop"}))
        << "mode " << mode;
  }
}

TEST(Registry, ModesReturnPointsThenChi2) {
  std::ostringstream progress;
  TableRegistry tables(&progress);
  const std::string name = fixture("three_reactions.dat");
  const TableRegistry::Result loaded = tables.chi2res(0, {}, 3615, name);
  // readrea reports the first three lines for this file, one per block with 2, 3 and 4 points; the
  // load adds the last one.
  EXPECT_EQ(progress.str(), " 3 2 3\n 3 3 3\n 3 4 3\n 3 bla\n");
  ASSERT_EQ(loaded.points, 4);
  EXPECT_EQ(loaded.q2[0], static_cast<double>(22.78125f));
  // 0.18f widened to double is about 0.180000007, so comparing with the double literal 0.18 would
  // fail.
  EXPECT_EQ(loaded.data[3], static_cast<double>(0.18f));
  EXPECT_EQ(loaded.chi2, 0.0);

  // Reaction 0 is passed, yet the four points of 3615 come back: after loading, the name alone
  // selects the table.
  const TableRegistry::Result again = tables.chi2res(1, {}, 0, name + "   ");  // blank-padded name
  EXPECT_EQ(again.points, 4);
  EXPECT_EQ(again.x, loaded.x);
  EXPECT_EQ(again.y, loaded.y);
  EXPECT_EQ(again.data, loaded.data);

  const AveragedTable table(name, 3615);
  std::vector<double> theory = table.data();
  theory[2] *= 1.05;
  const TableRegistry::Result fit = tables.chi2res(2, theory, 0, name);
  // Mode 2 reports 0 points, so a caller has to keep the count from mode 0 or 1.
  EXPECT_EQ(fit.points, 0);
  EXPECT_GT(fit.chi2, 0.0);
  EXPECT_EQ(fit.chi2, table.chi2(theory));
}

// The point counts tell the tables apart: 2 for reaction 515, 3 for 615. Mode 1 must then see the
// later one.
TEST(Registry, LoadingAKnownNameAgainReplacesItsTable) {
  TableRegistry tables;
  const std::string name = fixture("three_reactions.dat");
  EXPECT_EQ(tables.chi2res(0, {}, 515, name).points, 2);
  EXPECT_EQ(tables.chi2res(0, {}, 615, name).points, 3);
  EXPECT_EQ(tables.chi2res(1, {}, 0, name).points, 3);
}

TEST(Registry, AnyNumberOfNamesOfAnyLength) {
  TableRegistry tables;
  const std::string dir = std::string(CORVANE_FIXTURES) + "/client/";
  // This reference is held across the twenty loads that follow, so the registry must not move its
  // tables when it grows.
  const AveragedTable& first = tables.select(0, 615, dir + "one_point_source.dat");
  // Twenty names of one file: "dir/./file", "dir/././file", ..., the last over 256 characters.
  std::string name = dir;
  for (int i = 0; i < 20; ++i) {
    // Adds 16 characters a pass, 320 after twenty, which exceeds 256 whatever the length of dir.
    // The spellings lead to the same file but are different names to the registry.
    for (int k = 0; k < 8; ++k) name += "./";
    EXPECT_EQ(tables.chi2res(0, {}, 615, name + "one_point.dat").points, 1);
  }
  ASSERT_GT(name.size(), 256u);
  // Reaction 3615 is not in this file. That is no error: the load succeeds and leaves a table of 0
  // points.
  EXPECT_EQ(tables.chi2res(0, {}, 3615, name + "one_point.dat").points, 0);  // a known name reloads
  EXPECT_EQ(first.sources(), 1);  // the first table stayed where it was
  EXPECT_EQ(&tables.select(1, 0, dir + "one_point_source.dat"), &first);
  // This plain spelling was not loaded, yet the message is about the mode, so the mode is checked
  // before the name is looked up.
  EXPECT_EQ(errorLines(tables, 3, dir + "one_point.dat"),
            (std::vector<std::string>{"chi2res: mode 3 is not 0, 1 or 2"}));
}

// A failed load must leave no entry behind, or mode 1 would find a table without contents instead
// of reporting the missing initialization.
TEST(Registry, FailedLoadKeepsTheNameUnknown) {
  TableRegistry tables;
  const std::string missing = fixture("no_such_table.dat");
  EXPECT_EQ(errorLines(tables, 0, missing).front(), "Error opening tab.dat file. Stop");
  EXPECT_EQ(errorLines(tables, 1, missing).front(), "No initialization call for variance matrix");
}

// The C entry prints its message on standard output and exits with status 1;
// the death tests look at standard error, so the child sends one to the other.
void callWithStdoutOnStderr(int mode, const std::string& name) {
  ::dup2(2, 1);
  int n = 0;
  // One element per array is enough, because the calls made through this helper stop before any
  // point is stored.
  double x[1], y[1], q2[1], data[1], theory[1] = {1.0}, chi2 = -1.0;
  chi2res(mode, &n, theory, x, y, q2, 615, data, &chi2, name.c_str());
  std::fflush(stdout);
}

// The anchors in the first pattern make the message the whole output, so an extra line before or
// after it fails the test.
TEST(CEntryDeathTest, FailuresPrintTheMessageAndExitWithStatusOne) {
  EXPECT_EXIT(callWithStdoutOnStderr(2, fixture("never_loaded.dat")), ::testing::ExitedWithCode(1),
              "^ No initialization call for variance matrix\n .*never_loaded.dat\n Stop\n$");
  EXPECT_EXIT(callWithStdoutOnStderr(0, fixture("no_such_table.dat")), ::testing::ExitedWithCode(1),
              " Error opening tab.dat file. Stop\n .*no_such_table.dat\n$");
}

TEST(CEntry, FillsTheCallersArrays) {
  int n = -1;
  // chi2res is not told how large the arrays are, so they are made far larger than the one point
  // needs.
  std::vector<double> x(1000), y(1000), q2(1000), data(1000);
  double chi2 = -1.0;
  const std::string name = fixture("one_point_source.dat");
  chi2res(0, &n, nullptr, x.data(), y.data(), q2.data(), 615, data.data(), &chi2, name.c_str());
  ASSERT_EQ(n, 1);
  EXPECT_EQ(chi2, 0.0);
  EXPECT_EQ(x[0], static_cast<double>(0.01f));
  EXPECT_EQ(y[0], 0.5);
  EXPECT_EQ(q2[0], 100.0);
  EXPECT_EQ(data[0], 2.0);
  const double theory[] = {3.0};
  // Mode 2 takes null for the point arrays, just as mode 0 above took null for the theory.
  chi2res(2, &n, theory, nullptr, nullptr, nullptr, 0, nullptr, &chi2, name.c_str());
  EXPECT_NEAR(chi2, 0.4, 1e-12);  // (3 - 2)² / ((0.25·2)² + (0.5·3)²)
}

// chi2resn: a size query, then the points into arrays of that size; arrays
// smaller than the table stop the caller before they are written or read.
TEST(CEntry, SizeQueryThenArraysOfThatSize) {
  const std::string name = fixture("three_reactions.dat");
  int n = -1;
  double chi2 = -1.0;
  // Capacity -1 with null arrays asks for the size alone. The table stays loaded, so the next call
  // can fetch its points with mode 1 and reaction 0.
  chi2resn(0, 0, &n, -1, nullptr, nullptr, nullptr, nullptr, 3615, nullptr, &chi2, name.c_str());
  ASSERT_EQ(n, 4);
  std::vector<double> x(4), y(4), q2(4), data(4);
  chi2resn(0, 1, &n, 4, nullptr, x.data(), y.data(), q2.data(), 0, data.data(), &chi2, name.c_str());
  const AveragedTable table(name, 3615);
  EXPECT_EQ(data, table.data());
  EXPECT_EQ(q2, table.q2());
  std::vector<double> theory = table.data();
  theory[1] *= 1.1;
  chi2resn(0, 2, &n, 4, theory.data(), nullptr, nullptr, nullptr, 0, nullptr, &chi2, name.c_str());
  EXPECT_EQ(chi2, table.chi2(theory));
}

// Ends the child with a status that tells what happened: 1 when the library stops the call, 0 when
// it returns with x untouched, 2 when it returns after writing x. The value -7 marks untouched
// elements.
void callWithCapacity(int mode, int capacity) {
  ::dup2(2, 1);
  int n = 0;
  std::vector<double> x(4, -7.0), theory(4, 1.0);
  double chi2 = -1.0;
  const std::string name = fixture("three_reactions.dat");
  // Loads the table first, so that modes 1 and 2 get past the name check and the capacity alone
  // decides the outcome.
  chi2resn(0, 0, &n, -1, nullptr, nullptr, nullptr, nullptr, 3615, nullptr, &chi2, name.c_str());
  // One array serves as all four outputs, since the check below just asks whether anything was
  // written.
  chi2resn(0, mode, &n, capacity, theory.data(), x.data(), x.data(), x.data(), 3615, x.data(), &chi2, name.c_str());
  std::fflush(stdout);
  std::exit(x[0] == -7.0 ? 0 : 2);
}

TEST(CEntryDeathTest, ArraysSmallerThanTheTableStop) {
  for (const int mode : {0, 1, 2}) {
    EXPECT_EXIT(callWithCapacity(mode, 3), ::testing::ExitedWithCode(1),
                "^ chi2res: the table has 4 points, more than the 3 values the arrays hold\n$")
        << "mode " << mode;
  }
  // Counterpart to the loop: a capacity equal to the 4 points is accepted, so the limit is not off
  // by one.
  EXPECT_EXIT(callWithCapacity(1, 4), ::testing::ExitedWithCode(2), "") << "the points are written";
}

// chi2res prints the reading lines of every load; chi2resv only when asked.
// All three share the process's tables.
TEST(CEntry, ReadingLinesOnlyWhenAskedForByChi2resv) {
  int n = -1;
  std::vector<double> x(1000), y(1000), q2(1000), data(1000);
  double chi2 = -1.0;
  const std::string name = fixture("three_reactions.dat");
  // Runs the call between starting and ending the capture, so the returned text belongs to that
  // call alone.
  const auto printed = [&](auto call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
  };
  const std::string loud = printed([&] {
    chi2res(0, &n, nullptr, x.data(), y.data(), q2.data(), 3615, data.data(), &chi2, name.c_str());
  });
  EXPECT_EQ(loud, " 3 2 3\n 3 3 3\n 3 4 3\n 3 bla\n");
  EXPECT_EQ(printed([&] {
              chi2resv(1, 0, &n, nullptr, x.data(), y.data(), q2.data(), 3615, data.data(), &chi2, name.c_str());
            }),
            loud);
  EXPECT_EQ(printed([&] {
              chi2resv(0, 0, &n, nullptr, x.data(), y.data(), q2.data(), 515, data.data(), &chi2, name.c_str());
            }),
            "");
  EXPECT_EQ(n, 2);
  // The quiet load replaced the table that chi2res sees under the name.
  EXPECT_EQ(printed([&] {
              chi2res(1, &n, nullptr, x.data(), y.data(), q2.data(), 0, data.data(), &chi2, name.c_str());
            }),
            "");
  // Still 2, the count of reaction 515; 4 would mean that chi2res kept its own table from the
  // first load.
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace corvane::client
