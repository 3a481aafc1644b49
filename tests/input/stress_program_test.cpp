// The whole program on generated input: a run at the initial table sizes
// (50 data sets, 150 sources, 5000 grid points) ends in order; negative
// counts, empty or binary steering, and junk files end with status 1 and
// a message; Windows line ends give the same run as Unix ones. The exit
// status is never anything but 0 or 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/read_file.hpp"

namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;  // standard output
};

class ProgramRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-stress-program-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "output");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << content;
  }

  // Runs the program in the directory with `steering` on standard input.
  Finished run(const std::string& steering) {
    write("steering.txt", steering);
    const fs::path program = fs::path(CORVANE_BINARY_DIR) / "corvane";
    const std::string command = "cd '" + dir_.string() + "' && '" + program.string() +
                                "' < steering.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    Finished f;
    if (raw != -1 && WIFEXITED(raw)) f.status = WEXITSTATUS(raw);
    f.out = readAll(dir_ / "stdout.txt");
    return f;
  }

  fs::path dir_;
};

// NQ lines from Q2 = 5 up, NX x nodes each with y between 0.5 and 2 Q2/(0.9 s).
std::string gridText(int nq, int nx) {
  std::ostringstream out;
  out.precision(9);
  out << nq << ' ' << nx << '\n';
  for (int j = 1; j <= nq; ++j) {
    const float q2 = 5.0f * std::pow(1.05f, static_cast<float>(j - 1));
    const float low = 2.0f * q2 / 101200.0f;
    out << q2;
    for (int i = 1; i <= nx; ++i) {
      out << ' ' << low * std::pow(0.9f / low, static_cast<float>(i - 1) / static_cast<float>(nx - 1));
    }
    out << '\n';
  }
  return out.str();
}

std::string readGridLine(const std::string& grid, int j) {
  std::istringstream in(grid);
  std::string line;
  for (int k = 0; k <= j; ++k) std::getline(in, line);
  return line;
}

// Data set d (1..50) measures the 100 nodes of grid lines 2d-1 and 2d with
// sources 3d-2, 3d-1 and 3d; every set also measures node 1 of line 1, so
// that the sets are tied together.
std::string capacityFile(const std::string& grid, int d) {
  std::ostringstream out;
  out.precision(9);
  out << "&FHEAD NF2FILE=101, NSFILE=4, SYSTYPE=0," << 3 * d - 2 << ',' << 3 * d - 1 << ',' << 3 * d
      << ", REACTION=615 &END\n";
  auto rowsOf = [&](int j, int count) {
    std::istringstream line(readGridLine(grid, j));
    float q2 = 0;
    line >> q2;
    for (int i = 1; i <= count; ++i) {
      float x = 0;
      line >> x;
      const float value = 1.0f + 0.001f * static_cast<float>(i + j + d);
      out << q2 << ' ' << x << ' ' << value << " 0.02 0.01 0.01 0.005 0.003\n";
    }
  };
  if (d > 1) rowsOf(1, 1);
  rowsOf(2 * d - 1, 50);
  rowsOf(2 * d, 50);
  return out.str();
}

std::string steering(int files, const std::string& extra = "", int nsystot = 150) {
  std::string text = "&INPUT NF2FILES=" + std::to_string(files) + ", F2FILES=";
  for (int d = 1; d <= files; ++d) text += "'set" + std::to_string(d) + ".dat' ";
  text += ", Q2XGRID='grid.dat', COMEXP=101200., NREACT=1, RLIST=615 " + extra + " &END\n";
  return text + "&SYST NSYSTOT=" + std::to_string(nsystot) + " &END\n";
}

TEST_F(ProgramRun, AtTheCapacitiesTheRunEndsInOrder) {
  const std::string grid = gridText(100, 50);
  write("grid.dat", grid);
  for (int d = 1; d <= 50; ++d) write("set" + std::to_string(d) + ".dat", capacityFile(grid, d));
  const Finished f = run(steering(50, ", IOUT=100"));
  ASSERT_EQ(f.status, 0) << f.out.substr(f.out.size() > 2000 ? f.out.size() - 2000 : 0);
  EXPECT_NE(f.out.find("Read in 5000 unique XS points"), std::string::npos);
  EXPECT_NE(f.out.find("TOTAL Chi2/ndf="), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "output" / "tab.dat"));
}

