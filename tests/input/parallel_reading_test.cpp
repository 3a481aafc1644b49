// The tables of later files are scanned on other threads while earlier files
// are placed: the store, the printed lines and the failure are those of
// reading the files one after the other on one thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scratch_directory.hpp"
#include "input_run.hpp"

namespace corvane {
namespace {

using testing_support::InputRun;
using testing_support::readInput;
using testing_support::SteeringSetup;

InputRun readWithThreads(const std::vector<std::string>& files, const char* threads) {
  setenv("CORVANE_THREADS", threads, 1);
  InputRun run = readInput(SteeringSetup(files));
  unsetenv("CORVANE_THREADS");
  return run;
}

template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(*a.data())) == 0;
}

struct FileList {
  std::vector<std::string> files;
  bool fails;
};

class ParallelReading : public ::testing::TestWithParam<FileList> {};

TEST_P(ParallelReading, SameStoreOutputAndFailureAsOneThread) {
  const InputRun one = readWithThreads(GetParam().files, "1");
  const InputRun many = readWithThreads(GetParam().files, "4");
  EXPECT_EQ(one.failure.empty(), !GetParam().fails) << one.failure;
  EXPECT_EQ(many.output, one.output);
  EXPECT_EQ(many.failure, one.failure);
  const Store& a = *one.store;
  const Store& b = *many.store;
  ASSERT_EQ(a.cf2i.NF2, b.cf2i.NF2);
  ASSERT_EQ(a.cf2i.NDATASET, b.cf2i.NDATASET);
  EXPECT_TRUE(sameBytes(a.cf2.F2EXP, b.cf2.F2EXP));
  EXPECT_TRUE(sameBytes(a.cf2.TOTUCEXP, b.cf2.TOTUCEXP));
  EXPECT_TRUE(sameBytes(a.cf2.STAEXP, b.cf2.STAEXP));
  EXPECT_TRUE(sameBytes(a.cf2.UNCEXP, b.cf2.UNCEXP));
  for (int ds = 1; ds <= a.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= a.cf2i.NF2; ++pt) {
      const auto sa = a.cf2.SYSEXP.sources(pt, ds), sb = b.cf2.SYSEXP.sources(pt, ds);
      const auto va = a.cf2.SYSEXP.values(pt, ds), vb = b.cf2.SYSEXP.values(pt, ds);
      ASSERT_TRUE(std::equal(sa.begin(), sa.end(), sb.begin(), sb.end())) << ds << " " << pt;
      ASSERT_EQ(va.size(), vb.size());
      if (!va.empty()) EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)), 0) << ds << " " << pt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileLists, ParallelReading,
    ::testing::Values(
        FileList{{"two_sets_a.dat", "comments.dat", "too_many_rows.dat", "percent.dat", "two_sets_b.dat",
                  "uncorrelated.dat", "duplicates.dat"},
                 false},
        // A row that cannot be read, and a value that is not finite, after clean files.
        FileList{{"two_sets_a.dat", "two_sets_b.dat", "short_row.dat", "percent.dat"}, true},
        FileList{{"comments.dat", "nan_row.dat", "two_sets_a.dat"}, true},
        // A file that is missing: the files before it are placed, then the run stops.
        FileList{{"two_sets_a.dat", "no_such_file.dat", "two_sets_b.dat"}, true}));

// Files with the same header and different rows: each data set must get its
// own file's rows, whatever the thread count.
class SameHeaders : public test_support::InScratchDirectory {};

TEST_F(SameHeaders, EachDataSetGetsItsOwnRows) {
  std::filesystem::copy_file(testing_support::fixtureDirectory() / "grid.dat", "grid.dat");
  std::vector<std::string> files;
  for (int k = 1; k <= 5; ++k) {
    files.push_back("set_" + std::to_string(k) + ".dat");
    std::ofstream(files.back()) << "&FHEAD NF2FILE=2, NSFILE=1, SYSTYPE=1, REACTION=615 &END\n"
                                << " 10.0  0.001  " << k << ".5  0.02  0.01\n"
                                << " 20.0  0.004  " << k << ".25  0.02  0.01\n";
  }
  for (const char* threads : {"1", "2", "3"}) {
    setenv("CORVANE_THREADS", threads, 1);
    const InputRun run = readInput(SteeringSetup(files), std::filesystem::current_path());
    unsetenv("CORVANE_THREADS");
    ASSERT_EQ(run.failure, "") << threads;
    ASSERT_EQ(run.store->cf2i.NDATASET, 5);
    for (int ds = 1; ds <= 5; ++ds) {
      EXPECT_EQ(run.store->cf2.F2EXP(1, ds), static_cast<float>(ds + 0.5)) << threads << " threads, set " << ds;
      EXPECT_EQ(run.store->cf2.F2EXP(2, ds), static_cast<float>(ds + 0.25)) << threads << " threads, set " << ds;
    }
  }
}

}  // namespace
}  // namespace corvane
