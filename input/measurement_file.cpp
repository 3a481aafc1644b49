#include "input/measurement_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "input/asymmetric_errors.hpp"
#include "input/free_format.hpp"
#include "input/input_file.hpp"
#include "input/input_errors.hpp"
#include "run/fatal.hpp"
#include "run/line_reader.hpp"
#include "run/group_reader.hpp"
#include "run/warning.hpp"

namespace corvane {
namespace {

// Columns shown by the "SYSTFILE:" echo and sources shown by the "SYSFILET:" map.
constexpr int kEchoedColumns = 50;
constexpr int kMappedSources = 110;
// Q2, x, value and statistical error come before the systematic columns.
constexpr int kLeadingFields = 4;

// The header group FHEAD.
struct FileHeader {
  int NF2FILE = 0;
  int NSFILE = 0;
  Table1<int> SYSTYPE{{kMaxFileColumns}};
  Table1<bool> PERCENT{{kMaxFileColumns + 1}, {0}};  // entry 0: the statistical error
  int REACTION = 0;
  float CMEEXP = 0;
  float YMAXEXP = 0;
  float POLAR = 0;
  Text132 STATCORFILE;  // companion file of statistical correlations, blank for none
  bool STATCOV = false; // it holds covariances instead of correlation coefficients
  float STATCORTOL = 0;
  Table1<bool> ASYMERR{{kMaxFileColumns}};  // column i holds a (plus, minus) pair
};

void setHeaderDefaults(float comexp, float ymaxint, int reaction, FileHeader& header) {
  header.NF2FILE = 0;
  header.NSFILE = 0;
  for (int& t : header.SYSTYPE) t = 0;
  for (bool& p : header.PERCENT) p = false;
  header.REACTION = reaction;
  header.CMEEXP = comexp;
  header.YMAXEXP = ymaxint;
  header.POLAR = 0.0f;
  header.STATCORFILE.assign("");
  header.STATCOV = false;
  header.STATCORTOL = 1e-6f;
  for (bool& a : header.ASYMERR) a = false;
}

void readHeader(std::istream& in, const std::string& fileName, FileHeader& header) {
  Group group("FHEAD");
  group.scalar("NF2FILE", header.NF2FILE)
      .scalar("NSFILE", header.NSFILE)
      .array("SYSTYPE", header.SYSTYPE)
      .array("PERCENT", header.PERCENT)
      .scalar("REACTION", header.REACTION)
      .scalar("CMEEXP", header.CMEEXP)
      .scalar("YMAXEXP", header.YMAXEXP)
      .scalar("POLAR", header.POLAR)
      .scalar("STATCORFILE", header.STATCORFILE)
      .scalar("STATCOV", header.STATCOV)
      .scalar("STATCORTOL", header.STATCORTOL)
      .array("ASYMERR", header.ASYMERR);
  try {
    readGroup(in, group);
  } catch (const GroupReadError& error) {
    if (error.kind() == GroupReadError::Kind::EndOfInput) failCannotOpen(fileName);
    failReading(fileName, std::string("in the FHEAD header: ") + error.what());
  }
  // The column tables hold at least NSFILE entries, whatever the header listed.
  if (header.NSFILE > 0) {
    header.SYSTYPE.growTo({header.NSFILE});
    header.PERCENT.growTo({header.NSFILE + 1});
    header.ASYMERR.growTo({header.NSFILE});
  }
}

// Lines taken by everything before the stream's position (the header), so
// that table rows can be named by their line in the file.
int linesBefore(std::istream& in) {
  const std::streampos end = in.tellg();
  if (end == std::streampos(-1)) return 0;  // nothing follows the header
  in.seekg(0);
  std::array<char, 4096> chunk;
  std::streamoff left = end;
  int lines = 0;
  while (left > 0 && in) {
    const std::streamsize n = std::min<std::streamoff>(left, static_cast<std::streamoff>(chunk.size()));
    in.read(chunk.data(), n);
    lines += static_cast<int>(std::count(chunk.data(), chunk.data() + in.gcount(), '\n'));
    left -= n;
  }
  return lines;
}

// A negative NSFILE or a SYSTYPE beyond NSYSTOT would index past the tables.
void checkHeader(const Store& store, const std::string& fileName, const FileHeader& header) {
  if (header.NSFILE < 0) {
    failReading(fileName, "NSFILE = " + std::to_string(header.NSFILE) + " is negative (systematic columns)");
  }
  // y = Q2/(s x) needs the energy: without one every y would be infinite.
  if (!(header.CMEEXP > 0.0f) || !std::isfinite(header.CMEEXP)) {
    failReading(fileName, "CMEEXP = " + numberText(header.CMEEXP) +
                              ": the centre-of-mass energy squared must be positive (give CMEEXP in the "
                              "FHEAD header or COMEXP in the steering)");
  }
  const int nsystot = store.cf2i.NSYSTOT;
  for (int i = 1; i <= header.NSFILE; ++i) {
    const int t = header.SYSTYPE(i);
    if (t < 0 || t > nsystot) {
      failReading(fileName, "SYSTYPE(" + std::to_string(i) + ") = " + std::to_string(t) +
                                " is outside the allowed range 0..NSYSTOT = " + std::to_string(nsystot));
    }
  }
}

// The largest source the header's columns name.
int maxSource(const FileHeader& header) {
  int most = 0;
  for (int i = 1; i <= header.NSFILE; ++i) most = std::max(most, header.SYSTYPE(i));
  return most;
}

void echoHeader(const Text132& name, const FileHeader& header, Printer& out) {
  static const Format kCounts("('N meas, reaction, nsyst=',i5,2i5)");
  static const Format kEnergy("('Center of Mass energy=',F10.2)");
  static const Format kTypes("('SYSTFILE:',A20,I5,50I4)");
  static const Format kColumnMap("('SYSFILET:',A20,110I3)");
  out.write(kCounts, header.NF2FILE, header.REACTION, header.NSFILE);
  out.write(kEnergy, header.CMEEXP);
  const int echoed = std::min(header.NSFILE, kEchoedColumns);
  out.write(kTypes, name.beforeFirstBlank(), header.NSFILE,
            std::span<const int>(header.SYSTYPE.data(), static_cast<std::size_t>(echoed)));

  // For each source, the column that names it (the later one when two do),
  // counted from 0 when the first column is uncorrelated.
  std::vector<int> columnOf(static_cast<std::size_t>(std::max(kMappedSources, header.NSFILE > 0 ? maxSource(header) : 0)));
  const int shift = header.SYSTYPE(1) == 0 ? 1 : 0;
  for (int i = 1; i <= header.NSFILE; ++i) {
    const int t = header.SYSTYPE(i);
    if (t > 0) columnOf[static_cast<std::size_t>(t - 1)] = i - shift;
  }
  out.write(kColumnMap, name.beforeFirstBlank(),
            std::span<const int>(columnOf.data(), static_cast<std::size_t>(kMappedSources)));
}

// xF3 extraction models NC reduced cross sections of either lepton charge;
// other reactions combine the structure functions differently.
void requireNeutralCurrentForXf3(const Store& store, const std::string& fileName, int reaction) {
  if (decimalDigit(store.cf2i.IAVMETH, 1) != 1 || reaction == 515 || reaction == 615) return;
  fail({"Can not extract xF3 from file:", fileName,
        "REACTION=" + std::to_string(reaction) + ": with IAVMETH=" + std::to_string(store.cf2i.IAVMETH) +
            " every file must hold NC reduced cross sections, REACTION 515 (e-p) or 615 (e+p)"});
}

// Position of `reaction` in RLIST(1..NREACT); ends the run when it is not listed.
int reactionPosition(const Store& store, int reaction) {
  static const Format kMissing("('Can not find reaction =',i5)");
  static const Format kAbort("('Abort')");
  for (int r = 1; r <= store.cf2i.NREACT; ++r) {
    if (store.cf2i.RLIST(r) == reaction) return r;
  }
  failWithOutput(kMissing.render(reaction) + kAbort.render());
}

// The file's correlated columns, in column order; new sources join the
// reaction's source list.
std::vector<CorrelatedColumn> registerSources(Store& store, const FileHeader& header, int reactionPos,
                                              Printer& out) {
  static const Format kCorrelated("('Correlated systematic=',i3)");
  Cf2i& i = store.cf2i;
  std::vector<CorrelatedColumn> correlated;
  for (int column = 1; column <= header.NSFILE; ++column) {
    const int source = header.SYSTYPE(column);
    if (source == 0) continue;
    correlated.push_back({column, source});
    int& known = i.NSYSREA(reactionPos);
    bool listed = false;
    for (int k = 1; k <= known && !listed; ++k) listed = i.ISYSREA(k, reactionPos) == source;
    if (!listed) i.ISYSREA(++known, reactionPos) = source;
  }
  out.write(kCorrelated, static_cast<int>(correlated.size()));
  return correlated;
}

// sqrt(a^2 + b^2) in single precision; where the squares underflow (errors
// below about 1e-19), in double, so that tiny errors do not become 0.
[[gnu::noinline]] float inQuadratureInDouble(float a, float b) {
  return static_cast<float>(std::hypot(static_cast<double>(a), static_cast<double>(b)));
}

inline float inQuadrature(float a, float b) {
  const float sum = a * a + b * b;
  if (sum >= std::numeric_limits<float>::min() || (a == 0.0f && b == 0.0f)) [[likely]] return std::sqrt(sum);
  return inQuadratureInDouble(a, b);
}

const char* fieldName(int k) {
  switch (k) {
    case 0: return "Q2";
    case 1: return "x";
    case 2: return "the value";
    case 3: return "the statistical error";
    default: return "a systematic column";
  }
}

// The kinds of a file's columns, as formRow needs them: which are given in
// percent and which are uncorrelated, each list in column order (0-based).
struct ColumnKinds {
  bool statPercent = false;
  std::vector<std::size_t> percent;
  std::vector<std::size_t> uncorrelated;

