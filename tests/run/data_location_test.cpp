/*
 * Checks the order in which dataLocation picks a path: a non-empty environment variable first,
 * then the entry under share/corvane beside the program's bin directory, and last the source path
 * passed in. The fixture builds a real install tree, while the /source and /elsewhere paths are
 * never created and only compared.
 */
#include "run/data_location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// An install tree <prefix>/bin and <prefix>/share/corvane/tables/x.dat.
class DataLocation : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("CORVANE_TEST_DATA");
    // The process id keeps concurrent test processes apart; tests within one process reuse the
    // name, so TearDown has to remove the tree.
    prefix = fs::temp_directory_path() / ("corvane-data-location-" + std::to_string(::getpid()));
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/corvane/tables");
    std::ofstream(prefix / "share/corvane/tables/x.dat") << "1\n";
  }
  void TearDown() override {
    ::unsetenv("CORVANE_TEST_DATA");
    fs::remove_all(prefix);
  }
  fs::path prefix;
};

TEST_F(DataLocation, InstalledProgramFindsItsShareDirectory) {
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables", "/source/tables", prefix / "bin"),
            prefix / "share/corvane/tables");
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables/x.dat", "/source/x.dat", prefix / "bin"),
            prefix / "share/corvane/tables/x.dat");
}

TEST_F(DataLocation, BuildTreeProgramFallsBackToTheSourceTree) {
  // The install tree exists but has no heavyquark/tables, so finding share/corvane alone is not
  // enough.
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "heavyquark/tables", "/source/hq", prefix / "bin"), "/source/hq");
  // Seen from prefix itself, share lies beneath the program's directory, not beside it.
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables", "/source/tables", prefix), "/source/tables");
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables", "/source/tables", fs::path()), "/source/tables");
}

TEST_F(DataLocation, EnvironmentWinsUnlessEmpty) {
  ::setenv("CORVANE_TEST_DATA", "/elsewhere", 1);
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables", "/source/tables", prefix / "bin"), "/elsewhere");
  ::setenv("CORVANE_TEST_DATA", "", 1);
  EXPECT_EQ(dataLocation("CORVANE_TEST_DATA", "tables", "/source/tables", prefix / "bin"),
            prefix / "share/corvane/tables");
}

TEST(ExecutableDirectory, IsTheDirectoryOfThisTestBinary) {
  // Depends on the test binary being named run_tests.
  EXPECT_TRUE(fs::exists(executableDirectory() / "run_tests")) << executableDirectory();
}

}  // namespace
}  // namespace corvane
