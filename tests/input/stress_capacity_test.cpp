// The input stage at the initial table sizes and one beyond each (the tables
// grow), on files generated here (50 data sets, 5000 grid points, 150 sources,
// a 1000 x 1000 grid, rows of 2024 characters), and on awkward but valid or
// plainly broken files: empty, header only, binary junk, Windows line ends, no
// final line end, numbers at the ends of the 4-byte float range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input_run.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::hasLine;
using testing_support::InputRun;

// GridSpec::x divides by this value while steering() writes it out as text. Both must change
// together, or the first node of a line no longer has y = 0.5.
constexpr float kS = 101200.0f;  // COMEXP of every steering here

// A directory of generated files, removed with the fixture.
class GeneratedFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash, as in "ReadOrStopClearly/Largest", which
    // would otherwise name a nested directory.
    for (char& c : name) c = c == '/' ? '_' : c;
    // The process id keeps test processes running at the same time apart, and the test name does
    // so within one process.
    dir_ = fs::temp_directory_path() / ("corvane-stress-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    // Binary mode keeps line ends exactly as given, which the Windows test relies on. An existing
    // file is replaced, so a test can write grid.dat again between runs.
    std::ofstream out(dir_ / name, std::ios::binary);
    out << content;
  }

  // Runs the input stage on `steering` in the directory.
  InputRun run(const std::string& steering) {
    InputRun result;
    const fs::path previous = fs::current_path();
    // The steering names its files without a directory, so they are found only from here. The
    // working directory belongs to the whole process and is set back below, after a RunFailure as
    // well.
    fs::current_path(dir_);
    std::istringstream in(steering);
    std::ostringstream out;
    Printer printer(out);
    try {
      readf2(*result.store, in, printer);
    } catch (const RunFailure& failure) {
      // The store and the printed lines up to the stop are still returned with the message.
      result.failure = failure.output();
    }
    fs::current_path(previous);
    result.output = out.str();
    return result;
  }

  fs::path dir_;
};

std::string steering(const std::vector<std::string>& files, const std::string& input = "", int nsystot = 3) {
  std::string text = "&INPUT NF2FILES=" + std::to_string(files.size()) + ", F2FILES=";
  for (const std::string& f : files) text += "'" + f + "' ";
  // The extra assignments come last so that they override the ones before them: "NREACT=-1"
  // replaces the NREACT=1 written here, and "NF2FILES=-1" the count taken from the list.
  text += ", Q2XGRID='grid.dat', COMEXP=101200., NREACT=1, RLIST=615, " + input + " &END\n";
  return text + "&SYST NSYSTOT=" + std::to_string(nsystot) + " &END\n";
}

// NQ lines from Q2 = 5 up, NX x nodes each between 2 Q2/s (y = 0.5) and 0.9.
struct GridSpec {
  int nq;
  int nx;
  float q2(int j) const { return 5.0f * std::pow(1.05f, static_cast<float>(j - 1)); }
  float x(int i, int j) const {
    const float low = 2.0f * q2(j) / kS;
    return nx == 1 ? low : low * std::pow(0.9f / low, static_cast<float>(i - 1) / static_cast<float>(nx - 1));
  }
  std::string text(const std::string& lineEnd = "\n") const {
    std::ostringstream out;
    // Nine significant digits bring a float back unchanged from text. row() prints with the same
    // precision, so its points lie exactly on the nodes read from this grid.
    out.precision(9);
    out << nq << ' ' << nx << lineEnd;
    for (int j = 1; j <= nq; ++j) {
      out << q2(j);
      for (int i = 1; i <= nx; ++i) out << ' ' << x(i, j);
      out << lineEnd;
    }
    return out.str();
  }
};

std::string header(int rows, int nsfile, const std::string& extra = "") {
  std::string text = "&FHEAD NF2FILE=" + std::to_string(rows) + ", NSFILE=" + std::to_string(nsfile);
  if (nsfile > 0) {
    text += ", SYSTYPE=";
    // Column k is assigned to source k, so a test can look up a column by its own number.
    for (int k = 1; k <= nsfile; ++k) text += std::to_string(k) + " ";
  }
  return text + ", REACTION=615 " + extra + "&END\n";
}