struct Refused {
  const char* name;
  std::string steering;
  std::string message;  // lines that end standard output (the last one may go on)
};

class RefusedRun : public ProgramRun, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedRun, EndsWithStatusOneAndAMessage) {
  const Refused& c = GetParam();
  write("grid.dat", gridText(3, 3));
  std::string junk;
  for (int k = 0; k < 3000; ++k) junk += static_cast<char>((k * 197 + 11) % 256);
  write("set1.dat", junk);
  write("set2.dat", "");
  const Finished f = run(c.steering);
  EXPECT_EQ(f.status, 1);
  const std::size_t at = f.out.rfind(c.message);
  ASSERT_NE(at, std::string::npos) << f.out;
  const std::string rest = f.out.substr(at + c.message.size());
  EXPECT_TRUE(rest.empty() || rest.find('\n') == rest.size() - 1) << "the message is not last:\n" << f.out;
}

std::string binarySteering() {
  std::string text;
  for (int k = 0; k < 2000; ++k) text += static_cast<char>((k * 89 + 3) % 256);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Input, RefusedRun,
    testing::Values(
        Refused{"EmptySteering", "", " end of input before group &INPUT"},
        Refused{"BinarySteering", binarySteering(), " end of input before group &INPUT"},
        Refused{"NegativeFileCount", steering(-1), " NF2FILES=-1 is negative (the number of measurement files)"},
        Refused{"NegativeSourceCount", steering(1, "", -1),
                " NSYSTOT=-1 is negative (the number of correlated systematic sources)"},
        // Counts that size tables: a mistyped one stops before tens of gigabytes are asked for.
        Refused{"HugeFileCount", "&INPUT NF2FILES=444444444, F2FILES='set1.dat' &END\n&SYST NSYSTOT=3 &END\n",
                " NF2FILES=444444444 is more than the 100000 allowed (measurement files)"},
        Refused{"HugeReactionCount", steering(1, "NREACT=1001"), " NREACT=1001 is more than the 1000 allowed (reaction codes)"},
        Refused{"HugeExperimentCount", steering(1, "NEXP=444444444"),
                " NEXP=444444444 is more than the 100000 allowed (experiments)"},
        Refused{"HugeToyCount", steering(1, "NSIM=100001"),
                " NSIM=100001 is more than the 100000 allowed (simulated data sets)"},
        Refused{"HugeSourceCount", steering(1, "", 444444444),
                " NSYSTOT=444444444 is more than the 100000 allowed (correlated systematic sources)"},
        Refused{"BinaryMeasurementFile", steering(1), " Can not open file:\n set1.dat\n"},
        Refused{"EmptyMeasurementFile", "&INPUT NF2FILES=1, F2FILES='set2.dat', Q2XGRID='grid.dat' &END\n"
                                        "&SYST NSYSTOT=3 &END\n",
                " Can not open file:\n set2.dat\n"},
        Refused{"BinaryGridFile", "&INPUT NF2FILES=1, F2FILES='set2.dat', Q2XGRID='set1.dat' &END\n"
                                  "&SYST NSYSTOT=3 &END\n",
                " error reading file:\n set1.dat\n line 1: "}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The same run from files with Windows line ends: the same printout.
TEST_F(ProgramRun, WindowsLineEndsGiveTheSameRun) {
  const std::string grid = gridText(4, 50);
  auto windows = [](std::string text) {
    for (std::size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += 2) text.insert(pos, "\r");
    return text;
  };
  write("grid.dat", grid);
  write("set1.dat", capacityFile(grid, 1));
  write("set2.dat", capacityFile(grid, 2));
  const Finished unix = run(steering(2, "", 6));
  ASSERT_EQ(unix.status, 0) << unix.out;

  write("grid.dat", windows(grid));
  write("set1.dat", windows(capacityFile(grid, 1)));
  write("set2.dat", windows(capacityFile(grid, 2)));
  const Finished crlf = run(windows(steering(2, "", 6)));
  EXPECT_EQ(crlf.status, 0);
  EXPECT_EQ(crlf.out, unix.out);
}

}  // namespace
