#include "client/table_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>

#include "client/error.hpp"
#include "client/fields.hpp"

namespace corvane::client {
namespace {

// Block header "(I5,A8,2I3,I5,F10.3,1X,A1,100I2)": the columns of its fields.
constexpr int kPointCountColumn = 0;
constexpr int kSourceCountColumn = 13;
constexpr int kReactionColumn = 19;
constexpr int kEnergyColumn = 24;
constexpr int kSourceNumbersColumn = 36;
constexpr int kMaxListedSources = 99;  // the header lists the source numbers 1, 2, ... up to 99

// Point records "(8E14.7)" and "(100F8.4)": the correlated errors of a point
// continue on further records of 100 values.
constexpr int kPointFields = 8;
constexpr int kPointFieldWidth = 14;
constexpr int kPointDecimals = 7;
constexpr int kCorrelatedPerRecord = 100;
constexpr int kCorrelatedFieldWidth = 8;
constexpr int kCorrelatedDecimals = 4;

struct Header {
  int points = 0;
  int sources = 0;
  int reaction = 0;
  int lastSourceNumber = 0;
};

// Reads the next line; `line` becomes its number, also when it is missing.
bool nextLine(std::istream& in, std::string& record, int& line) {
  ++line;
  if (!std::getline(in, record)) return false;
  if (!record.empty() && record.back() == '\r') record.pop_back();
  return true;
}

bool isBlank(std::string_view field) { return field.find_first_not_of(" \t") == std::string_view::npos; }

// A field the record holds in full and that is not blank: a short record (a
// table cut inside a line) does not read its missing fields as 0.
bool isPresent(std::string_view record, int first, int width) {
  return static_cast<int>(record.size()) >= first + width && !isBlank(fieldAt(record, first, width));
}

[[noreturn]] void failHeader(int line, const std::string& fileName) {
  throw ClientError({"Damaged block header at line " + std::to_string(line) + " of table file:", fileName});
}

// A line whose point-count field is not an integer is no block header: the
// blocks have ended. One that starts like a header must hold every field of
// one (the source numbers are checked by readSourceNumbers).
std::optional<Header> parseHeader(std::string_view record, int line, const std::string& fileName) {
  if (!isPresent(record, kPointCountColumn, 5)) return std::nullopt;
  const auto points = readInteger(fieldAt(record, kPointCountColumn, 5));
  if (!points) return std::nullopt;
  const auto sources = readInteger(fieldAt(record, kSourceCountColumn, 3));
  const auto repeated = readInteger(fieldAt(record, kSourceCountColumn + 3, 3));
  const auto reaction = readInteger(fieldAt(record, kReactionColumn, 5));
  const auto energy = readReal(fieldAt(record, kEnergyColumn, 10), 3);
  const bool complete = isPresent(record, kSourceCountColumn, 3) && isPresent(record, kSourceCountColumn + 3, 3) &&
                        isPresent(record, kReactionColumn, 5) && isPresent(record, kEnergyColumn, 10);
  if (!complete || !sources || !repeated || !reaction || !energy) failHeader(line, fileName);
  return Header{*points, *sources, *reaction, 0};
}

// The source numbers are read (and must read) but only the last is reported.
void readSourceNumbers(std::string_view record, Header& header, int line, const std::string& fileName) {
  for (int k = 0; k < header.sources && k < kMaxListedSources; ++k) {
    const int column = kSourceNumbersColumn + 2 * k;
    const auto number = readInteger(fieldAt(record, column, 2));
    if (!isPresent(record, column, 2) || !number) failHeader(line, fileName);
    header.lastSourceNumber = *number;
  }
}

void checkCounts(const Header& header, const std::string& fileName, int line) {
  if (header.points < 0 || header.sources < 0) {
    throw ClientError({"Negative point or source count in the block header at line " + std::to_string(line) +
                           " of table file:",
                       fileName});
  }
}

[[noreturn]] void failPointLine(const std::string& what, int point, int reaction, int line,
                                const std::string& fileName) {
  throw ClientError({"Can not read the " + what + " of point " + std::to_string(point) +
                         " of reaction " + std::to_string(reaction) + " at line " +
                         std::to_string(line) + " of table file:",
                     fileName});
}

// The block of a header, without points: they are added as they are read,
// so that memory grows with the lines read, not with the counts a header claims.
Block emptyBlock(const Header& header) {
  Block block;
  block.points = header.points;
  block.sources = header.sources;
  block.reaction = header.reaction;
  return block;
}

// Reads `count` real fields of `width` columns into `out`; false if one is
// missing, blank or does not read, or if the record holds more than
// `allowed` fields.
bool readReals(std::string_view record, int count, int allowed, int width, int decimals, float* out) {
  const auto end = static_cast<std::size_t>(allowed * width);
  if (record.size() > end && !isBlank(record.substr(end))) return false;
  for (int f = 0; f < count; ++f) {
    if (!isPresent(record, f * width, width)) return false;
    const auto v = readReal(fieldAt(record, f * width, width), decimals);
    if (!v) return false;
    out[f] = *v;
  }
  return true;
}

// Point i: "(8E14.7)" with x, y, Q2, value, statistical, uncorrelated, total
// errors (the eighth field is blank as written, a number there is ignored),
// then the m correlated errors in percent under "(100F8.4)": records of 100
// values, the last holding the rest (one blank record when m is 0), nothing
// beyond them.
void readPoint(std::istream& in, Block& block, int i, int& line, const std::string& fileName) {
  std::string record;
  std::array<float, kPointFields> numbers{};
  if (!nextLine(in, record, line) ||
      !readReals(record, kPointFields - 1, kPointFields, kPointFieldWidth, kPointDecimals, numbers.data()) ||
      !readReal(fieldAt(record, (kPointFields - 1) * kPointFieldWidth, kPointFieldWidth), kPointDecimals)) {
    failPointLine("values", i + 1, block.reaction, line, fileName);
  }
  block.x.push_back(numbers[0]);
  block.y.push_back(numbers[1]);
  block.q2.push_back(numbers[2]);
  block.value.push_back(numbers[3]);
  // The uncorrelated error of an averaged point is its statistical and its
  // uncorrelated systematic error in quadrature: both are uncorrelated between points.
  block.uncorrelated.push_back(std::hypot(numbers[4], numbers[5]) / numbers[3]);

  const std::size_t first = block.correlated.size();
  block.correlated.resize(first + static_cast<std::size_t>(block.sources));
  float* correlated = block.correlated.data() + first;
  int done = 0;
  do {
    const int count = std::min(kCorrelatedPerRecord, block.sources - done);
    if (!nextLine(in, record, line) ||
        !readReals(record, count, count, kCorrelatedFieldWidth, kCorrelatedDecimals, correlated + done)) {
      failPointLine("correlated errors", i + 1, block.reaction, line, fileName);
    }
    done += count;
  } while (done < block.sources);
  for (int k = 0; k < block.sources; ++k) correlated[k] /= 100.0f;
}

}  // namespace

Block readtable(std::istream& in, const std::string& fileName, int& line, std::ostream* progress) {
  std::string record;
  if (!nextLine(in, record, line)) return Block{};
  std::optional<Header> header = parseHeader(record, line, fileName);
  if (!header) return Block{};
  checkCounts(*header, fileName, line);
  readSourceNumbers(record, *header, line, fileName);
  if (progress) {
    *progress << ' ' << header->sources << ' ' << header->points << ' ' << header->lastSourceNumber
              << '\n';
  }
  Block block = emptyBlock(*header);
  for (int i = 0; i < block.points; ++i) readPoint(in, block, i, line, fileName);
  return block;
}

Block readrea(int reaction, const std::string& fileName, std::ostream* progress) {
  if (fileName.find('\0') != std::string::npos) {
    throw ClientError({"Table file name holds a NUL character:", fileName.substr(0, fileName.find('\0'))});
  }
  std::ifstream in(fileName);
  if (!in) throw ClientError({"Error opening tab.dat file. Stop", fileName});
  int line = 0;
  std::string skipped;
  if (!nextLine(in, skipped, line) || !nextLine(in, skipped, line)) {
    throw ClientError({"Can not read the two header lines of table file:", fileName});
  }
  for (;;) {
    Block block = readtable(in, fileName, line, progress);
    if (block.points <= 0 || block.reaction == reaction) return block;
  }
}

}  // namespace corvane::client