// One row on node (i, j) of `grid` with value 1, statistical error 0.1 and
// `sources` correlated columns of 0.01.
std::string row(const GridSpec& grid, int i, int j, int sources = 0) {
  std::ostringstream out;
  // Must match the precision in GridSpec::text, or the point would lie slightly off its node.
  out.precision(9);
  out << grid.q2(j) << ' ' << grid.x(i, j) << " 1.0 0.1";
  for (int k = 0; k < sources; ++k) out << " 0.01";
  return out.str();
}

TEST_F(GeneratedFiles, FiftyDataSetsReadAndSoDoFiftyOne) {
  const GridSpec grid{3, 3};
  write("grid.dat", grid.text());
  std::vector<std::string> names;
  for (int d = 1; d <= 51; ++d) {
    names.push_back("set" + std::to_string(d) + ".dat");
    // Every file measures the same node, so the number of data sets grows while the grid point
    // count stays 1.
    write(names.back(), header(1, 0) + row(grid, 2, 2) + "\n");
  }
  const InputRun full = run(steering(std::vector<std::string>(names.begin(), names.begin() + 50)));
  ASSERT_EQ(full.failure, "");
  EXPECT_EQ(full.store->cf2i.NDATASET, 50);
  EXPECT_EQ(full.store->cf2i.NF2, 1);
  // The files hold identical rows, so the last data set must store what the first one does.
  EXPECT_EQ(full.store->cf2.F2EXP(1, 50), full.store->cf2.F2EXP(1, 1));

  const InputRun more = run(steering(names));
  ASSERT_EQ(more.failure, "");
  EXPECT_EQ(more.store->cf2i.NDATASET, 51);
  EXPECT_EQ(more.store->cf2.F2EXP(1, 51), more.store->cf2.F2EXP(1, 1));
  // The failure is compared as a whole, including its line end.
  EXPECT_EQ(run(steering({}, "NF2FILES=-1")).failure, " NF2FILES=-1 is negative (the number of measurement files)\n");
}

TEST_F(GeneratedFiles, FiveThousandGridPointsReadAndSoDoesOneMore) {
  const GridSpec grid{101, 50};  // 5050 nodes
  write("grid.dat", grid.text());
  std::string rows;
  int count = 0;
  for (int j = 1; j <= grid.nq && count < 5001; ++j) {
    for (int i = 1; i <= grid.nx && count < 5001; ++i, ++count) rows += row(grid, i, j) + "\n";
  }
  const std::string all = rows;
  // Cuts off the last row. The search starts just before the final line end, finds the one that
  // closes row 5000 and keeps it.
  const std::string first5000 = rows.substr(0, rows.rfind('\n', rows.size() - 2) + 1);
  write("full.dat", header(5000, 0) + first5000);
  write("over.dat", header(5001, 0) + all);

  const InputRun full = run(steering({"full.dat"}));
  ASSERT_EQ(full.failure, "");
  EXPECT_EQ(full.store->cf2i.NF2, 5000);

  const InputRun over = run(steering({"over.dat"}));
  ASSERT_EQ(over.failure, "");
  EXPECT_EQ(over.store->cf2i.NF2, 5001);
  EXPECT_EQ(over.store->cf2.F2EXP(5001, 1), over.store->cf2.F2EXP(1, 1));
  // Point 5000 is the last one of the initial size, so it shows that growing the table kept the
  // old contents.
  EXPECT_EQ(over.store->cf2.F2EXP(5000, 1), over.store->cf2.F2EXP(1, 1));
}

