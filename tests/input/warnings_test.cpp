// The warnings about likely mistakes in the inputs, on the whole program: two
// data sets of 12 points on the same grid nodes, each mistake made once. Each
// case expects exactly its warning lines (none for the correct inputs), exit
// status 0, and the result files of a run without the mistake where the
// mistake does not change the data read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.hpp"

namespace {

namespace fs = std::filesystem;

// The inputs of one run, as text, before they are written.
struct Inputs {
  std::string steering;
  std::string a;
  std::string b;
  bool compressA = false;  // write a.dat gzip-compressed under its plain name
  bool truncateA = false;  // and cut the compressed file in half
};

const float kQ2[] = {10, 20, 40};
const float kX[] = {0.001f, 0.002f, 0.005f, 0.01f};

std::string gridText() {
  std::ostringstream out;
  out << "3 4\n";
  for (const float q2 : kQ2) {
    out << q2;
    for (const float x : kX) out << ' ' << x;
    out << '\n';
  }
  return out.str();
}

// One data set on every node: stat 1 %, uncorrelated 0.5 %, a normalisation of
// 1 % (source `source`); set 2 is `spread` higher and lower than set 1 in turn.
std::string dataText(int set, int source, double spread, const std::string& extraColumn = "") {
  std::ostringstream out;
  out << " Data set " << set << "\n&FHEAD NF2FILE = 12, NSFILE = 2, SYSTYPE = 0, " << source
      << ", PERCENT(0) = 3*T, REACTION = 615 &END\n";
  int k = 0;
  for (const float q2 : kQ2) {
    for (const float x : kX) {
      ++k;
      double value = 1.0 + 0.02 * k;
      if (set == 2) value *= 1 + (k % 2 == 0 ? spread : -spread);
      out << q2 << ' ' << x << ' ' << value << " 1.0 0.5 1.0" << extraColumn << '\n';
    }
  }
  return out.str();
}

std::string steeringText(const std::string& files = "'a.dat', 'b.dat'", int nsystot = 2) {
  return "&INPUT NF2FILES = 2, F2FILES = " + files +
         ", Q2XGRID = 'grid.dat', COMEXP = 100000., NREACT = 1, RLIST = 615 &END\n"
         "&SYST NSYSTOT = " + std::to_string(nsystot) + ", SYSNAM = 'Norm_A', 'Norm_B', 'Spare' &END\n";
}

Inputs correctInputs() { return {steeringText(), dataText(1, 1, 0.015), dataText(2, 2, 0.015)}; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Finished {
  int status = -1;
  std::string out;
  std::vector<std::string> warnings;  // the lines starting " Warning: "
  std::string tab;                    // output/xsec615
};

Finished runProgram(const fs::path& dir, const Inputs& inputs) {
  fs::remove_all(dir);
  fs::create_directories(dir / "output");
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  };
  write("steering.txt", inputs.steering);
  write("grid.dat", gridText());
  write("b.dat", inputs.b);
  if (inputs.compressA) {
    gzFile file = gzopen((dir / "a.dat").c_str(), "wb");
    gzwrite(file, inputs.a.data(), static_cast<unsigned>(inputs.a.size()));
    gzclose(file);
    if (inputs.truncateA) fs::resize_file(dir / "a.dat", fs::file_size(dir / "a.dat") / 2);
  } else {
    write("a.dat", inputs.a);
  }
  const fs::path program = fs::path(CORVANE_BINARY_DIR) / "corvane";
  const std::string command =
      "cd '" + dir.string() + "' && '" + program.string() + "' < steering.txt > stdout.txt 2> stderr.txt";
  const int raw = std::system(command.c_str());
  Finished f;
  if (raw != -1 && WIFEXITED(raw)) f.status = WEXITSTATUS(raw);
  f.out = readAll(dir / "stdout.txt");
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(" Warning: ", 0) == 0) f.warnings.push_back(line);
  }
  f.tab = readAll(dir / "output" / "xsec615");
  return f;
}

struct WarningCase {
  std::string name;
  std::function<void(Inputs&)> mistake;
  std::vector<std::string> expected;  // per warning line, in order: the texts it holds, '|' between
  bool sameResults;                   // the data read are those of the correct inputs
};

std::ostream& operator<<(std::ostream& out, const WarningCase& c) { return out << c.name; }

