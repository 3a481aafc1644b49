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
#include <string_view>
#include <utility>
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

void expectSameReading(const InputRun& one, const InputRun& many) {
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
      if (!va.empty()) {
        EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)), 0) << ds << " " << pt;
      }
    }
  }
}

class ParallelReading : public ::testing::TestWithParam<FileList> {};

TEST_P(ParallelReading, SameStoreOutputAndFailureAsOneThread) {
  const InputRun one = readWithThreads(GetParam().files, "1");
  EXPECT_EQ(one.failure.empty(), !GetParam().fails) << one.failure;
  // Two threads: one helper, and the placing thread scans while it waits.
  for (const char* threads : {"2", "4"}) {
    SCOPED_TRACE(threads);
    expectSameReading(one, readWithThreads(GetParam().files, threads));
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

// The scans read a file in large blocks and split it into lines themselves:
// the lines must be those of the ordinary reading at every edge (no line end
// after the last row, carriage returns, a row across blocks, a row too long).
struct LineEdges {
  std::string rows;  // the table after the header
  bool fails;
};

class LinesOfScans : public test_support::InScratchDirectory, public ::testing::WithParamInterface<LineEdges> {};

TEST_P(LinesOfScans, SameStoreOutputAndFailureAsOneThread) {
  std::filesystem::copy_file(testing_support::fixtureDirectory() / "grid.dat", "grid.dat");
  std::ofstream("first.dat") << "&FHEAD NF2FILE=2, NSFILE=1, SYSTYPE=1, REACTION=615 &END\n"
                             << " 15.0  0.005  0.80  0.02  0.01\n 30.0  0.011  0.70  0.02  0.01\n";
  std::ofstream("edges.dat") << "&FHEAD NF2FILE=3, NSFILE=1, SYSTYPE=2, REACTION=615 &END\n" << GetParam().rows;
  InputRun runs[2];
  const char* threads[2] = {"1", "4"};
  for (int k = 0; k < 2; ++k) {
    setenv("CORVANE_THREADS", threads[k], 1);
    runs[k] = readInput(SteeringSetup({"first.dat", "edges.dat"}), std::filesystem::current_path());
    unsetenv("CORVANE_THREADS");
  }
  EXPECT_EQ(runs[0].failure.empty(), !GetParam().fails) << runs[0].failure;
  expectSameReading(runs[0], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, LinesOfScans,
    ::testing::Values(LineEdges{" 12.0 0.001 1.0 0.02 0.01\r\n\n* note\r\n 21.0 0.002 0.9 0.02 0.01\n"
                                " 40.0 0.004 0.8 0.02 0.01", false},
                      LineEdges{" 12.0 0.001 1.0 0.02 0.01\n" + std::string(300000, ' ') +
                                    " 21.0 0.002 0.9 0.02 0.01 7\n 40.0 0.004 0.8 0.02 0.01\n\n\n",
                                false},
                      LineEdges{" 12.0 0.001 1.0 0.02 0.01\n" + std::string(1100000, ' ') + " 21.0 0.002 0.9 0.02 0.01\n",
                                true}),
    [](const ::testing::TestParamInfo<LineEdges>& info) { return std::to_string(info.index); });

// Rows are formed and swum on the scanning threads where the settings allow,
// and the ordinary way where they do not (another energy to correct to, a
// single-differential theory value): the lines, the once-only theory line
// and the stored values must be those of one thread under every setting.
struct SwimCase {
  std::string input;  // further INPUT assignments
  bool withOtherEnergy;
  std::string firstFractalMove;  // the start of the first fractal row's move line
  bool warns = true;             // a row without a theory value warns
};

// The once-only line of the fractal parametrisation is printed by the first
// run of a process that uses it: where it is printed, it must stand right
// before the lines of the first row swum with it.
constexpr std::string_view kInitLine = " Init fit fract\n";

std::string withoutInitLine(std::string output) {
  if (const std::size_t at = output.find(kInitLine); at != std::string::npos) output.erase(at, kInitLine.size());
  return output;
}

bool initLineInPlace(const std::string& output, const std::string& move) {
  const std::size_t at = output.find(kInitLine);
  const std::string next = " Interpolation for reaction = 615\n" + move;
  return at == std::string::npos || output.compare(at + kInitLine.size(), next.size(), next) == 0;
}

class SwimmingAhead : public test_support::InScratchDirectory, public ::testing::WithParamInterface<SwimCase> {};

TEST_P(SwimmingAhead, SameStoreAndOutputAsOneThread) {
  std::filesystem::copy_file(testing_support::fixtureDirectory() / "grid.dat", "grid.dat");
  const std::vector<std::pair<std::string, std::string>> contents = {
      // NC e+ rows off the nodes; x = 0.99 has no theory value (a warning, factor 1).
      {"positron.dat", "&FHEAD NF2FILE=3, NSFILE=2, SYSTYPE=1,0, REACTION=615 &END\n"
                       " 15.0  0.005  0.80  0.02  0.01  0.03\n 30.0  0.011  0.70  0.02  0.01  0.02\n"
                       " 12.0  0.99  0.50  0.02  0.01  0.01\n"},
      // Below Q2 = 4: the fractal parametrisation and its once-only line.
      {"low_q2.dat", "&FHEAD NF2FILE=2, NSFILE=1, SYSTYPE=2, REACTION=615 &END\n"
                     " 3.5  0.0012  0.60  0.02  0.01\n 3.9  0.0021  0.65  0.02  0.01\n"},
      {"electron.dat", "&FHEAD NF2FILE=2, NSFILE=1, SYSTYPE=3, REACTION=515, YMAXEXP=0.9 &END\n"
                       " 18.0  0.0021  0.90  0.03  0.02\n 41.0  0.0035  0.85  0.03  0.02\n"},
      {"charged.dat", "&FHEAD NF2FILE=1, NSFILE=1, SYSTYPE=1, REACTION=3515, POLAR=0.3 &END\n"
                      " 22.0  0.0045  0.40  0.03  0.02\n"},
      // x = 3.0: dsigma/dQ2 of single-differential data, swum on the main thread.
      {"single.dat", "&FHEAD NF2FILE=1, NSFILE=1, SYSTYPE=2, REACTION=10615 &END\n"
                     " 21.0  3.0  0.30  0.03  0.02\n"},
      // A row past the first that is swum on the main thread: the rows before
      // it, formed already, are not formed again.
      {"single_later.dat", "&FHEAD NF2FILE=2, NSFILE=2, SYSTYPE=0,2, REACTION=10615 &END\n"
                           " 21.0  0.0021  0.30  0.03  0.02  0.01\n 21.0  3.0  0.30  0.03  0.02  0.01\n"},
      // REACTION from the file before.
      {"inherited.dat", "&FHEAD NF2FILE=1, NSFILE=1, SYSTYPE=3 &END\n 11.0  0.0011  0.95  0.03  0.02\n"},
      {"positron_again.dat", "&FHEAD NF2FILE=2, NSFILE=1, SYSTYPE=1, REACTION=615 &END\n"
                             " 15.5  0.0052  0.81  0.02  0.01\n 29.0  0.0105  0.72  0.02  0.01\n"},
      {"other_energy.dat", "&FHEAD NF2FILE=1, NSFILE=1, SYSTYPE=3, REACTION=615, CMEEXP=50000. &END\n"
                           " 19.0  0.0019  1.30  0.04  0.02\n"},
  };
  std::vector<std::string> files;
  for (const auto& [name, text] : contents) {
    if (name == "other_energy.dat" && !GetParam().withOtherEnergy) continue;
    std::ofstream(name) << text;
    files.push_back(name);
  }
  const std::string input = "NREACT=4, RLIST=615,515,10615,3515, " + GetParam().input;
  // Four threads first: that run prints the once-only line when the process has not.
  InputRun runs[2];
  const char* threads[2] = {"4", "1"};
  bool printed[2] = {};
  for (int k = 0; k < 2; ++k) {
    setenv("CORVANE_THREADS", threads[k], 1);
    runs[k] = readInput(SteeringSetup(files, "grid.dat", input), std::filesystem::current_path());
    unsetenv("CORVANE_THREADS");
    printed[k] = runs[k].output.find(kInitLine) != std::string::npos;
    EXPECT_TRUE(initLineInPlace(runs[k].output, GetParam().firstFractalMove)) << runs[k].output;
    runs[k].output = withoutInitLine(runs[k].output);
  }
  EXPECT_FALSE(printed[1]) << "the run on four threads did not print the once-only line";
  ASSERT_EQ(runs[1].failure, "");
  ASSERT_EQ(testing_support::hasLineStartingWith(runs[1].output, " Warning: no swimming"), GetParam().warns);
  expectSameReading(runs[1], runs[0]);
}

INSTANTIATE_TEST_SUITE_P(Settings, SwimmingAhead,
                         ::testing::Values(SwimCase{"", false, "    3.5000000"},
                                           SwimCase{"IDEBUG=1, IRSTUDY=1", false, "    3.5000000"},
                                           SwimCase{"LSWIMY=T, LOGAVE=T, RPOLAR=0,0,0,0.5", false, "    3.5000000"},
                                           SwimCase{"LFRACTAL=T, YMAXINT=0.95", true, "   15.0000000", false},
                                           SwimCase{"LCORCMSE=T", true, "    3.5000000"}),
                         [](const ::testing::TestParamInfo<SwimCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace corvane