TEST_F(GeneratedFiles, CountsBeyondTheirPrintedFieldsAreShownWhole) {
  const GridSpec grid{100, 101};
  write("grid.dat", grid.text());
  std::string rows;
  for (int j = 1; j <= grid.nq; ++j) {
    for (int i = 1; i <= 100; ++i) rows += row(grid, i, j) + "\n";
  }
  write("big.dat", header(10000, 0) + rows);
  // Repeats the first row of big.dat in a second data set. It adds a row but no grid point, which
  // makes the total 10001 and the unique count 10000.
  write("small.dat", header(1, 0) + rows.substr(0, rows.find('\n') + 1));

  const InputRun big = run(steering({"big.dat", "small.dat"}));
  ASSERT_EQ(big.failure, "");
  // The usual field is four characters wide and 10001 needs five, so the expected line has a field
  // of ten instead.
  EXPECT_TRUE(hasLine(big.output, "Read in      10001 total  XS points")) << big.output.substr(0, 4000);
  EXPECT_TRUE(hasLine(big.output, "Read in      10000 unique XS points"));
}

TEST_F(GeneratedFiles, OneHundredFiftySourcesInRowsOf2024Characters) {
  const GridSpec grid{3, 3};
  write("grid.dat", grid.text());
  // 4 + 150 numbers, padded with blanks to exactly 2024 characters.
  std::string line = row(grid, 1, 1, 150);
  // Guards the subtraction below, which is unsigned and would wrap to a huge padding length.
  ASSERT_LE(line.size(), 2024u);
  line += std::string(2024 - line.size(), ' ');
  // A longer row is read whole: nothing beyond character 2024 is lost.
  std::string longer = row(grid, 2, 2, 149) + std::string(2100, ' ') + " 0.02";
  write("full.dat", header(2, 150) + line + "\n" + longer + "\n");
  const InputRun full = run(steering({"full.dat"}, "", 150));
  ASSERT_EQ(full.failure, "");
  ASSERT_EQ(full.store->cf2i.NF2, 2);
  const float value = full.store->cf2.F2EXP(1, 1);
  // Dividing by the stored value leaves the relative error, so a factor common to both does not
  // matter.
  EXPECT_FLOAT_EQ(full.store->cf2.SYSEXP(150, 1, 1) / value, 0.01f);
  EXPECT_FLOAT_EQ(full.store->cf2.SYSEXP(150, 2, 1) / full.store->cf2.F2EXP(2, 1), 0.02f);

  // 178 columns and sources, the size of real published files: SYSTYPE takes them all.
  write("wide.dat", header(1, 178) + row(grid, 1, 1, 178) + "\n");
  const InputRun wide = run(steering({"wide.dat"}, "", 178));
  ASSERT_EQ(wide.failure, "");
  EXPECT_EQ(wide.store->cf2i.NSYSTOT, 178);
  // Looks at the first source, the first one beyond 150 and the last one.
  for (int k : {1, 151, 178}) EXPECT_FLOAT_EQ(wide.store->cf2.SYSEXP(k, 1, 1), 0.01f) << "source " << k;
  EXPECT_EQ(run(steering({"wide.dat"}, "", -1)).failure,
            " NSYSTOT=-1 is negative (the number of correlated systematic sources)\n");
  write("wide.dat", "&FHEAD NF2FILE=1, NSFILE=-1, REACTION=615 &END\n" + row(grid, 1, 1, 1) + "\n");
  EXPECT_EQ(run(steering({"wide.dat"}, "", 150)).failure,
            " error reading file:\n wide.dat\n NSFILE = -1 is negative (systematic columns)\n");
}