class Warnings : public testing::TestWithParam<WarningCase> {
 protected:
  fs::path dir(const std::string& what) const {
    return fs::temp_directory_path() /
           ("corvane-warnings-" + std::to_string(::getpid()) + "-" + GetParam().name + "-" + what);
  }
  void TearDown() override {
    fs::remove_all(dir("correct"));
    fs::remove_all(dir("mistake"));
  }
};

TEST_P(Warnings, AppearOnceForTheirMistakeAndKeepTheStatus) {
  const WarningCase& c = GetParam();
  const Finished correct = runProgram(dir("correct"), correctInputs());
  ASSERT_EQ(correct.status, 0) << correct.out;
  EXPECT_TRUE(correct.warnings.empty()) << correct.warnings.front();

  Inputs inputs = correctInputs();
  c.mistake(inputs);
  const Finished run = runProgram(dir("mistake"), inputs);
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.warnings.size(), c.expected.size()) << run.out;
  for (std::size_t k = 0; k < c.expected.size(); ++k) {
    std::istringstream pieces(c.expected[k]);
    for (std::string piece; std::getline(pieces, piece, '|');) {
      EXPECT_NE(run.warnings[k].find(piece), std::string::npos)
          << "warning " << k << ": " << run.warnings[k] << "\nexpected to hold: " << piece;
    }
  }
  if (c.sameResults) {
    EXPECT_EQ(run.tab, correct.tab);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, Warnings,
    testing::Values(
        WarningCase{"more_numbers_than_declared",
                    [](Inputs& in) { in.a = dataText(1, 1, 0.015, " 0.7"); },
                    {"file a.dat line 3: the row holds 7 numbers, the header declares 4 + NSFILE = 6; "
                     "the others are ignored"},
                    true},
        WarningCase{"nsfile_one_short",
                    [](Inputs& in) { in.a = replaced(in.a, "NSFILE = 2, SYSTYPE = 0, 1", "NSFILE = 1, SYSTYPE = 0"); },
                    {"file a.dat line 3: the row holds 6 numbers, the header declares 4 + NSFILE = 5",
                     "systematic source 1 (Norm_A) is used by no file: no data determine its shift"},
                    false},
        WarningCase{"more_names_than_nf2files",
                    [](Inputs& in) { in.steering = steeringText("'a.dat', 'b.dat', 'c.dat'"); },
                    {"F2FILES lists 3 file names, but NF2FILES = 2: only the first 2 are read"},
                    true},
        WarningCase{"fewer_rows_than_nf2file",
                    [](Inputs& in) { in.b = replaced(in.b, "NF2FILE = 12", "NF2FILE = 20"); },
                    {"file b.dat holds 12 data rows, fewer than NF2FILE = 20"},
                    true},
        WarningCase{"source_no_file_uses",
                    [](Inputs& in) { in.steering = steeringText("'a.dat', 'b.dat'", 3); },
                    {"systematic source 3 (Spare) is used by no file: no data determine its shift"},
                    false},
        // Percent errors read as absolute: about 100 times too large. With two
        // data sets the chi2 cannot tell which one is wrong: both are named.
        WarningCase{"percent_flags_forgotten",
                    [](Inputs& in) { in.b = replaced(in.b, "PERCENT(0) = 3*T, ", ""); },
                    {"data set 1 (a.dat) has chi2|points shared with other data sets: the errors look too large",
                     "data set 2 (b.dat) has chi2|the errors look too large"},
                    false},
        // Sets 15 % apart with errors of 1.6 %: the errors are far too small.
        WarningCase{"errors_far_too_small", [](Inputs& in) { in.b = dataText(2, 2, 0.15); },
                    {"data set 1 (a.dat) has chi2|the errors look too small (check the PERCENT flags)",
                     "data set 2 (b.dat) has chi2|the errors look too small"},
                    false},
        WarningCase{"gzip_without_gz_name", [](Inputs& in) { in.compressA = true; },
                    {"file a.dat is gzip-compressed, although its name does not end in .gz; it is read decompressed"},
                    true}),
    [](const testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

// A damaged compressed file is an error, never a shorter data set.
TEST(CompressedInput, TruncatedFileStopsTheRun) {
  Inputs inputs = correctInputs();
  inputs.compressA = inputs.truncateA = true;
  const fs::path dir = fs::temp_directory_path() / ("corvane-warnings-" + std::to_string(::getpid()) + "-truncated");
  const Finished run = runProgram(dir, inputs);
  fs::remove_all(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(" error reading file:\n a.dat\n the gzip-compressed file is damaged: "), std::string::npos)
      << run.out;
}

}  // namespace
