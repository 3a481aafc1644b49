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

std::vector<std::string> errorLines(TableRegistry& tables, int mode, const std::string& name) {
  try {
    tables.chi2res(mode, {}, 615, name);
  } catch (const ClientError& error) {
    return error.lines();
  }
  return {};
}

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
  EXPECT_EQ(progress.str(), " 3 2 3\n 3 3 3\n 3 4 3\n 3 bla\n");
  ASSERT_EQ(loaded.points, 4);
  EXPECT_EQ(loaded.q2[0], static_cast<double>(22.78125f));
  EXPECT_EQ(loaded.data[3], static_cast<double>(0.18f));
  EXPECT_EQ(loaded.chi2, 0.0);

  const TableRegistry::Result again = tables.chi2res(1, {}, 0, name + "   ");  // blank-padded name
  EXPECT_EQ(again.points, 4);
  EXPECT_EQ(again.x, loaded.x);
  EXPECT_EQ(again.y, loaded.y);
  EXPECT_EQ(again.data, loaded.data);

  const AveragedTable table(name, 3615);
  std::vector<double> theory = table.data();
  theory[2] *= 1.05;
  const TableRegistry::Result fit = tables.chi2res(2, theory, 0, name);
  EXPECT_EQ(fit.points, 0);
  EXPECT_GT(fit.chi2, 0.0);
  EXPECT_EQ(fit.chi2, table.chi2(theory));
}

TEST(Registry, LoadingAKnownNameAgainReplacesItsTable) {
  TableRegistry tables;
  const std::string name = fixture("three_reactions.dat");
  EXPECT_EQ(tables.chi2res(0, {}, 515, name).points, 2);
  EXPECT_EQ(tables.chi2res(0, {}, 615, name).points, 3);
  EXPECT_EQ(tables.chi2res(1, {}, 0, name).points, 3);
}

TEST(Registry, CapacitiesAndModesAreChecked) {
  TableRegistry tables;
  // Ten names of one file: "dir/./file", "dir/././file", ...
  std::string dir = std::string(CORVANE_FIXTURES) + "/client/";
  for (int i = 0; i < 10; ++i) {
    dir += "./";
    tables.chi2res(0, {}, 615, dir + "one_point.dat");
  }
  const std::string eleventh = dir + "./one_point.dat";
  EXPECT_EQ(errorLines(tables, 0, eleventh),
            (std::vector<std::string>{"Too many tables: at most 10 file names can be loaded; one more:",
                                      eleventh}));
  EXPECT_EQ(tables.chi2res(0, {}, 3615, dir + "one_point.dat").points, 0);  // a known name reloads

  const std::string longName = std::string(200, '.') + "/" + std::string(56, 'x');
  EXPECT_EQ(errorLines(tables, 0, longName),
            (std::vector<std::string>{"Table file name of 257 characters, at most 256:", longName}));
  EXPECT_EQ(errorLines(tables, 3, dir + "one_point.dat"),
            (std::vector<std::string>{"chi2res: mode 3 is not 0, 1 or 2"}));
}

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
  double x[1], y[1], q2[1], data[1], theory[1] = {1.0}, chi2 = -1.0;
  chi2res(mode, &n, theory, x, y, q2, 615, data, &chi2, name.c_str());
  std::fflush(stdout);
}

TEST(CEntryDeathTest, FailuresPrintTheMessageAndExitWithStatusOne) {
  EXPECT_EXIT(callWithStdoutOnStderr(2, fixture("never_loaded.dat")), ::testing::ExitedWithCode(1),
              "^ No initialization call for variance matrix\n .*never_loaded.dat\n Stop\n$");
  EXPECT_EXIT(callWithStdoutOnStderr(0, fixture("no_such_table.dat")), ::testing::ExitedWithCode(1),
              " Error opening tab.dat file. Stop\n .*no_such_table.dat\n$");
}

TEST(CEntry, FillsTheCallersArrays) {
  int n = -1;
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
  chi2res(2, &n, theory, nullptr, nullptr, nullptr, 0, nullptr, &chi2, name.c_str());
  EXPECT_NEAR(chi2, 0.4, 1e-12);  // (3 - 2)² / ((0.25·2)² + (0.5·3)²)
}

// chi2res prints the reading lines of every load; chi2resv only when asked.
// All three share the process's tables.
TEST(CEntry, ReadingLinesOnlyWhenAskedForByChi2resv) {
  int n = -1;
  std::vector<double> x(1000), y(1000), q2(1000), data(1000);
  double chi2 = -1.0;
  const std::string name = fixture("three_reactions.dat");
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
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace corvane::client