TEST_F(GeneratedFiles, GridOfAThousandByAThousandReadsAndSoDoesOneMore) {
  write("grid.dat", GridSpec{1000, 1000}.text());
  // A data set without rows is enough, because these runs are about reading the grid alone.
  write("none.dat", header(0, 0));
  const InputRun full = run(steering({"none.dat"}));
  EXPECT_EQ(full.failure, "");

  write("grid.dat", GridSpec{1001, 2}.text());
  EXPECT_EQ(run(steering({"none.dat"})).failure, "");
  write("grid.dat", GridSpec{2, 1001}.text());
  EXPECT_EQ(run(steering({"none.dat"})).failure, "");
  write("grid.dat", "0 2\n");
  EXPECT_EQ(run(steering({"none.dat"})).failure,
            " error reading file:\n grid.dat\n line 1: NQ = 0 is not positive\n");
  // A wrong NQ asks for no memory: the file ends first.
  write("grid.dat", "2000000000 2\n5 0.1 0.2\n");
  EXPECT_EQ(run(steering({"none.dat"})).failure,
            " error reading file:\n grid.dat\n the file ends after 1 Q2 lines, NQ = 2000000000\n");
}

TEST_F(GeneratedFiles, TenReactionCodesReadAndSoDoEleven) {
  write("grid.dat", GridSpec{2, 2}.text());
  write("none.dat", header(0, 0));
  const std::string ten = "NREACT=10, RLIST=615,515,3615,3515,415,10515,20515,10615,20615,616";
  EXPECT_EQ(run(steering({"none.dat"}, ten)).failure, "");
  // The eleventh code sits one beyond the initial size. Its value and its default YMAXAVE are both
  // checked, since a grown slot needs the default filled in too.
  const InputRun eleven = run(steering({"none.dat"}, "NREACT=11, RLIST=615,515,3615,3515,415,10515,20515,10615,20615,616,617"));
  ASSERT_EQ(eleven.failure, "");
  EXPECT_EQ(eleven.store->cf2i.RLIST(11), 617);
  EXPECT_FLOAT_EQ(eleven.store->cf2i.YMAXAVE(11), 1.0f);  // the default, also beyond the initial size
  EXPECT_EQ(run(steering({"none.dat"}, "NREACT=-1")).failure,
            " NREACT=-1 is negative (the number of reaction codes)\n");
}

// Files that hold no data or no text: each stops naming the file, or reads
// as a data set without points.
TEST_F(GeneratedFiles, EmptyHeaderOnlyAndBinaryFiles) {
  write("grid.dat", GridSpec{2, 2}.text());
  std::string junk;
  // 131 is odd, so 256 steps in a row give each byte value once and the 4096 bytes repeat them 16
  // times. The junk therefore holds zeros, line ends and quotes, and is the same in every run.
  for (int k = 0; k < 4096; ++k) junk += static_cast<char>((k * 131 + 7) % 256);
  write("empty.dat", "");
  write("junk.dat", junk);
  write("header_only.dat", header(3, 0));
  // The file exists, but without a readable header the stage stops with this message all the same.
  EXPECT_EQ(run(steering({"empty.dat"})).failure, " Can not open file:\n empty.dat\n");
  EXPECT_EQ(run(steering({"junk.dat"})).failure, " Can not open file:\n junk.dat\n");
  const InputRun headerOnly = run(steering({"header_only.dat"}));
  // The header announces 3 rows and none follow, which is accepted.
  EXPECT_EQ(headerOnly.failure, "");
  EXPECT_EQ(headerOnly.store->cf2i.NF2, 0);

  write("grid.dat", "");
  EXPECT_EQ(run(steering({"header_only.dat"})).failure,
            " error reading file:\n grid.dat\n the file holds no line with NQ and NX\n");
  write("grid.dat", junk);
  // Only the start of the message is fixed, namely the file and the line; the rest depends on the
  // junk.
  EXPECT_NE(run(steering({"header_only.dat"})).failure.find(" error reading file:\n grid.dat\n line 1: "),
            std::string::npos);
}

