// Reading the block of one reaction from an averaged table file.
#include "client/table_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "client/error.hpp"
#include "client_files.hpp"

namespace corvane::client {
namespace {

using testing::fixture;
using testing::ScratchFile;

// Checks readrea, which goes through an averaged table block by block until it meets the wanted
// reaction and returns that block's points and errors. Fixture files cover the stored numbers and
// the search, while texts put together here from a file head, a block header and point lines cover
// damaged tables and long lists of correlated errors. Failures must arrive as a ClientError whose
// lines are the message and the file name. Expected values are computed in float, because the
// comparisons are exact.
TEST(TableFile, ReactionInTheThirdBlockIsFoundAfterTwoDiscarded) {
  std::ostringstream progress;
  const Block block = readrea(3615, fixture("three_reactions.dat"), &progress);
  // Every block read reports "m n last-source-number".
  EXPECT_EQ(progress.str(), " 3 2 3\n 3 3 3\n 3 4 3\n");
  ASSERT_EQ(block.points, 4);
  ASSERT_EQ(block.sources, 3);
  EXPECT_EQ(block.reaction, 3615);
  // First point: 0.8320000E-01 0.2690747E-02 0.2278125E+02 0.1200000E+00 ... 0.2652000E-02
  //              -0.6000  0.2100 -0.2500
  EXPECT_EQ(block.x[0], 0.0832f);
  EXPECT_EQ(block.y[0], 0.002690747f);
  EXPECT_EQ(block.q2[0], 22.78125f);
  EXPECT_EQ(block.value[0], 0.12f);
  // Statistical and uncorrelated systematic error in quadrature, relative to the value.
  EXPECT_EQ(block.uncorrelated[0], std::hypot(0.002112f, 0.002652f) / 0.12f);
  const float percent[] = {-0.6f, 0.21f, -0.25f};
  // The file holds percent and the block holds fractions, so -0.6000 is stored as -0.006. Dividing
  // in float gives the same rounding as the stored value.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(block.correlatedError(0, k), percent[k] / 100.0f) << k;
  EXPECT_EQ(block.value[3], 0.18f);
  // Both indices count from 0: this is the second source of the fourth point.
  EXPECT_EQ(block.correlatedError(3, 1), 0.54f / 100.0f);
}

// The expected outcome of one search. Zero points can mean two things, and the source count
// separates them: 0 sources when the reaction was not found, the header's own count when an empty
// block ended the search.
struct Search {
  const char* file;
  int reaction;
  int points;
  int sources;
};

TEST(TableFile, SearchFindsTheBlockOrNone) {
  const Search cases[] = {
      {"three_reactions.dat", 515, 2, 3},
      {"three_reactions.dat", 615, 3, 3},
      {"three_reactions.dat", 3615, 4, 3},
      {"three_reactions.dat", 10515, 0, 0},  // not in the file
      {"one_point.dat", 615, 1, 0},          // no sources: empty correlated-error lines
      {"one_point.dat", 515, 1, 0},          // found after a block without sources
      {"one_point_source.dat", 615, 1, 1},
      {"with_correlations.dat", 615, 0, 0},  // the correlation section is no block header
      {"empty_block_first.dat", 515, 0, 1},
      {"empty_block_first.dat", 615, 0, 1},  // an empty block ends the search
  };
  for (const Search& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " reaction " + std::to_string(c.reaction));
    // A null progress stream is allowed and turns the report lines off.
    const Block block = readrea(c.reaction, fixture(c.file), nullptr);
    EXPECT_EQ(block.points, c.points);
    EXPECT_EQ(block.sources, c.sources);
    EXPECT_EQ(block.value.size(), static_cast<std::size_t>(c.points));
  }
}

const char kHead[] = "*  Total number of systematic sources *\n    1\n";
// The columns count: 5 for the points, 8 for the name, 3 and 3 for the sources, 5 for the
// reaction, 10 for the energy, 2 for the letter with its blank, then 2 for each source number.
// Changing a width shifts the fields after it.
const char kHeader615[] = "    1     AVE  1  1  615   318.000 O 1\n";
// Seven numbers of 14 columns, 98 characters before the line end. The cut cases below depend on
// this: 60 characters end inside the fifth number, and 95 drop the "+00" of the seventh, leaving
// an exponent letter without digits.
const char kValues[] =
    " 0.1000000E-01 0.5000000E+00 0.1000000E+03 0.2000000E+01 0.3000000E+00 0.5000000E+00 "
    "0.6000000E+00\n";

// One damaged table: a label for the failure trace, the full file text, and the error expected
// from it.
struct BadFile {
  const char* what;
  std::string text;
  std::string message;  // first line; the second names the file
};

// A header of 101 sources (the numbers listed up to 99) and 100 correlated errors.
std::string header101() {
  std::string header = "    1     AVE101101  615   318.000 O";
  for (int k = 1; k <= 99; ++k) header += (k < 10 ? " " : "") + std::to_string(k);
  return header + "\n";
}

TEST(TableFile, UnreadableFilesStopWithAMessageNamingTheFile) {
  const std::string head = kHead;
  const std::string kHeader101 = header101();
  std::string hundred;
  // A hundred fields of 8 columns, which is exactly one full record of correlated errors; a 101st
  // value has to go on the next line.
  for (int k = 0; k < 100; ++k) hundred += "  1.2500";
  const BadFile cases[] = {
      {"empty file", "", "Can not read the two header lines of table file:"},
      {"one header line", "*  Total number of systematic sources *\n",
       "Can not read the two header lines of table file:"},
      {"point line missing", head + "    2     AVE  1  1  615   318.000 O 1\n" + kValues + " 50.0000\n",
       "Can not read the values of point 2 of reaction 615 at line 6 of table file:"},
      {"point line garbled", head + kHeader615 + " 0.1000000E-01 0.50000x0E+00\n 50.0000\n",
       "Can not read the values of point 1 of reaction 615 at line 4 of table file:"},
      {"correlated error overflowed", head + kHeader615 + kValues + "********\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"correlated line missing", head + kHeader615 + kValues,
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"more points claimed than the file holds", head + "99999     AVE  1  1  615   318.000 O 1\n" + kValues +
                                                     " 50.0000\n",
       "Can not read the values of point 2 of reaction 615 at line 6 of table file:"},
      // More than 100 correlated errors continue on records of 100.
      {"101 correlated errors on one record", head + kHeader101 + kValues + hundred + " 50.0000\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"continuation record missing", head + kHeader101 + kValues + hundred + "\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 6 of table file:"},
      {"continuation record blank", head + kHeader101 + kValues + hundred + "\n\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 6 of table file:"},
      {"continuation record too long", head + kHeader101 + kValues + hundred + "\n 50.0000  1.0000\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 6 of table file:"},
      {"negative count", head + "   -1     AVE  1  1  615   318.000 O 1\n",
       "Negative point or source count in the block header at line 3 of table file:"},
      // Damaged tables whose missing fields a formatted read would take as 0.
      {"cut inside the last point line", head + kHeader615 + std::string(kValues).substr(0, 60) + "\n",
       "Can not read the values of point 1 of reaction 615 at line 4 of table file:"},
      {"cut inside the last number of a point line", head + kHeader615 + std::string(kValues).substr(0, 95),
       "Can not read the values of point 1 of reaction 615 at line 4 of table file:"},
      {"cut inside the last correlated line", head + "    1     AVE  2  2  615   318.000 O 1 2\n" + kValues +
                                                  " 50.0000  1.2",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"blank correlated line", head + kHeader615 + kValues + "\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"more sources promised than the lines hold",
       head + "    1     AVE  3  3  615   318.000 O 1 2 3\n" + kValues + " 50.0000  1.0000\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"more correlated errors than sources", head + kHeader615 + kValues + " 50.0000  1.0000\n",
       "Can not read the correlated errors of point 1 of reaction 615 at line 5 of table file:"},
      {"energy that overflowed its field", head + "    1     AVE  1  1  615********** O 1\n" + kValues,
       "Damaged block header at line 3 of table file:"},
      {"header cut after its counts", head + "    1     AVE  1  1  615\n" + kValues,
       "Damaged block header at line 3 of table file:"},
      {"source numbers missing", head + "    1     AVE  2  2  615   318.000 O 1\n" + kValues,
       "Damaged block header at line 3 of table file:"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    // Created inside the loop, so the file exists until the comparison in the handler is done and
    // is removed before the next case.
    const ScratchFile file(c.text);
    try {
      readrea(615, file.path(), nullptr);
      // Reached when readrea accepts the damaged table. It records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ClientError& error) {
      // Comparing the whole list also fixes the number of lines: the message, then the path, and
      // nothing after it.
      EXPECT_EQ(error.lines(), (std::vector<std::string>{c.message, file.path()}));
    }
  }
}

TEST(TableFile, MissingFileStopsWithTheOpeningMessage) {
  const std::string path = fixture("no_such_table.dat");
  try {
    readrea(615, path, nullptr);
    FAIL() << "no error";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.lines(), (std::vector<std::string>{"Error opening tab.dat file. Stop", path}));
  }
}

TEST(TableFile, NameWithANulCharacterIsRefused) {
  const std::string path = fixture("one_point.dat");
  try {
    // The NUL is added as a one-character string because a literal would end at it. Handed on as a
    // C string, this name would be cut to the existing one_point.dat and the wrong name would open
    // a file.
    readrea(615, path + std::string(1, '\0') + "x", nullptr);
    FAIL() << "no error";
  } catch (const ClientError& error) {
    // The path is reported up to the NUL, without the "x" behind it.
    EXPECT_EQ(error.lines(), (std::vector<std::string>{"Table file name holds a NUL character:", path}));
  }
}

// The source counts sit around the record length: none, exactly one record, one value more, and
// 250, which makes records of 100, 100 and 50.
TEST(TableFile, CorrelatedErrorsContinueOnRecordsOfAHundred) {
  // m = 0, 100, 101 and 250 sources; point i, source k holds (i + 1) + k/1000 percent.
  for (const int m : {0, 100, 101, 250}) {
    SCOPED_TRACE(std::to_string(m) + " sources");
    char header[64];
    std::snprintf(header, sizeof header, "%5d%8s%3d%3d%5d%10.3f %1s", 2, "AVE", m, m, 615, 318.0, "O");
    std::string text = std::string(kHead) + header;
    // The list stops at 99 because a source number has 2 columns; the count in the header still
    // gives the full m.
    for (int k = 1; k <= std::min(m, 99); ++k) text += (k < 10 ? " " : "") + std::to_string(k);
    text += '\n';
    for (int i = 0; i < 2; ++i) {
      text += kValues;
      // The extra condition lets the loop run once for m = 0, so that a point without sources
      // still gets its empty error line.
      for (int k = 0; k < m || k == 0; ++k) {
        if (k < m) {
          char field[16];
          // For the second point and k = 249 this writes "  2.2490". The values differ by source
          // and by point, so a shifted or repeated field shows up.
          std::snprintf(field, sizeof field, "%8.4f", (i + 1) + k / 1000.0);
          text += field;
        }
        // Ends the line after the last value or after each hundredth. For m = 100 both hold at k =
        // 99 and still give one line end, so no blank record follows.
        if (k + 1 >= m || (k + 1) % 100 == 0) text += '\n';
      }
    }
    const ScratchFile file(text);
    const Block block = readrea(615, file.path(), nullptr);
    ASSERT_EQ(block.points, 2);
    ASSERT_EQ(block.sources, m);
    // The errors lie in one flat array of points times sources, 500 values for m = 250.
    ASSERT_EQ(block.correlated.size(), static_cast<std::size_t>(2 * m));
    for (int k = 0; k < m; ++k) {
      // Looks at the second point, which comes out right just when all records of the first were
      // consumed. For k = 100 the field is 2.1000 percent, stored as 0.021.
      ASSERT_EQ(block.correlatedError(1, k), static_cast<float>(2 + k / 1000.0) / 100.0f) << k;
    }
    EXPECT_EQ(block.value[1], 2.0f);
  }
}

}  // namespace
}  // namespace corvane::client