  explicit ColumnKinds(const FileHeader& header) : statPercent(header.PERCENT(0)) {
    for (int i = 1; i <= header.NSFILE; ++i) {
      if (header.PERCENT(i)) percent.push_back(static_cast<std::size_t>(i - 1));
      if (header.SYSTYPE(i) == 0) uncorrelated.push_back(static_cast<std::size_t>(i - 1));
    }
  }
};

// Turns the numbers of one row into the row's value and errors: percent
// columns to absolute, relative errors under LOGAVE; formRow and formRows
// then fold the uncorrelated columns in.
MeasuredRow startRow(const ColumnKinds& kinds, bool logave, std::span<float> fields, float shift, int line) {
  MeasuredRow row;
  row.q2 = fields[0];
  row.x = fields[1];
  row.value = fields[2];
  row.stat = fields[3];
  row.columns = fields.subspan(kLeadingFields);
  row.line = line;
  const float value = row.value;
  if (kinds.statPercent) row.stat = row.stat * 0.01f * value;
  for (const std::size_t i : kinds.percent) row.columns[i] = row.columns[i] * 0.01f * value;
  if (shift != 0.0f) row.value += shift;  // symmetrised asymmetric errors
  if (logave) {
    const float moved = row.value;
    row.stat /= moved;
    for (float& c : row.columns) c /= moved;
    row.value = std::log(moved);
  }
  row.totuc = row.stat;
  row.uncor = 0.0f;
  return row;
}

// The row's value and errors, the uncorrelated columns folded into the
// uncorrelated and total uncorrelated errors.
MeasuredRow formRow(const ColumnKinds& kinds, bool logave, std::span<float> fields, float shift, int line) {
  MeasuredRow row = startRow(kinds, logave, fields, shift, line);
  for (const std::size_t i : kinds.uncorrelated) {
    float& c = row.columns[i];
    row.totuc = inQuadrature(row.totuc, c);
    row.uncor = inQuadrature(row.uncor, c);
    c = 0.0f;
  }
  return row;
}

// formRow for two rows: each takes the same operations in the same order,
// and their columns are folded in one loop, so that the two rows' chains
// of square roots overlap (one row's two chains wait on their own latency).
std::array<MeasuredRow, 2> formRows(const ColumnKinds& kinds, bool logave, std::span<float> first,
                                    std::span<float> second, int firstLine, int secondLine) {
  std::array<MeasuredRow, 2> rows{startRow(kinds, logave, first, 0.0f, firstLine),
                                  startRow(kinds, logave, second, 0.0f, secondLine)};
  float totuc0 = rows[0].totuc, uncor0 = rows[0].uncor;
  float totuc1 = rows[1].totuc, uncor1 = rows[1].uncor;
  for (const std::size_t i : kinds.uncorrelated) {
    float& c0 = rows[0].columns[i];
    float& c1 = rows[1].columns[i];
    totuc0 = inQuadrature(totuc0, c0);
    totuc1 = inQuadrature(totuc1, c1);
    uncor0 = inQuadrature(uncor0, c0);
    uncor1 = inQuadrature(uncor1, c1);
    c0 = 0.0f;
    c1 = 0.0f;
  }
  rows[0].totuc = totuc0;
  rows[0].uncor = uncor0;
  rows[1].totuc = totuc1;
  rows[1].uncor = uncor1;
  return rows;
}

// How many numbers a table row holds (counted up to one more than `width`,
// and to all of them when the row has fewer than the numbers its length allows).
int numbersInRow(std::string_view text, std::size_t width) {
  thread_local std::vector<float> all;
  all.resize(std::max(width, text.size() / 2) + 1);
  const ScanResult result = scanNumbers(text, all);
  return result.status == ScanResult::Status::Ok ? static_cast<int>(all.size()) : result.count;
}

// Reads the table after the header row by row, placing each row before the
// next line is read.
class TableReader {
 public:
  TableReader(const FileFacts& facts, const FileHeader& header, bool logave, std::vector<PlacedRow>* placed)
      : facts_(facts), header_(header), kinds_(header), logave_(logave), placed_(placed),
        fields_storage_(static_cast<std::size_t>(kLeadingFields + header.NSFILE)),
        fields_(fields_storage_),
        asymmetric_(asymmetricColumnCount(header.ASYMERR, header.NSFILE)),
        raw_storage_(fields_.size() + static_cast<std::size_t>(asymmetric_)),
        raw_(raw_storage_) {}

