// A Fortran program that uses the library through its ISO_C_BINDING module
// reads the same points and computes the same χ² as the C++ API.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client_files.hpp"

namespace corvane::client {
namespace {

// Runs a separately built Fortran program through the shell and compares what it prints with
// AveragedTable on the same file. run collects the program's standard output and parse turns it
// into points and χ² values; the failure tests compare the raw text instead. The tests are skipped
// where gfortran is not installed.
const std::string kProgram = std::string(CORVANE_BINARY_DIR) + "/client/client_fortran_chi2";

// Returns what the command writes to standard output, or an empty string when the pipe can't be
// opened. The exit status from pclose is dropped, so tests that need it append "; echo status $?"
// to the command and read it from the text.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  return output;
}

struct FortranOutput {
  std::vector<std::vector<double>> points;  // x, y, Q², data
  std::vector<double> chi2;
};

FortranOutput parse(const std::string& output) {
  FortranOutput parsed;
  std::istringstream lines(output);
  std::string word;
  // Goes word by word and skips what it does not know, so reading lines such as " 3 bla" do no
  // harm. The match is on whole words: "points" is not "point", and the count after it is skipped
  // too.
  while (lines >> word) {
    if (word == "point") {
      std::vector<double> values(4);
      for (double& v : values) lines >> v;
      parsed.points.push_back(values);
    } else if (word == "chi2") {
      parsed.chi2.emplace_back();
      lines >> parsed.chi2.back();
    }
  }
  return parsed;
}

TEST(FortranEntry, ComputesTheSameChi2AsTheCppApi) {
  if (std::string(CORVANE_GFORTRAN).empty()) GTEST_SKIP() << "gfortran is not installed";
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " was not built";
  // A table beyond 1000 points and 100 sources: the program sizes its arrays by chi2res_load.
  const testing::ScratchFile large(testing::generatedTable(1500, 120, 7));
  const std::pair<std::string, int> cases[] = {{testing::fixture("three_reactions.dat"), 3615},
                                               {testing::fixture("three_reactions.dat"), 515},
                                               {testing::fixture("one_point_source.dat"), 615},
                                               {large.path(), 615}};
  for (const auto& [file, reaction] : cases) {
    SCOPED_TRACE(file + " reaction " + std::to_string(reaction));
    const AveragedTable table(file, reaction);
    const FortranOutput got = parse(run(kProgram + " " + file + " " + std::to_string(reaction)));

    ASSERT_EQ(got.points.size(), static_cast<std::size_t>(table.points()));
    for (int i = 0; i < table.points(); ++i) {
      const std::vector<double> want{table.x()[i], table.y()[i], table.q2()[i], table.data()[i]};
      // The doubles are compared exactly, so the program has to print enough digits for them to
      // survive the way through text.
      EXPECT_EQ(got.points[static_cast<std::size_t>(i)], want) << "point " << i + 1;
    }
    // The Fortran program's theories: the data, then the data tilted by 1% per point.
    std::vector<double> tilted = table.data();
    // The factors are 1.01 for the first point, 1.02 for the second and so on; they must stay in
    // step with the Fortran program or the second χ² no longer matches.
    for (int i = 0; i < table.points(); ++i) tilted[i] *= 1.0 + 0.01 * (i + 1);
    ASSERT_EQ(got.chi2.size(), 2u);
    // With the data as theory the residuals are zero, so no rounding tolerance is needed.
    EXPECT_EQ(got.chi2[0], 0.0);
    EXPECT_GT(got.chi2[1], 0.0);
    EXPECT_DOUBLE_EQ(got.chi2[1], table.chi2(tilted));
  }
}

TEST(FortranEntry, FailureStopsTheProgramWithStatusOne) {
  if (std::string(CORVANE_GFORTRAN).empty()) GTEST_SKIP() << "gfortran is not installed";
  const std::string missing = testing::fixture("no_such_table.dat");
  const std::string output = run(kProgram + " " + missing + " 615; echo status $?");
  EXPECT_EQ(output, " Error opening tab.dat file. Stop\n " + missing + "\nstatus 1\n");
}

TEST(FortranEntry, ArraysSmallerThanTheTableStopTheProgram) {
  if (std::string(CORVANE_GFORTRAN).empty()) GTEST_SKIP() << "gfortran is not installed";
  // The 0 after the reaction keeps the reading lines out of the expected text, and the 3 is the
  // array size, one less than the table's 4 points.
  const std::string output = run(kProgram + " " + testing::fixture("three_reactions.dat") + " 3615 0 3; echo status $?");
  EXPECT_EQ(output, " chi2res: the table has 4 points, more than the 3 values the arrays hold\nstatus 1\n");
}

// The module's chi2res prints the reading lines; chi2resv(0, ...) prints
// nothing but what the program prints itself, and chi2resv(1, ...) the same
// lines as chi2res.
TEST(FortranEntry, ReadingLinesOnlyWhenAsked) {
  if (std::string(CORVANE_GFORTRAN).empty()) GTEST_SKIP() << "gfortran is not installed";
  const std::string command = kProgram + " " + testing::fixture("three_reactions.dat") + " 515";
  const std::string loud = run(command);
  const std::string quiet = run(command + " 0");
  EXPECT_NE(loud.find(" 3 bla\n"), std::string::npos) << loud;
  EXPECT_EQ(run(command + " 1"), loud);
  std::istringstream lines(quiet);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("points ") || line.starts_with("point ") || line.starts_with("chi2 ")) << line;
  }
  // parse drops the reading lines, so both runs must yield identical χ² values.
  EXPECT_EQ(parse(quiet).chi2, parse(loud).chi2);
}

}  // namespace
}  // namespace corvane::client
