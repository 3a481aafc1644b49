// Input that the stage refuses: the run ends with a message that names the
// file and, where it helps, the line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "input_run.hpp"

namespace corvane {
namespace {

using testing_support::InputRun;
using testing_support::readInput;
using testing_support::SteeringSetup;

// One refused input with the failure text it must give. The name becomes part of the test name
// through the lambdas below, so within a suite it has to be unique and made of letters, digits and
// underscores.
struct BadCase {
  const char* name;
  SteeringSetup setup;
  std::string message;  // the failure output, or its start when `whole` is false
  bool whole = true;
};

class BadInput : public testing::TestWithParam<BadCase> {};

// A case passes when the run fails, the text matches and the normal output holds no summary. The
// last check catches a stage that reports a failure but carries on working.
TEST_P(BadInput, StopsWithAMessage) {
  const BadCase& c = GetParam();
  const InputRun run = readInput(c.setup);
  ASSERT_NE(run.failure, "") << "the run went on:\n" << run.output;
  if (c.whole) {
    EXPECT_EQ(run.failure, c.message);
  } else {
    // A failure text shorter than the expected start is compared as it is and so does not match.
    EXPECT_EQ(run.failure.substr(0, c.message.size()), c.message) << run.failure;
  }
  EXPECT_EQ(run.output.find("unique XS points"), std::string::npos) << "the stage went on to its summary";
}

// Keeps the grid fixed at grid.dat, so that a refusal comes from the measurement files or from the
// extra steering text.
SteeringSetup files(std::vector<std::string> names, std::string input = "") {
  return SteeringSetup(std::move(names), "grid.dat", std::move(input));
}

// The counterpart of files(): one fixed measurement file, with the grid name varied.
SteeringSetup grid(std::string name) { return SteeringSetup({"two_sets_a.dat"}, std::move(name)); }

// Indices in the messages count from 1: in NoFileNamed the empty second name is F2FILES(2). A
// header that never closes gives the same message as an absent file. In TooLargeForAFloat, 1e39 is
// a valid double but exceeds the largest float, about 3.4e38. The cases with extra steering use
// files that are refused because of that setting, for example a negative value once LOGAVE asks
// for logarithms.
INSTANTIATE_TEST_SUITE_P(
    MeasurementFiles, BadInput,
    testing::Values(
        BadCase{"MissingFile", files({"absent.dat"}), " Can not open file:\n absent.dat\n"},
        BadCase{"NoFileNamed", files({"two_sets_a.dat", ""}), " Can not open file:\n \n (F2FILES(2) names no file)\n"},
        BadCase{"HeaderNeverCloses", files({"header_eof.dat"}), " Can not open file:\n header_eof.dat\n"},
        BadCase{"MalformedHeader", files({"header_bad.dat"}),
                " error reading file:\n header_bad.dat\n in the FHEAD header: ", false},
        BadCase{"RowWithTooFewNumbers", files({"short_row.dat"}),
                " error reading file:\n short_row.dat\n line 6: found 6 numbers, 7 are needed\n"},
        BadCase{"WordInARow", files({"word_row.dat"}),
                " error reading file:\n word_row.dat\n line 2: number 3 of 5, 'high', is not a number\n"},
        BadCase{"EmptyField", files({"empty_field.dat"}),
                " error reading file:\n empty_field.dat\n line 2: number 4 of 5 is empty (two commas in a row)\n"},
        BadCase{"NotFinite", files({"nan_row.dat"}),
                " error reading file:\n nan_row.dat\n line 2: a systematic column (number 5) is not finite\n"},
        BadCase{"TooLargeForAFloat", files({"infinite_q2.dat"}),
                " error reading file:\n infinite_q2.dat\n line 2: number 1 of 4, '1e39', is out of range\n"},
        BadCase{"SourceBeyondNsystot", files({"systype_range.dat"}),
                " error reading file:\n systype_range.dat\n"
                " SYSTYPE(2) = 7 is outside the allowed range 0..NSYSTOT = 3\n"},
        BadCase{"NegativeColumnCount", files({"nsfile_negative.dat"}),
                " error reading file:\n nsfile_negative.dat\n"
                " NSFILE = -1 is negative (systematic columns)\n"},
        BadCase{"ReactionNotListed", files({"unknown_reaction.dat"}), "Can not find reaction =  999\nAbort\n"},
        BadCase{"NotNeutralCurrentInXf3Extraction", files({"two_sets_a.dat", "duplicates.dat"}, "IAVMETH=10"),
                " Can not extract xF3 from file:\n duplicates.dat\n REACTION=10615: with IAVMETH=10 every file must"
                " hold NC reduced cross sections, REACTION 515 (e-p) or 615 (e+p)\n"},
        BadCase{"LogarithmOfANegativeValue", files({"negative_value.dat"}, "LOGAVE=T"),
                " error reading file:\n negative_value.dat\n line 2: LOGAVE needs a positive value", false},
        BadCase{"NoEnergyAnywhere", files({"two_sets_a.dat"}, "COMEXP=0"),
                " error reading file:\n two_sets_a.dat\n CMEEXP = 0: the centre-of-mass energy squared must be"
                " positive (give CMEEXP in the FHEAD header or COMEXP in the steering)\n"},
        BadCase{"NegativeStatisticalError", files({"negative_stat.dat"}),
                " error reading file:\n negative_stat.dat\n line 3: the statistical error (number 4) is negative:"
                " -0.02\n"},
        BadCase{"SameGridPointWithoutStatisticalErrors", files({"duplicates_no_stat.dat"}, "LAVESAMEEXP=T"),
                " error reading file:\n duplicates_no_stat.dat\n line 3: LAVESAMEEXP averages this row and the"
                " earlier one at the same grid point by their statistical errors, 0 and 0; each must be above"
                " 1e-19\n"},
        BadCase{"DirectoryAsInput", files({".."}),
                " Can not open file:\n ..\n (F2FILES(1) names a directory, not a regular file)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first grid line announces NQ and NX, and both are checked before the lines they describe.
// The limit in MoreXThanALineHolds follows from the line length: a Q2 value and n x values of one
// digit each, with single separators, take 2n + 1 characters, so 1048576 characters hold at most n
// = 524287.
INSTANTIATE_TEST_SUITE_P(
    GridFiles, BadInput,
    testing::Values(
        BadCase{"MissingGrid", grid("absent_grid.dat"), " Can not open file:\n absent_grid.dat\n"},
        BadCase{"NoGridNamed", grid(""), " Can not open file:\n \n (Q2XGRID names no file)\n"},
        BadCase{"LineWithTooFewX", grid("grid_short_line.dat"),
                " error reading file:\n grid_short_line.dat\n line 4: found 3 numbers, 4 are needed\n"},
        BadCase{"FewerLinesThanNq", grid("grid_few_lines.dat"),
                " error reading file:\n grid_few_lines.dat\n the file ends after 2 Q2 lines, NQ = 3\n"},
        BadCase{"NoQ2Lines", grid("grid_no_lines.dat"),
                " error reading file:\n grid_no_lines.dat\n"
                " line 1: NQ = 0 is not positive\n"},
        BadCase{"MoreXThanALineHolds", grid("grid_wider_than_a_line.dat"),
                " error reading file:\n grid_wider_than_a_line.dat\n"
                " line 1: NX = 600000 x values do not fit a line of at most 1048576 characters (at most 524287)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value of 0 marks a point not measured: the row is kept that way, with a warning.
TEST(ZeroValue, IsKeptAsNotMeasuredWithAWarning) {
  const InputRun run = readInput(files({"zero_value.dat"}));
  ASSERT_EQ(run.failure, "");
  EXPECT_TRUE(testing_support::hasLine(
      run.output, " Warning: file zero_value.dat line 3: the value is 0 after corrections; it is read as a point"
                  " not measured"))
      << run.output;
  EXPECT_EQ(run.store->cf2.F2EXP(2, 1), 0.0f);
}

// Errors whose squares underflow a float still add up in quadrature, instead of to 0.
TEST(TinyErrors, KeepTheirSizeInQuadrature) {
  const InputRun run = readInput(files({"tiny_errors.dat"}));
  ASSERT_EQ(run.failure, "");
  // The total is 1e-30 times the square root of 2, from two errors of 1e-30. Squared in float,
  // each would be 1e-60, far below the smallest float of about 1.4e-45, and the sum would be 0.
  EXPECT_FLOAT_EQ(run.store->cf2.TOTUCEXP(1, 1), 1.41421356e-30f);
  EXPECT_FLOAT_EQ(run.store->cf2.UNCEXP(1, 1), 1e-30f);
}

// Inputs that never end: a FIFO without a writer would block the open for
// ever, a file without line ends would fill memory with one line.
TEST(EndlessInput, StopsBeforeReadingIt) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("corvane_endless_input_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The runs below look for their files in this directory, so the ordinary grid has to be copied
  // here too.
  std::filesystem::copy_file(testing_support::fixtureDirectory() / "grid.dat", dir / "grid.dat");
  // mkfifo returns 0 on success and fails when the name already exists, hence the assertion before
  // anything tries to read it.
  ASSERT_EQ(::mkfifo((dir / "fifo.dat").c_str(), 0600), 0);
  {
    // The inner scope closes the stream, so the whole file is on disk before the runs start.
    std::ofstream longLine(dir / "long.dat");
    longLine << "&FHEAD NF2FILE=1, REACTION=615 &END\n";
    longLine << std::string(2 << 20, ' ');
  }
  const InputRun fifo = readInput(files({"fifo.dat"}), dir);
  // Both files are unusable here. The expected message names the grid, so the FIFO has to be
  // refused before the rows of long.dat are read.
  const InputRun grid = readInput(SteeringSetup({"long.dat"}, "fifo.dat"), dir);
  const InputRun longRow = readInput(files({"long.dat"}), dir);
  // The results are already held in the three InputRun objects, so the directory can go before the
  // checks.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(fifo.failure, " Can not open file:\n fifo.dat\n (F2FILES(1) names a FIFO, not a regular file)\n");
  EXPECT_EQ(grid.failure, " Can not open file:\n fifo.dat\n (Q2XGRID names a FIFO, not a regular file)\n");
  EXPECT_EQ(longRow.failure,
            " error reading file:\n long.dat\n line 2: the line is longer than 1048576 characters, more than any"
            " valid file has\n");
}

// 5001 rows on 5001 different nodes of a 6 x 1000 grid: one more point than
// the initial size of the tables.
TEST(GridPointLimit, PointsBeyondTheInitialSizeAreRead) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_grid_point_limit";
  std::filesystem::create_directories(dir);
  {
    std::ofstream gridFile(dir / "grid.dat");
    gridFile << " 6 1000\n";
    for (int j = 1; j <= 6; ++j) {
      // The nodes are Q2 = 10, 20 .. 60 and x = 0.0001 .. 0.1, the same x values on each line.
      gridFile << 10 * j;
      for (int i = 1; i <= 1000; ++i) gridFile << ' ' << i * 1e-4;
      gridFile << '\n';
    }
    std::ofstream rows(dir / "many.dat");
    // NF2FILE is larger than the 5001 rows that follow; the reading has to stop at the end of the
    // file.
    rows << "&FHEAD NF2FILE=6000, REACTION=615 &END\n";
    // n / 1000 picks the Q2 line and n % 1000 the x value, so no node repeats. Row 0 is (10,
    // 0.0001), and row 5000 is (60, 0.0001), the only one on the sixth line. The x values come
    // from the same product as in the grid, so they match the nodes.
    for (int n = 0; n < 5001; ++n) rows << 10 * (n / 1000 + 1) << ' ' << (n % 1000 + 1) * 1e-4 << " 1.0 0.1\n";
  }
  const InputRun run = readInput(SteeringSetup({"many.dat"}), dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.failure, "");
  // A count of 5001 shows that no row was dropped or merged with another.
  EXPECT_EQ(run.store->cf2i.NF2, 5001);
  EXPECT_FLOAT_EQ(run.store->cf2.F2EXP(5001, 1), 1.0f);
}

}  // namespace
}  // namespace corvane