  void read(std::istream& in, int line, Placement& placement, FileReading& reading, Printer& out) {
    static const Format kTooMany("('Warning: too many F2 points',i2,' skip..')");
    int count = 0;
    LineReader lines(in);
    for (LineStatus status; (status = lines.next(text_)) != LineStatus::End;) {
      ++line;
      if (status == LineStatus::TooLong) failReading(facts_.name, atLine(line, kLineTooLong));
      if (isSkippedLine(text_)) continue;
      if (++count > header_.NF2FILE) {
        out.write(kTooMany, count);
        return;
      }
      ++reading.rowsRead;
      const std::size_t end = parse(line);
      if (!warnedWide_ && !onlySeparatorsFrom(text_, end)) warnIfWider(line, out);
      const float shift = asymmetric_ == 0 ? 0.0f
                                           : symmetriseRow(header_.ASYMERR, header_.PERCENT, header_.NSFILE, raw_, fields_);
      MeasuredRow row = formRow(kinds_, logave_, fields_, shift, line);
      if (logave_ && !std::isfinite(row.value)) {
        failReading(facts_.name, atLine(line, "LOGAVE needs a positive value, the value is " +
                                                  numberText(fields_[2])));
      }
      const float statRead = logave_ ? row.stat * std::exp(row.value) : row.stat;
      const int p = placement.place(facts_, row);
      if (placed_ != nullptr) placed_->push_back({p, row.stat, statRead, line});
    }
    if (in.bad()) failReading(facts_.name, "the file could not be read to its end");
    if (count < header_.NF2FILE) warnFewer(count, out);
  }