// Windows line ends and a missing final line end read like Unix text.
TEST_F(GeneratedFiles, WindowsLineEndsAndNoFinalLineEnd) {
  const GridSpec grid{3, 3};
  const std::string rows = row(grid, 1, 1, 2) + "\n" + row(grid, 3, 3, 2) + "\n";
  write("grid.dat", grid.text());
  write("unix.dat", header(2, 2) + rows);
  const InputRun unix = run(steering({"unix.dat"}));
  ASSERT_EQ(unix.failure, "");

  std::string crlf = header(2, 2) + rows;
  // After the insertion pos is at the carriage return and the line end follows it. A step of 2
  // passes both, while a step of 1 would find the same line end for ever.
  for (std::size_t pos = 0; (pos = crlf.find('\n', pos)) != std::string::npos; pos += 2) crlf.insert(pos, "\r");
  write("grid.dat", grid.text("\r\n"));
  write("windows.dat", crlf);
  // Drops only the last line end, so the final row has to be read at the end of the file.
  write("unterminated.dat", header(2, 2) + rows.substr(0, rows.size() - 1));
  for (const char* name : {"windows.dat", "unterminated.dat"}) {
    const InputRun other = run(steering({name}));
    ASSERT_EQ(other.failure, "") << name;
    ASSERT_EQ(other.store->cf2i.NF2, unix.store->cf2i.NF2) << name;
    for (int p = 1; p <= unix.store->cf2i.NF2; ++p) {
      EXPECT_EQ(other.store->cf2.F2EXP(p, 1), unix.store->cf2.F2EXP(p, 1)) << name;
      // Source 2 is the last column, directly before the carriage return or the end of the file,
      // where a wrong line end would do harm first.
      EXPECT_EQ(other.store->cf2.SYSEXP(2, p, 1), unix.store->cf2.SYSEXP(2, p, 1)) << name;
    }
  }
}

struct ExtremeCase {
  const char* name;
  // Kept as text because several cases, such as 1e99999, have no float to print.
  std::string value;    // the value column of the row
  std::string failure;  // after " error reading file:\n x.dat\n", empty when the row reads
};

class ExtremeValues : public GeneratedFiles, public testing::WithParamInterface<ExtremeCase> {};

// The value column at the ends of the 4-byte float range and beyond.
TEST_P(ExtremeValues, ReadOrStopClearly) {
  const ExtremeCase& c = GetParam();
  const GridSpec grid{3, 3};
  write("grid.dat", grid.text());
  std::ostringstream line;
  line.precision(9);
  line << grid.q2(2) << ' ' << grid.x(2, 2) << ' ' << c.value << " 0.1 1.0";
  write("x.dat", header(1, 1) + line.str() + "\n");
  // The local variable hides the member function of the same name from its own initializer on, so
  // this-> is required.
  const InputRun run = this->run(steering({"x.dat"}));
  if (c.failure.empty()) {
    ASSERT_EQ(run.failure, "");
    // Only finiteness is asked for, both of the value and of the error stored with it.
    EXPECT_TRUE(std::isfinite(run.store->cf2.F2EXP(1, 1)));
    EXPECT_TRUE(std::isfinite(run.store->cf2.SYSEXP(1, 1, 1)));
  } else {
    EXPECT_EQ(run.failure, " error reading file:\n x.dat\n line 2: " + c.failure + "\n");
  }
}

// The largest float is about 3.4028e38 and the smallest normal one about 1.1755e-38; 1e-44 lies
// below that but is not yet 0. The words nan and inf pass the scanner as numbers and are refused
// by a later check, which is why their message differs from that for 1e39.
INSTANTIATE_TEST_SUITE_P(
    FloatRange, ExtremeValues,
    testing::Values(ExtremeCase{"Largest", "3.4e38", ""}, ExtremeCase{"Smallest", "1.2e-38", ""},
                    ExtremeCase{"Subnormal", "1e-44", ""},
                    ExtremeCase{"Negative", "-3.4e38", ""},
                    ExtremeCase{"BeyondLargest", "1e39", "number 3 of 5, '1e39', is out of range"},
                    ExtremeCase{"Huge", "1e99999", "number 3 of 5, '1e99999', is out of range"},
                    ExtremeCase{"NaN", "nan", "the value (number 3) is not finite"},
                    ExtremeCase{"Infinity", "inf", "the value (number 3) is not finite"},
                    ExtremeCase{"MinusInfinity", "-inf", "the value (number 3) is not finite"}),
    [](const testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
