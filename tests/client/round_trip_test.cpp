// The program writes the averaged table with its rotated sources; the client
// reads it back. The data themselves give chi2 0, and a shifted theory gives the
// chi2 of the full covariance built and inverted independently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "dense_reference.hpp"

namespace corvane::client {
namespace {

namespace fs = std::filesystem;

// Runs the program on the three-set, two-reaction program case with the block
// table of rotated sources (IOUT hundreds digit 3) and returns output/tab.dat;
// `comexp`, when given, replaces the steering's centre-of-mass energy squared.
std::string writeAveragedTable(const std::string& comexp = "") {
  const fs::path input = fs::path(CORVANE_FIXTURES) / ".." / "program" / "cases" / "results_rotated_sources";
  const fs::path work = fs::temp_directory_path() / ("client_round_trip_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "output");
  for (const char* name : {"steering.txt", "grid.dat", "set_a.dat", "set_b.dat", "set_c.dat"}) {
    fs::copy_file(input / name, work / name);
  }
  if (!comexp.empty()) {
    std::ifstream in(work / "steering.txt");
    std::string steering((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    steering.replace(steering.find("100000."), 7, comexp);
    std::ofstream(work / "steering.txt", std::ios::trunc) << steering;
  }
  const std::string command = "cd '" + work.string() + "' && '" + std::string(CORVANE_BINARY_DIR) +
                              "/corvane' < steering.txt > run.log";
  if (std::system(command.c_str()) != 0) return {};
  return (work / "output" / "tab.dat").string();
}

TEST(RoundTrip, ClientReadsTheProgramsAveragedTable) {
  const std::string table = writeAveragedTable();
  ASSERT_FALSE(table.empty()) << "the program run failed";
  for (const int reaction : {615, 515}) {
    SCOPED_TRACE(reaction);
    const AveragedTable averaged(table, reaction);
    ASSERT_GT(averaged.points(), 0);
    ASSERT_EQ(averaged.sources(), 4);
    EXPECT_EQ(averaged.chi2(averaged.data()), 0.0);

    std::vector<double> theory = averaged.data();
    for (std::size_t i = 0; i < theory.size(); ++i) theory[i] *= 1.0 + 0.01 * static_cast<double>(i + 1);
    const double want = testing::denseReference(averaged.block(), theory);
    EXPECT_GT(want, 0.0);
    EXPECT_NEAR(averaged.chi2(theory), want, 1e-10 * want);
  }
  fs::remove_all(fs::path(table).parent_path().parent_path());
}

// Energies beyond the six digits of the header's energy field stay readable.
TEST(RoundTrip, ClientReadsTablesOfEveryEnergyTheProgramAccepts) {
  for (const char* comexp : {"999999.", "1.69E6", "2.5E8"}) {
    SCOPED_TRACE(comexp);
    const std::string table = writeAveragedTable(comexp);
    ASSERT_FALSE(table.empty()) << "the program run failed";
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line.find('*'), std::string::npos) << line;
    EXPECT_EQ(AveragedTable(table, 615).points(), 5);
    EXPECT_EQ(AveragedTable(table, 515).points(), 1);
    fs::remove_all(fs::path(table).parent_path().parent_path());
  }
}

}  // namespace
}  // namespace corvane::client