  // The same as read() for rows scanned ahead; those also swum ahead
  // (`swum`) are placed as they were swum.
  void replay(ScannedTable& table, bool swum, Placement& placement, FileReading& reading, Printer& out) {
    static const Format kTooMany("('Warning: too many F2 points',i2,' skip..')");
    const std::size_t width = fields_.size();
    const std::size_t nsfile = width - kLeadingFields;
    for (std::size_t r = 0; r < table.lines.size(); ++r) {
      ++reading.rowsRead;
      const int line = table.lines[r];
      if (static_cast<int>(r) == table.wideRow) warnWide(line, table.wideNumbers, out);
      if (swum) {
        const ScannedTable::SwumRow& s = table.rows[r];
        float* fields = table.fields.data() + r * width;
        MeasuredRow row{fields[0], fields[1], s.value, s.stat, s.uncor, s.totuc,
                        std::span<float>(fields + kLeadingFields, nsfile), line};
        const std::size_t begin = r == 0 ? 0 : table.lineEnds[r - 1];
        placement.placeSwum(facts_, row, s.node, s.builtinFractal,
                            std::string_view(table.swimLines).substr(begin, table.lineEnds[r] - begin));
        continue;
      }
      std::copy_n(table.fields.begin() + static_cast<std::ptrdiff_t>(r * width), width, fields_.begin());
      MeasuredRow row = formRow(kinds_, logave_, fields_, 0.0f, line);
      if (logave_ && !std::isfinite(row.value)) {
        failReading(facts_.name, atLine(line, "LOGAVE needs a positive value, the value is " +
                                                  numberText(fields_[2])));
      }
      placement.place(facts_, row);
    }
    const int count = static_cast<int>(table.lines.size());
    if (table.tooMany) {
      out.write(kTooMany, count + 1);
    } else if (count < header_.NF2FILE) {
      warnFewer(count, out);
    }
  }

 private:
  // Reads the row's numbers; returns where the last one ends in the line.
  std::size_t parse(int line) {
    const std::span<float> numbers = asymmetric_ == 0 ? fields_ : raw_;
    const ScanResult result = scanNumbers(text_, numbers);
    if (result.status != ScanResult::Status::Ok) {
      failReading(facts_.name, atLine(line, describeScanProblem(result, static_cast<int>(numbers.size()))));
    }
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      if (!std::isfinite(numbers[k])) {
        failReading(facts_.name, atLine(line, std::string(fieldName(static_cast<int>(k))) + " (number " +
                                                  std::to_string(k + 1) + ") is not finite"));
      }
    }
    // An error is a magnitude; a negative one is a mistake in the file, not a sign to drop.
    if (fields_[3] < 0.0f) {
      failReading(facts_.name, atLine(line, "the statistical error (number 4) is negative: " + numberText(fields_[3])));
    }
    return result.end;
  }

  // More numbers than 4 + NSFILE (the rest is ignored) usually means that
  // NSFILE is short of the columns: one warning per file, at the first such
  // row. Called only for a row with more than separators after its numbers.
  void warnIfWider(int line, Printer& out) {
    const std::size_t declared = asymmetric_ == 0 ? fields_.size() : raw_.size();
    wide_.resize(std::max(declared, text_.size() / 2) + 1);
    const std::span<float> scanned(wide_);
    const ScanResult result = scanNumbers(text_, scanned);
    const int numbers = result.status == ScanResult::Status::Ok ? static_cast<int>(scanned.size()) : result.count;
    if (numbers > static_cast<int>(declared)) warnWide(line, numbers, out);
  }
  void warnWide(int line, int numbers, Printer& out) {
    const std::size_t declared = asymmetric_ == 0 ? fields_.size() : raw_.size();
    warnedWide_ = true;
    warn(out, "file " + std::string(facts_.name) + " line " + std::to_string(line) + ": the row holds " +
                  std::to_string(numbers) + " numbers, the header declares " +
                  (asymmetric_ == 0 ? "4 + NSFILE = " : "4 + NSFILE + ASYMERR columns = ") +
                  std::to_string(declared) + "; the others are ignored");
  }
  void warnFewer(int count, Printer& out) {
    warn(out, "file " + std::string(facts_.name) + " holds " + std::to_string(count) + " data rows, fewer than NF2FILE = " +
                  std::to_string(header_.NF2FILE));
  }

  const FileFacts& facts_;
  const FileHeader& header_;
  const ColumnKinds kinds_;
  bool logave_;
  bool warnedWide_ = false;
  std::vector<PlacedRow>* placed_;  // rows as placed, when a statistical correlation matrix follows
  std::string text_;
  std::vector<float> fields_storage_;
  std::span<float> fields_;
  int asymmetric_;  // columns given as (plus, minus) pairs
  std::vector<float> raw_storage_;
  std::span<float> raw_;
  std::vector<float> wide_;  // scratch of warnIfWider
};

// The lines of a stream, read in large blocks and handed out as views into
// the block: the lines LineReader gives, without copying each one. The
// buffer is the caller's, so that one serves file after file, and it is not
// cleared before it is read into.
class BlockLines {
 public:
  BlockLines(std::istream& in, std::unique_ptr<char[]>& buffer, std::size_t& size)
      : in_(in), buffer_(buffer), size_(size) {}

  // The next line without its '\n'; the view lasts until the next call.
  LineStatus next(std::string_view& line) {
    for (;;) {
      const char* begin = buffer_.get() + start_;
      const std::size_t left = filled_ - start_;
      if (const void* stop = left == 0 ? nullptr : std::memchr(begin, '\n', left)) {
        line = std::string_view(begin, static_cast<std::size_t>(static_cast<const char*>(stop) - begin));
        start_ += line.size() + 1;
        return line.size() > kLineLengthCap ? LineStatus::TooLong : LineStatus::Ok;
      }
      if (ended_) {
        if (left == 0) return LineStatus::End;
        line = std::string_view(begin, left);
        start_ = filled_;
        return line.size() > kLineLengthCap ? LineStatus::TooLong : LineStatus::Ok;
      }
      if (left > kLineLengthCap) return LineStatus::TooLong;
      // The part of a line left at the end of the block moves to its front.
      if (size_ < left + kBlock) {
        auto larger = std::make_unique_for_overwrite<char[]>(left + kBlock);
        if (left > 0) std::memcpy(larger.get(), begin, left);
        buffer_ = std::move(larger);
        size_ = left + kBlock;
      } else if (left > 0) {
        std::memmove(buffer_.get(), begin, left);
      }
      start_ = 0;
      filled_ = left;
      in_.read(buffer_.get() + filled_, static_cast<std::streamsize>(kBlock));
      const auto got = static_cast<std::size_t>(in_.gcount());
      filled_ += got;
      ended_ = got < kBlock;
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 18;
  std::istream& in_;
  std::unique_ptr<char[]>& buffer_;
  std::size_t& size_;       // characters the buffer holds
  std::size_t start_ = 0;   // the first character not handed out
  std::size_t filled_ = 0;  // characters read into the buffer
  bool ended_ = false;      // the stream has nothing more
};

// A stream buffer that appends what is written to a string. The swimming's
// lines of a file go into the table's own string, whose memory the tables
// pass on from file to file, instead of a fresh buffer that doubles as it
// grows and is copied out at the end.
class AppendToString : public std::streambuf {
 public:
  explicit AppendToString(std::string& text) : text_(text) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& text_;
};

// A float is infinite or NaN exactly when its exponent bits are all ones.
// Every field is tested, without a branch per field, so that the loop runs
// in vector lanes (a row's 154 compares and branches had been 2 % of the
// scans' time).
bool allFinite(std::span<const float> fields) {
  constexpr std::uint32_t kExponent = 0x7F800000u;
  std::uint32_t special = 0;
  for (const float f : fields) special |= (std::bit_cast<std::uint32_t>(f) & kExponent) == kExponent ? 1u : 0u;
  return special == 0;
}

// Room for the swimming's lines of a row: the reaction's line and the move's.
constexpr std::size_t kSwimBytesPerRow = 128;

// Forms and swims the scanned rows of `table` as the placement would at the
// file's own energy, keeping the results and the swimming's lines in the
// table and each row's columns formed in place. Stops when a row needs the
// reading before it (an energy correction, a theory value that prints, a row
// that ends the run: the ordinary placement reports that one): at the first
// row the table stays as scanned; later, rows before it are formed already,
// and the table is left for the ordinary reading.
void swimAhead(ScannedTable& table, const FileHeader& header, const ScanAhead& ahead) {
  if (std::fabs(header.CMEEXP - ahead.comexp) > 0.001f && ahead.lcorcmse) return;
  const std::size_t width = static_cast<std::size_t>(kLeadingFields + header.NSFILE);
  const std::size_t rows = table.lines.size();
  table.swimLines.clear();
  // Room for the usual two lines a row, so that the first tables do not
  // double theirs while the lines come (a table handed on keeps its room).
  table.swimLines.reserve(rows * kSwimBytesPerRow);
  AppendToString lines(table.swimLines);
  std::ostream text(&lines);
  Printer out(text);
  table.rows.resize(rows);
  table.lineEnds.resize(rows);
  const ColumnKinds kinds(header);
  // The theory values at the measured points are worked out two rows at a
  // time where both take the NC expansions: the second row's waits here.
  std::optional<float> measuredNext;
  std::optional<MeasuredRow> formedNext;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::span<float> fields(table.fields.data() + r * width, width);
    std::optional<float> measured = std::exchange(measuredNext, std::nullopt);
    if (!measured && r + 1 < rows) {
      const float* next = table.fields.data() + (r + 1) * width;
      if (const auto values = measuredValues(ahead.tables, ahead.store, ahead.swim, out, header.REACTION,
                                             {fields[0], next[0]}, {fields[1], next[1]}, header.CMEEXP)) {
        measured = (*values)[0];
        measuredNext = (*values)[1];
      }
    }
    // What stops the swimming is known before the row is formed: Q2 and x are
    // read as they stand, and under LOGAVE the value becomes its logarithm.
    const float q2 = fields[0], x = fields[1];
    const bool stops = ahead.logave && !std::isfinite(std::log(fields[2]));
    const GridNode node = stops ? GridNode{} : nearestNodeOf(ahead.grid, ahead.lswimy, q2, x, header.CMEEXP);
    std::optional<DetachedSwim> swim;
    if (node.i != 0) {
      const float q2Node = ahead.grid.q2(node.j);
      const float xNode = ahead.grid.x(node.i, node.j);
      swim = f2swimDetached(ahead.tables, ahead.store, ahead.swim, ahead.cache, out, header.REACTION, q2, x, q2Node,
                            xNode, header.YMAXEXP, header.POLAR, header.CMEEXP, measured);
      if (swim && ahead.idebug > 0) out.free("Swim from, to:", q2, x, q2Node, xNode);
    }
    if (!swim) {
      if (r > 0) table.usable = false;
      table.swimLines.clear();
      return;
    }
    // Rows are formed two at a time; the second waits for its swimming. If
    // that stops, the table goes to the ordinary reading (r + 1 > 0), so the
    // row formed ahead is never placed as it stands.
    MeasuredRow row;
    if (formedNext) {
      row = *formedNext;
      formedNext.reset();
    } else if (r + 1 < rows) {
      const std::span<float> next(table.fields.data() + (r + 1) * width, width);
      const std::array<MeasuredRow, 2> pair =
          formRows(kinds, ahead.logave, fields, next, table.lines[r], table.lines[r + 1]);
      row = pair[0];
      formedNext = pair[1];
    } else {
      row = formRow(kinds, ahead.logave, fields, 0.0f, table.lines[r]);
    }
    applySwimFactor(row, swim->ratio, ahead.logave);
    table.rows[r] = {row.value, row.stat, row.uncor, row.totuc, node, swim->builtinFractal};
    table.lineEnds[r] = table.swimLines.size();
  }
  table.reaction = header.REACTION;
  table.cmeexp = header.CMEEXP;
  table.ymaxexp = header.YMAXEXP;
  table.polar = header.POLAR;
  table.swum = true;
}

}  // namespace

FileAnnouncement announceFile(const Store& store, const std::string& fileName, int previousReaction) {
  FileAnnouncement announced;
  announced.reaction = previousReaction;
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return announced;
  try {
    std::ostringstream discarded;
    Printer quiet(discarded);
    InputFile file(fileName, quiet);
    if (!file.isOpen()) return announced;
    FileHeader header;
    setHeaderDefaults(store.cf2.COMEXP, store.cf2i.YMAXINT, previousReaction, header);
    readHeader(file.stream(), fileName, header);
    announced.rows = std::max(header.NF2FILE, 0);
    announced.reaction = header.REACTION;
    announced.cmeexp = header.CMEEXP;
  } catch (...) {
    announced.rows = 0;
  }
  return announced;
}

ScanAhead::ScanAhead(const Store& store_, const Grid& grid_, SwimCache& cache_)
    : store(store_), grid(grid_), cache(cache_), tables(runTheoryTables()), swim(store_),
      comexp(store_.cf2.COMEXP), logave(store_.cstat.LOGAVE), lswimy(store_.input.LSWIMY),
      lcorcmse(store_.input.LCORCMSE), idebug(store_.cdebug.IDEBUG) {}

void ScannedTable::clear() {
  // A fresh table that takes over the buffers, emptied.
  ScannedTable fresh;
  fresh.fields.swap(fields);
  fresh.lines.swap(lines);
  fresh.rows.swap(rows);
  fresh.swimLines.swap(swimLines);
  fresh.lineEnds.swap(lineEnds);
  fresh.block.swap(block);
  fresh.blockSize = blockSize;
  fresh.fields.clear();
  fresh.lines.clear();
  fresh.rows.clear();
  fresh.swimLines.clear();
  fresh.lineEnds.clear();
  *this = std::move(fresh);
}

ScannedTable scanTable(const std::string& fileName, const ScanAhead* ahead, int previousReaction,
                       ScannedTable recycled) {
  ScannedTable table = std::move(recycled);
  table.clear();
  // Only a regular file is scanned: opening a FIFO could wait for ever, and
  // the ordinary reading stops at anything else with its message.
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return table;
  try {
    std::ostringstream discarded;  // the ordinary reading prints the file's warnings
    Printer quiet(discarded);
    InputFile file(fileName, quiet);
    if (!file.isOpen()) return table;
    std::istream& in = file.stream();
    FileHeader header;
    if (ahead != nullptr) setHeaderDefaults(ahead->comexp, ahead->swim.ymaxint, previousReaction, header);
    readHeader(in, fileName, header);
    if (header.NSFILE < 0 || header.NF2FILE < 0) return table;
    // Asymmetric columns and statistical correlation files take the ordinary reading.
    if (asymmetricColumnCount(header.ASYMERR, header.NSFILE) != 0 || !header.STATCORFILE.isBlank()) return table;
    int line = linesBefore(in);
    table.nf2file = header.NF2FILE;
    table.nsfile = header.NSFILE;
    const std::size_t width = static_cast<std::size_t>(kLeadingFields + header.NSFILE);
    table.fields.reserve(width * static_cast<std::size_t>(std::min(header.NF2FILE, 1 << 16)));
    std::string_view text;
    int count = 0;
    BlockLines lines(in, table.block, table.blockSize);
    for (LineStatus status; (status = lines.next(text)) != LineStatus::End;) {
      ++line;
      if (status == LineStatus::TooLong) return ScannedTable{};
      if (isSkippedLine(text)) continue;
      if (++count > header.NF2FILE) {
        table.tooMany = true;
        break;
      }
      table.fields.resize(table.fields.size() + width);
      const std::span<float> fields(table.fields.end() - static_cast<std::ptrdiff_t>(width), table.fields.end());
      const ScanResult result = scanNumbers(text, fields);
      if (result.status != ScanResult::Status::Ok || !allFinite(fields) || fields[3] < 0.0f) return ScannedTable{};
      // Only a row with more than separators after its numbers can hold more.
      if (table.wideRow < 0 && !onlySeparatorsFrom(text, result.end)) {
        const int numbers = numbersInRow(text, width);
        if (numbers > static_cast<int>(width)) {
          table.wideRow = static_cast<int>(table.lines.size());
          table.wideNumbers = numbers;
        }
      }
      table.lines.push_back(line);
    }
    if (in.bad()) return ScannedTable{};
    table.usable = true;
    if (ahead != nullptr) swimAhead(table, header, *ahead);
  } catch (...) {
    return ScannedTable{};  // the ordinary reading reports the problem
  }
  return table;
}

void readMeasurementFile(Store& store, int dataSet, EnergyList& energies, Placement& placement,
                         FileReading& reading, Printer& out, ScannedTable* scanned) {
  static const Format kReading("('Reading file ',A)");
  const Text132& name = store.input.F2FILES(dataSet);
  out.free(" ");
  out.write(kReading, name.throughFirstBlank());

  const std::string fileName(name.trimmed());
  requireRegularFile(fileName, "F2FILES(" + std::to_string(dataSet) + ")");
  InputFile file(fileName, out);
  if (!file.isOpen()) failCannotOpen(fileName, "F2FILES(" + std::to_string(dataSet) + ")");
  std::istream& in = file.stream();
  FileHeader header;
  setHeaderDefaults(store.cf2.COMEXP, store.cf2i.YMAXINT, reading.reaction, header);
  readHeader(in, fileName, header);
  reading.reaction = header.REACTION;
  const int headerLines = linesBefore(in);
  checkHeader(store, fileName, header);
  echoHeader(name, header, out);

  energies.add(header.CMEEXP, fileName, out);
  const int reactionPos = reactionPosition(store, header.REACTION);
  requireNeutralCurrentForXf3(store, fileName, header.REACTION);
  store.cf2i.IREASET(dataSet) = header.REACTION;
  const std::vector<CorrelatedColumn> correlated = registerSources(store, header, reactionPos, out);

  std::vector<int> sources(correlated.size());
  std::transform(correlated.begin(), correlated.end(), sources.begin(),
                 [](const CorrelatedColumn& c) { return c.source; });
  const std::vector<ColumnRun> runs = columnRuns(correlated);
  const FileFacts facts{fileName,       dataSet,        header.REACTION, reactionPos,
                        header.CMEEXP,  header.YMAXEXP, header.POLAR,    correlated,
                        sources,        runs,           store.cf2.SYSEXP.listOf(sources),
                        store.cf2.SYSORIG.listOf(sources)};
  if (asymmetricColumnCount(header.ASYMERR, header.NSFILE) > 0) {
    warnAsymmetric(fileName, header.ASYMERR, header.SYSTYPE, header.NSFILE, out);
  }
  const bool statMatrix = !header.STATCORFILE.isBlank();
  std::vector<PlacedRow> placed;
  TableReader table(facts, header, store.cstat.LOGAVE, statMatrix ? &placed : nullptr);
  if (scanned != nullptr && scanned->usable && scanned->nf2file == header.NF2FILE &&
      scanned->nsfile == header.NSFILE && !statMatrix &&
      asymmetricColumnCount(header.ASYMERR, header.NSFILE) == 0) {
    const bool swum = scanned->swum && scanned->reaction == header.REACTION && scanned->cmeexp == header.CMEEXP &&
                      scanned->ymaxexp == header.YMAXEXP && scanned->polar == header.POLAR;
    // Rows swum under other header values hold formed columns: read the file again.
    if (swum || !scanned->swum) {
      table.replay(*scanned, swum, placement, reading, out);
    } else {
      table.read(in, headerLines, placement, reading, out);
    }
  } else {
    table.read(in, headerLines, placement, reading, out);
  }
  if (statMatrix) {
    const std::string matrix = (std::filesystem::path(fileName).parent_path() / header.STATCORFILE.trimmed()).string();
    reading.statCorrelations.addFile({fileName, matrix, header.STATCOV, header.STATCORTOL, dataSet, reactionPos},
                                     placed, out);
  }
}

}  // namespace corvane
