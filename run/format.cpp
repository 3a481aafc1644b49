// Fortran edit-descriptor formatting as gfortran's formatted WRITE does it.
//
// A literal is parsed once into a flat list of nodes (descriptors, literals,
// scale factors and group brackets carrying their repeat counts); applying it
// walks that list with one repeat counter per nesting level, writing each
// field in place into the output string. Reals are rounded half to even from
// their exact binary value: for the usual widths and magnitudes from one
// scaling by an exact power of ten (see ScaledValue), otherwise with
// std::to_chars, which rounds the same way and does not depend on the locale.
// Long runs of Ew.d and F6.2 go through AVX2 loops where the CPU has them
// (CORVANE_SIMD=sse2 keeps the others); every loop writes the same bytes.
//
// Supported: Iw, Fw.d, Ew.d, Aw, A, Lw, nX (X alone is 1X), kP, '...' and
// "..." literals, repeat counts on descriptors and nested groups, blanks
// between tokens, any letter case. The comma after kP may be left out
// (1PE14.5). Anything else is a std::invalid_argument.
//
// Items: integers and reals convert to each other (a real on I is truncated
// toward zero, NaN or out-of-range reals print asterisks); any other pairing
// of item and descriptor is a std::invalid_argument, as are more items than a
// format without data descriptors (in its reverted part) can take. A scale
// factor outside -d < k <= d+1 on E, or E with d = 0 and no positive scale,
// prints asterisks (gfortran stops with an error there).

#include "run/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "run/simd.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CORVANE_FORMAT_AVX2 1
#else
#define CORVANE_FORMAT_AVX2 0
#endif

namespace corvane {
namespace {

constexpr int kMaxWidth = 999;         // widest field, most decimals and most X blanks a descriptor may ask for
constexpr int kMaxScale = 127;         // largest |k| of a kP scale factor
constexpr int kMaxDepth = 32;          // deepest nesting of parenthesised groups
constexpr long long kMaxCount = 1'000'000'000;  // largest repeat count

enum class Op : std::uint8_t {
  Integer, Fixed, Exponent, Text, Logical,  // data descriptors: each consumes one item
  Skip, Literal, Scale, GroupOpen, GroupClose
};

bool consumesItem(Op op) { return op <= Op::Logical; }

struct Node {
  Op op = Op::Literal;
  char letter = ' ';       // descriptor letter, for messages
  int count = 1;           // repeat count (descriptors, groups), blanks (X), k (kP)
  int width = 0;           // field width; 0 for A without a width
  int decimals = 0;
  int depth = 0;           // groups: nesting level, which selects the repeat counter
  std::size_t open = 0;    // GroupClose: index of its GroupOpen
  std::size_t textBegin = 0, textLength = 0;  // Literal: its characters in Program::texts
};

unsigned long long saturatingAdd(unsigned long long a, unsigned long long b) {
  const unsigned long long limit = std::numeric_limits<unsigned long long>::max() / 2;
  return std::min(limit, std::min(a, limit) + std::min(b, limit));
}

unsigned long long saturatingMultiply(unsigned long long a, unsigned long long b) {
  const unsigned long long limit = std::numeric_limits<unsigned long long>::max() / 2;
  if (a != 0 && b > limit / a) return limit;
  return a * b;
}

struct Program {
  std::string texts;  // the quoted literals, unescaped, back to back
  std::vector<Node> nodes;
  std::size_t reversion = 0;  // where format control restarts while items remain
  bool reversionHasData = false;
  unsigned long long itemsPerPass = 0;  // items one pass through the format takes (saturated)
  unsigned long long bytesPerPass = 0;  // characters of one pass with its newline, A alone as 0 (saturated)

  // About what a write of `items` items takes, to size the output once.
  std::size_t expectedBytes(std::size_t items) const {
    constexpr unsigned long long kMostAtOnce = 1ULL << 24;  // beyond this the output grows as it is written
    if (itemsPerPass == 0) return static_cast<std::size_t>(std::min(kMostAtOnce, bytesPerPass));
    const unsigned long long perItem = (bytesPerPass + itemsPerPass - 1) / itemsPerPass;
    return static_cast<std::size_t>(std::min(kMostAtOnce, saturatingMultiply(items + 1, perItem)));
  }

  std::string_view text(const Node& node) const {
    return std::string_view(texts).substr(node.textBegin, node.textLength);
  }
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view literal) : text_(literal) {}

  Program parse() {
    skipBlanks();
    expect('(');
    program_.itemsPerPass = parseList(0);
    expect(')');
    skipBlanks();
    if (pos_ != text_.size()) fail("text after the closing parenthesis");
    program_.reversion = lastTopGroup_;
    program_.reversionHasData =
        std::any_of(program_.nodes.begin() + static_cast<std::ptrdiff_t>(program_.reversion),
                    program_.nodes.end(), [](const Node& n) { return consumesItem(n.op); });
    program_.bytesPerPass = saturatingAdd(bytesOfPass(), 1);
    return std::move(program_);
  }

 private:
  // The characters one pass through the nodes writes, groups repeated.
  unsigned long long bytesOfPass() const {
    std::array<unsigned long long, kMaxDepth + 1> repeat{};
    repeat[0] = 1;
    std::size_t level = 0;
    unsigned long long bytes = 0;
    for (const Node& node : program_.nodes) {
      const auto count = static_cast<unsigned long long>(node.count);
      switch (node.op) {
        case Op::GroupOpen:
          repeat[level + 1] = saturatingMultiply(repeat[level], count);
          ++level;
          break;
        case Op::GroupClose: --level; break;
        case Op::Skip: bytes = saturatingAdd(bytes, saturatingMultiply(repeat[level], count)); break;
        case Op::Literal:
          bytes = saturatingAdd(bytes, saturatingMultiply(repeat[level], node.textLength));
          break;
        case Op::Scale: break;
        default: {
          const auto width = static_cast<unsigned long long>(node.width);
          bytes = saturatingAdd(bytes, saturatingMultiply(repeat[level], saturatingMultiply(count, width)));
        }
      }
    }
    return bytes;
  }

  // Parses the items up to the ')' that closes the current list; returns
  // how many data items one pass through them takes.
  unsigned long long parseList(int depth) {
    skipBlanks();
    if (peek() == ')') {
      if (depth > 0) fail("empty group");
      return 0;  // "()" writes an empty record
    }
    unsigned long long items = 0;
    for (;;) {
      bool wasScale = false;
      items = saturatingAdd(items, parseItem(depth, wasScale));
      skipBlanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ')') return items;
      if (!wasScale) fail("expected ',' or ')'");
      // kP may run straight into the next descriptor, as in 1PE14.5.
    }
  }

  unsigned long long parseItem(int depth, bool& wasScale) {
    skipBlanks();
    const char c = peek();
    if (c == '\'' || c == '"') {
      parseQuoted(c);
      return 0;
    }
    const bool signed_ = c == '+' || c == '-';
    const bool hasNumber = signed_ || isDigit(c);
    const long long number = hasNumber ? parseSignedNumber() : 1;
    skipBlanks();
    const char letter = upper(peek());
    if (letter == 'P') {
      if (!hasNumber) fail("P needs a scale factor before it");
      if (number < -kMaxScale || number > kMaxScale) fail("scale factor out of range");
      ++pos_;
      push({.op = Op::Scale, .letter = 'P', .count = static_cast<int>(number)});
      wasScale = true;
      return 0;
    }
    if (signed_) fail("a sign is allowed only on a scale factor");
    if (number < 1) fail("a count must be at least 1");
    const int count = static_cast<int>(number);
    if (letter == 'X') {
      if (count > kMaxWidth) fail("too many blanks for X");
      ++pos_;
      push({.op = Op::Skip, .letter = 'X', .count = count});
      return 0;
    }
    if (letter == '(') {
      ++pos_;
      return parseGroup(depth, count);
    }
    Node node{.letter = letter, .count = count};
    switch (letter) {
      case 'I': node.op = Op::Integer; break;
      case 'F': node.op = Op::Fixed; break;
      case 'E': node.op = Op::Exponent; break;
      case 'A': node.op = Op::Text; break;
      case 'L': node.op = Op::Logical; break;
      default: fail(letter == '\0' ? "unexpected end" : "unknown edit descriptor");
    }
    ++pos_;
    skipBlanks();
    if (node.op != Op::Text || isDigit(peek())) node.width = parseWidth();
    if (node.op == Op::Fixed || node.op == Op::Exponent) {
      skipBlanks();
      expect('.');
      skipBlanks();
      if (!isDigit(peek())) fail("expected the number of decimals");
      node.decimals = static_cast<int>(parseNumber(kMaxWidth));
    }
    push(node);
    return static_cast<unsigned long long>(count);
  }

  unsigned long long parseGroup(int depth, int count) {
    if (depth + 1 >= kMaxDepth) fail("groups nested too deeply");
    const std::size_t open = program_.nodes.size();
    push({.op = Op::GroupOpen, .letter = '(', .count = count, .depth = depth});
    const unsigned long long inner = parseList(depth + 1);
    expect(')');
    push({.op = Op::GroupClose, .letter = ')', .depth = depth, .open = open});
    if (depth == 0) lastTopGroup_ = open;
    return saturatingMultiply(inner, static_cast<unsigned long long>(count));
  }

  void parseQuoted(char quote) {
    ++pos_;
    Node node{.op = Op::Literal, .letter = quote, .textBegin = program_.texts.size()};
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated quoted literal");
      const char c = text_[pos_++];
      if (c == quote) {
        if (peek() != quote) break;
        ++pos_;  // a doubled quote stands for one
      }
      program_.texts += c;
    }
    node.textLength = program_.texts.size() - node.textBegin;
    push(node);
  }

  int parseWidth() {
    if (!isDigit(peek())) fail("expected a field width");
    const long long width = parseNumber(kMaxWidth);
    if (width < 1) fail("a field width must be at least 1");
    return static_cast<int>(width);
  }

  long long parseSignedNumber() {
    const bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') ++pos_;
    skipBlanks();
    if (!isDigit(peek())) fail("expected digits after the sign");
    const long long value = parseNumber(kMaxCount);
    return negative ? -value : value;
  }

  long long parseNumber(long long limit) {
    long long value = 0;
    while (isDigit(peek())) {
      value = value * 10 + (text_[pos_++] - '0');
      if (value > limit) fail("number too large");
    }
    return value;
  }

  void push(const Node& node) { program_.nodes.push_back(node); }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("bad format literal \"" + std::string(text_) + "\": " + why +
                                " at column " + std::to_string(pos_ + 1));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t lastTopGroup_ = 0;
  Program program_;
};

// Appends to one record. Blanks from X are held back until something else is
// written, so they never trail a record (gfortran behaves the same; even an
// empty literal or empty text writes them).
//
// The writer fills `out` through a cursor, so a value costs no std::string
// call of its own. A std::string grows in large steps, its room beyond the
// cursor blanks, and each field is laid out in place writing only its
// non-blank characters; a RecordText's room is not blanked beforehand, so
// each field is blanked as it is handed out, unless its writer fills every
// column (filledField). finish() sets `out` to what was written.
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::size_t expected) : string_(&out), size_(out.size()) {
    out.resize(size_ + expected, ' ');
    data_ = out.data();
    end_ = out.size();
  }
  explicit RecordWriter(RecordText& out) : text_(&out), size_(out.size()) {
    data_ = out.room(size_);
    end_ = out.capacity();
  }

  void skip(int blanks) { pending_ += static_cast<std::size_t>(blanks); }

  // The next `n` columns of the record, blank, for the caller to fill.
  char* field(std::size_t n) {
    char* at = filledField(n);
    if (text_ != nullptr) std::memset(at, ' ', n);
    return at;
  }
  // The next `n` columns, for a caller that writes every one of them.
  char* filledField(std::size_t n) {
    if (pending_ + n > end_ - size_) [[unlikely]] grow(pending_ + n);
    if (text_ != nullptr && pending_ > 0) std::memset(data_ + size_, ' ', pending_);
    char* at = data_ + size_ + pending_;
    size_ += pending_ + n;
    pending_ = 0;
    return at;
  }
  void text(std::string_view s) {
    char* at = filledField(s.size());
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
  }
  void blanks(std::size_t n) { field(n); }
  void character(char c) { *filledField(1) = c; }
  void stars(int width) {
    const auto n = static_cast<std::size_t>(width);
    std::memset(filledField(n), '*', n);
  }
  void endRecord() {
    pending_ = 0;
    *filledField(1) = '\n';
  }
  void finish() {
    if (text_ != nullptr) return text_->setSize(size_);
    if (size_ != string_->size()) string_->resize(size_);
  }

 private:
  void grow(std::size_t n) {
    const std::size_t end = std::max(size_ + n, 2 * end_ + 256);
    if (text_ != nullptr) {
      data_ = text_->room(end);
    } else {
      string_->resize(end, ' ');
      data_ = string_->data();
    }
    end_ = end;
  }

  std::string* string_ = nullptr;
  RecordText* text_ = nullptr;
  char* data_ = nullptr;
  std::size_t end_ = 0;   // of the room; with a std::string, all of it beyond size_ is blank
  std::size_t size_;      // end of what was written
  std::size_t pending_ = 0;
};

// Writes `s` right-justified in `width` columns, or asterisks when it is longer.
void rightJustified(RecordWriter& record, int width, std::string_view s) {
  const auto w = static_cast<std::size_t>(width);
  if (s.size() > w) return record.stars(width);
  std::memcpy(record.field(w) + (w - s.size()), s.data(), s.size());
}

void writeInteger(RecordWriter& record, int width, long long value) {
  std::array<char, 24> buffer;
  char* first = buffer.data();
  if (value < 0) *first++ = '-';
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char* last = std::to_chars(first, buffer.data() + buffer.size(), magnitude).ptr;
  rightJustified(record, width, std::string_view(buffer.data(), static_cast<std::size_t>(last - buffer.data())));
}

// Fills the blank field of `width` columns at `field` with asterisks.
void putStars(char* field, int width) { std::memset(field, '*', static_cast<std::size_t>(width)); }

// NaN and infinities, in the spellings gfortran uses for the width available,
// right-justified in the blank field at `field`.
void writeNonFinite(char* field, int width, double value) {
  std::string_view s = "NaN";
  if (!std::isnan(value)) {
    const bool negative = value < 0;
    const int longForm = negative ? 9 : 8;
    s = negative ? "-Infinity" : "Infinity";
    if (width < longForm) s = negative ? "-Inf" : "Inf";
  }
  const auto w = static_cast<std::size_t>(width);
  if (s.size() > w) return putStars(field, width);
  std::memcpy(field + (w - s.size()), s.data(), s.size());
}

// The decimal digits of a rounded value with room to prepend a carry or zeros.
class Digits {
 public:
  std::string_view view() const { return {buffer_.data() + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  char* data() { return buffer_.data() + begin_; }

  // Writes the digits of `magnitude` rounded to `places` decimals (places >= 0), point removed.
  void fixed(double magnitude, int places) {
    begin_ = kHeadroom;
    char* first = buffer_.data() + begin_;
    char* last = std::to_chars(first, buffer_.data() + buffer_.size(), magnitude,
                               std::chars_format::fixed, places).ptr;
    end_ = static_cast<std::size_t>(last - buffer_.data());
    if (places > 0) removeChar(first + (end_ - begin_ - static_cast<std::size_t>(places) - 1));
  }

  // Writes D.DDD... rounded to `significant` digits, point removed; returns the decimal exponent.
  int scientific(double magnitude, int significant) {
    begin_ = kHeadroom;
    char* first = buffer_.data() + begin_;
    char* last = std::to_chars(first, buffer_.data() + buffer_.size(), magnitude,
                               std::chars_format::scientific, significant - 1).ptr;
    char* e = std::find(first, last, 'e');
    int exponent = 0;
    const char* expFirst = e + 1 + (e[1] == '+' ? 1 : 0);
    std::from_chars(expFirst, last, exponent);
    end_ = static_cast<std::size_t>(e - buffer_.data());
    if (significant > 1) removeChar(first + 1);
    return exponent;
  }

  void zeros(std::size_t n) {
    begin_ = kHeadroom;
    end_ = begin_ + n;
    std::fill_n(buffer_.data() + begin_, n, '0');
  }

  // Keeps all but the last `drop` digits, rounding half to even; `inexact`
  // says the value had nonzero digits beyond those held.
  void roundOff(std::size_t drop, bool inexact) {
    while (size() <= drop) buffer_[--begin_] = '0';
    const std::size_t keep = size() - drop;
    const char* dropped = data() + keep;
    bool up = dropped[0] > '5';
    if (dropped[0] == '5') {
      const bool beyondHalf = inexact || std::any_of(dropped + 1, dropped + drop, [](char c) { return c != '0'; });
      up = beyondHalf || ((data()[keep - 1] - '0') % 2 == 1);
    }
    end_ = begin_ + keep;
    if (up) increment();
  }

 private:
  // Room in front of the digits: a carry plus the zeros a value below 10^-d may need.
  static constexpr std::size_t kHeadroom = kMaxWidth + kMaxScale + 8;
  // to_chars of the largest double in fixed form with the most places.
  static constexpr std::size_t kCapacity = kHeadroom + 310 + kMaxWidth + kMaxScale + 16;

  void removeChar(char* at) {
    char* last = buffer_.data() + end_;
    std::memmove(at, at + 1, static_cast<std::size_t>(last - at - 1));
    --end_;
  }

  void increment() {
    for (std::size_t k = end_; k-- > begin_;) {
      if (buffer_[k] != '9') {
        ++buffer_[k];
        return;
      }
      buffer_[k] = '0';
    }
    buffer_[--begin_] = '1';
  }

  std::array<char, kCapacity> buffer_;
  std::size_t begin_ = kHeadroom, end_ = kHeadroom;
};

// Exact decimal scaling without big numbers: |x| * 10^p for |p| <= 22, where
// 10^p is exact, is one correctly rounded multiplication or division. Rounding
// to nearest is monotonic, so the rounded y lies on the same side of any
// double b as the exact value does unless y == b; only then is the exact
// rounding error needed, and fma gives its sign. This needs every operation
// rounded once to double, so the shortcut is off where expressions may be
// evaluated in wider precision.
constexpr bool kExactScaling = FLT_EVAL_METHOD == 0;
constexpr int kMaxExactPower = 22;
constexpr std::array<double, kMaxExactPower + 1> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::array<std::uint64_t, 20> kWholePowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 10;
  return powers;
}();
constexpr double kLargestExactWhole = 1e15;  // rounded values below it are whole doubles
constexpr int kMostFastDigits = 15;

// y rounded half to even to a whole number, for 0 <= y < 2^52: adding 2^52
// leaves it in the last place of the sum, whose bits then hold it. That is the
// rounding of the exact value that y stands for unless y lies halfway between
// two whole numbers, where the exact rounding error decides: false then.
[[gnu::always_inline]] inline bool roundedUnlessHalf(double y, std::uint64_t& whole) {
  constexpr double kWholeBias = 0x1p52;
  const double biased = y + kWholeBias;
  const double difference = y - (biased - kWholeBias);  // exact: both lie within 1 of each other below 2^52
  whole = std::bit_cast<std::uint64_t>(biased) - std::bit_cast<std::uint64_t>(kWholeBias);
  return std::fabs(difference) != 0.5;
}

class ScaledValue {
 public:
  // False when 10^p is not exact; `magnitude` is finite and non-negative.
  bool scale(double magnitude, int p) {
    if (!kExactScaling || p < -kMaxExactPower || p > kMaxExactPower) return false;
    magnitude_ = magnitude;
    power_ = p;
    y_ = p >= 0 ? magnitude * kPowersOfTen[static_cast<std::size_t>(p)]
                : magnitude / kPowersOfTen[static_cast<std::size_t>(-p)];
    return true;
  }

  double approximate() const { return y_; }

  // -1, 0 or 1 as the exact |x| * 10^p is below, at or above the double b.
  int compare(double b) const {
    if (y_ != b) return y_ < b ? -1 : 1;
    const double residual = power_ >= 0
                                ? std::fma(magnitude_, kPowersOfTen[static_cast<std::size_t>(power_)], -y_)
                                : std::fma(-y_, kPowersOfTen[static_cast<std::size_t>(-power_)], magnitude_);
    return (residual > 0) - (residual < 0);
  }

  // The exact value rounded half to even to a whole number; needs y < 10^15.
  // Adding 2^52 rounds y half to even to a whole number in the last place of
  // the sum, whose bits then hold it. That is the rounding of the exact value
  // unless y lies halfway between two whole numbers: then the exact rounding
  // error decides.
  std::uint64_t rounded() const {
    std::uint64_t whole = 0;
    if (!roundedUnlessHalf(y_, whole)) [[unlikely]] return roundedTie();
    return whole;
  }

 private:
  // rounded() when y is a whole number and a half.
  std::uint64_t roundedTie() const {
    // Signed conversions: they are single instructions where unsigned ones are not.
    const auto whole = static_cast<std::int64_t>(y_);
    const double half = static_cast<double>(whole) + 0.5;
    std::int64_t up = y_ > half ? 1 : 0;
    if (y_ == half) [[unlikely]] {
      const int side = compare(half);
      up = side > 0 || (side == 0 && whole % 2 == 1) ? 1 : 0;
    }
    return static_cast<std::uint64_t>(whole + up);
  }

  double magnitude_ = 0;
  int power_ = 0;
  double y_ = 0;
};

// round(magnitude * 10^places) half to even, when it can be had exactly without big numbers.
bool fastFixed(double magnitude, int places, std::uint64_t& digits) {
  ScaledValue scaled;
  if (!scaled.scale(magnitude, places) || !(scaled.approximate() < kLargestExactWhole)) return false;
  digits = scaled.rounded();
  return true;
}

// The `significant` leading digits of magnitude > 0, rounded half to even, as
// a whole number of exactly that many digits, with the decimal exponent of the
// first (what to_chars in scientific form gives); false when it cannot be had
// exactly without big numbers.
bool fastScientific(double magnitude, int significant, std::uint64_t& digits, int& exponent) {
  if (significant < 1 || significant > kMostFastDigits) return false;
  // magnitude lies in [2^e, 2^(e+1)) for the exponent e of a normal double, so
  // about e * log10(2) is within one of floor(log10(magnitude)); the loop corrects it.
  const auto biasedExponent = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52);
  if (biasedExponent == 0) return false;  // subnormal
  exponent = ((biasedExponent - 1023) * 78913) >> 18;
  const double lowest = kPowersOfTen[static_cast<std::size_t>(significant - 1)];
  const double beyond = kPowersOfTen[static_cast<std::size_t>(significant)];
  for (int attempt = 0; attempt < 3; ++attempt) {
    ScaledValue scaled;
    if (!scaled.scale(magnitude, significant - 1 - exponent)) return false;
    if (scaled.compare(lowest) < 0) {
      --exponent;
      continue;
    }
    if (scaled.compare(beyond) >= 0) {
      ++exponent;
      continue;
    }
    digits = scaled.rounded();
    if (digits == kWholePowersOfTen[static_cast<std::size_t>(significant)]) {  // 9.99..95 rounded up to 10.00..0
      digits /= 10;
      ++exponent;
    }
    return true;
  }
  return false;
}

// floor(e * log10(2)), exact for |e| <= 1100.
constexpr int floorLog10OfPowerOfTwo(int e) { return (e * 78913) >> 18; }

// For k = kLeastThreshold..kMostThreshold, the bits of the smallest double at
// or above 10^k. Positive doubles order as their bits do, so a magnitude is at
// least 10^k exactly when its bits are at least these. 10^k rounded once comes
// from exact powers (1 / 10^-k, 10^22 * 10^(k-22)); fma gives the sign of its
// rounding error.
constexpr int kLeastThreshold = -kMaxExactPower;
constexpr int kMostThreshold = 2 * kMaxExactPower;
using Thresholds = std::array<std::uint64_t, kMostThreshold - kLeastThreshold + 1>;

const Thresholds& powerOfTenThresholds() {
  static const Thresholds table = [] {
    Thresholds bits{};
    for (int k = kLeastThreshold; k <= kMostThreshold; ++k) {
      double nearest = 0;
      double below = 0;  // 10^k - nearest, its sign only
      if (k < 0) {
        const double inverse = kPowersOfTen[static_cast<std::size_t>(-k)];
        nearest = 1.0 / inverse;
        below = -std::fma(nearest, inverse, -1.0);
      } else if (k <= kMaxExactPower) {
        nearest = kPowersOfTen[static_cast<std::size_t>(k)];
      } else {
        const double high = kPowersOfTen[kMaxExactPower];
        const double low = kPowersOfTen[static_cast<std::size_t>(k - kMaxExactPower)];
        nearest = high * low;
        below = std::fma(high, low, -nearest);
      }
      if (below > 0) nearest = std::nextafter(nearest, std::numeric_limits<double>::infinity());
      bits[static_cast<std::size_t>(k - kLeastThreshold)] = std::bit_cast<std::uint64_t>(nearest);
    }
    return bits;
  }();
  return table;
}

// fastScientific in one scaling, ties left out. For magnitude in [2^e, 2^(e+1))
// the decimal exponent is floor(e * log10(2)) or one more; one compare with
// the threshold of the next power of ten settles which. The scaling by
// 10^(significant - 1 - exponent) then gives y in [10^(significant-1),
// 10^significant], rounded once (so on the right side of both bounds, which are
// exact); y = 10^significant is the carry of 9.99..95 rounded up. False (the
// caller then takes the general path) for zero, subnormals, infinities and
// NaN, scalings beyond 10^22 and a y at a half.
[[gnu::always_inline]] inline bool quickScientific(double magnitude, int significant, std::uint64_t& digits,
                                                   int& exponent, const Thresholds& thresholds) {
  if (!kExactScaling || significant < 1 || significant > kMostFastDigits) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const int estimate = floorLog10OfPowerOfTwo(static_cast<int>(bits >> 52) - 1023);
  // For an estimate within significant - 23 ... significant + 20 the scaling
  // for either exponent lies within 10^-22 ... 10^22, and the threshold of
  // the next power is in the table. Zero and subnormals (biased exponent 0),
  // infinities and NaN (2047) fall outside.
  const int lowestEstimate = significant - 1 - kMaxExactPower;
  if (static_cast<unsigned>(estimate - lowestEstimate) > 2 * kMaxExactPower - 1) [[unlikely]] return false;
  const auto next = static_cast<std::size_t>(estimate + 1 - kLeastThreshold);
  const int decimal = estimate + (bits >= thresholds[next] ? 1 : 0);
  const int p = significant - 1 - decimal;
  const double y = p >= 0 ? magnitude * kPowersOfTen[static_cast<std::size_t>(p)]
                          : magnitude / kPowersOfTen[static_cast<std::size_t>(-p)];
  if (!roundedUnlessHalf(y, digits)) [[unlikely]] return false;
  exponent = decimal;
  if (digits == kWholePowersOfTen[static_cast<std::size_t>(significant)]) [[unlikely]] {
    digits /= 10;
    ++exponent;
  }
  return true;
}

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t k = 0; k < 100; ++k) {
    pairs[2 * k] = static_cast<char>('0' + k / 10);
    pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

// Writes the four decimal digits of `value` < 10^4 at `at`; the two halves are independent.
inline void putFourDigits(char* at, std::uint32_t value) {
  const std::uint32_t high = value / 100, low = value % 100;
  std::memcpy(at, &kDigitPairs[2 * high], 2);
  std::memcpy(at + 2, &kDigitPairs[2 * low], 2);
}

// The eight decimal digits of `value` < 10^8 as characters, the first in the
// lowest byte. The word is split into two lanes of four digits, each of those
// into two of two digits and those into single digits, every lane divided at
// once by a multiplication and a shift: v * 10486 >> 20 is v / 100 for
// v < 10^4, and v * 103 >> 10 is v / 10 for v < 100; no lane overflows into
// the next.
constexpr std::uint64_t eightDigitCharacters(std::uint32_t value) {
  const std::uint64_t fours = value / 10'000 | std::uint64_t{value % 10'000} << 32;
  const std::uint64_t hundreds = (fours * 10486 >> 20) & 0x0000'007F'0000'007FULL;
  const std::uint64_t twos = hundreds | (fours - 100 * hundreds) << 16;
  const std::uint64_t tens = (twos * 103 >> 10) & 0x000F'000F'000F'000FULL;
  return (tens | (twos - 10 * tens) << 8) | 0x3030'3030'3030'3030ULL;
}

// Writes the eight decimal digits of `value` < 10^8 at `at`.
inline void putEightDigits(char* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t characters = eightDigitCharacters(value);
    std::memcpy(at, &characters, 8);
  } else {
    putFourDigits(at, value / 10'000);
    putFourDigits(at + 4, value % 10'000);
  }
}

// For each of `digits` (n values below 10^10): its first two digits and the
// characters of its last eight (eightDigitCharacters). With SSE2 two values
// go through the same lane arithmetic at once; the results are whole numbers,
// the same either way.
inline void splitTenDigits(const std::uint64_t* digits, std::size_t n, std::uint32_t* highs, std::uint64_t* lows) {
  std::size_t k = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    const __m128i tenThousandth = _mm_set1_epi64x(3518437209);  // v * this >> 45 is v / 10^4 for v < 2^32
    const __m128i tenThousand = _mm_set1_epi64x(10'000);
    const __m128i hundredth = _mm_set1_epi16(5243);              // v * this >> 19 is v / 100 for v < 10^4
    const __m128i hundred = _mm_set1_epi16(100);
    const __m128i tenth = _mm_set1_epi16(6554);                  // v * this >> 16 is v / 10 for v < 100
    const __m128i ten = _mm_set1_epi16(10);
    const __m128i zeros = _mm_set1_epi8('0');
    for (; k + 2 <= n; k += 2) {
      const auto high0 = static_cast<std::uint32_t>(digits[k] / 100'000'000);
      const auto high1 = static_cast<std::uint32_t>(digits[k + 1] / 100'000'000);
      highs[k] = high0;
      highs[k + 1] = high1;
      const auto low0 = static_cast<long long>(digits[k] - std::uint64_t{high0} * 100'000'000);
      const auto low1 = static_cast<long long>(digits[k + 1] - std::uint64_t{high1} * 100'000'000);
      const __m128i eights = _mm_set_epi64x(low1, low0);
      const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(eights, tenThousandth), 45);
      const __m128i lower = _mm_sub_epi64(eights, _mm_mul_epu32(upper, tenThousand));
      const __m128i fours = _mm_or_si128(upper, _mm_slli_epi64(lower, 32));
      const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(fours, hundredth), 3);
      const __m128i units = _mm_sub_epi16(fours, _mm_mullo_epi16(hundreds, hundred));
      const __m128i twos = _mm_or_si128(hundreds, _mm_slli_epi32(units, 16));
      const __m128i tens = _mm_mulhi_epu16(twos, tenth);
      const __m128i ones = _mm_sub_epi16(twos, _mm_mullo_epi16(tens, ten));
      const __m128i characters = _mm_or_si128(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), zeros);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lows + k), characters);
    }
  }
#endif
  for (; k < n; ++k) {
    highs[k] = static_cast<std::uint32_t>(digits[k] / 100'000'000);
    lows[k] = eightDigitCharacters(static_cast<std::uint32_t>(digits[k] - std::uint64_t{highs[k]} * 100'000'000));
  }
}

// Writes the `count` lowest decimal digits of `value` ending just before `end`;
// returns `value` without them.
inline std::uint64_t putDigits(char* end, std::uint64_t value, std::size_t count) {
  for (; count >= 8; count -= 8) {
    const auto chunk = static_cast<std::uint32_t>(value % 100'000'000);
    value /= 100'000'000;
    end -= 8;
    putEightDigits(end, chunk);
  }
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (count == 1) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return value;
}

// The digits of a rounded value as text (any length).
class TextDigits {
 public:
  explicit TextDigits(std::string_view digits) : digits_(digits) {}
  // How many digits stand before the point when the last d are decimals, leading zeros left out.
  std::size_t digitsBefore(std::size_t d) const {
    std::size_t n = digits_.size() > d ? digits_.size() - d : 0;
    for (std::size_t k = 0; n > 0 && digits_[k] == '0'; ++k) --n;
    return n;
  }
  // How many of the last d digits there are (the missing ones are leading zeros).
  std::size_t digitsAfter(std::size_t d) const { return std::min(digits_.size(), d); }
  // Writes the last firstCount + secondCount digits: the first ones at `first`, the rest at `second`.
  void put(char* first, std::size_t firstCount, char* second, std::size_t secondCount) const {
    const char* end = digits_.data() + digits_.size();
    std::memcpy(first, end - secondCount - firstCount, firstCount);
    std::memcpy(second, end - secondCount, secondCount);
  }

 private:
  std::string_view digits_;
};

// The digits of a rounded value held as a whole number, with as many leading
// zeros as a layout asks for.
class WholeDigits {
 public:
  explicit WholeDigits(std::uint64_t value) : value_(value) {}
  std::size_t digitsBefore(std::size_t d) const {
    std::size_t n = 0;
    for (std::size_t p = d; p < kWholePowersOfTen.size() && value_ >= kWholePowersOfTen[p]; ++p) ++n;
    return n;
  }
  std::size_t digitsAfter(std::size_t d) const { return d; }
  void put(char* first, std::size_t firstCount, char* second, std::size_t secondCount) const {
    const std::uint64_t high = putDigits(second + secondCount, value_, secondCount);
    putDigits(first + firstCount, high, firstCount);
  }

 private:
  std::uint64_t value_;
};

// Lays out Fw.d from the digits of round(|x| * 10^(d+k)), the point d digits
// from their end (missing digits are leading zeros).
template <class DigitSource>
[[gnu::always_inline]] inline void layoutFixed(char* field, int width, int decimals, bool negative, const DigitSource& all) {
  const auto d = static_cast<std::size_t>(decimals);
  const std::size_t before = all.digitsBefore(d);
  const std::size_t after = all.digitsAfter(d);
  const std::size_t afterZeros = d - after;

  // The leading zero of a value below 1 is dropped when the field is tight,
  // but not when it would be the only digit (F2.0 of 0.3 is "0.").
  const std::size_t sign = negative ? 1 : 0;
  bool leadingZero = before == 0;
  const auto w = static_cast<std::size_t>(width);
  std::size_t length = sign + before + (leadingZero ? 1 : 0) + 1 + d;
  if (length > w && leadingZero && d > 0) {
    leadingZero = false;
    --length;
  }
  if (length > w) return putStars(field, width);
  // The sign and the leading zero are written unconditionally: what does not
  // belong there is overwritten by the characters that follow.
  char* at = field + (w - length);
  *at = '-';
  at += sign;
  *at = '0';
  at += leadingZero ? 1 : 0;
  char* point = at + before;
  *point = '.';
  std::fill_n(point + 1, afterZeros, '0');
  all.put(at, before, point + 1 + afterZeros, after);
}

// writeFixed's exact path, kept out of line so that the fast one stays small.
[[gnu::noinline]] void writeFixedExactly(char* field, int width, int decimals, int scale, double value) {
  if (!std::isfinite(value)) return writeNonFinite(field, width, value);
  const double magnitude = std::fabs(value);
  const bool negative = std::signbit(value);
  const int places = decimals + scale;
  Digits digits;
  if (places >= 0) {
    digits.fixed(magnitude, places);
  } else {
    const double whole = std::floor(magnitude);
    digits.fixed(whole, 0);
    digits.roundOff(static_cast<std::size_t>(-places), whole != magnitude);
  }
  layoutFixed(field, width, decimals, negative, TextDigits(digits.view()));
}

// Fw.d under scale factor k: the value times 10^k with d decimals, into the
// blank field of `width` columns at `field`.
inline void writeFixed(char* field, int width, int decimals, int scale, double value) {
  std::uint64_t rounded = 0;
  // NaN and infinities fail the fast path's range check.
  if (fastFixed(std::fabs(value), decimals + scale, rounded)) [[likely]] {
    return layoutFixed(field, width, decimals, std::signbit(value), WholeDigits(rounded));
  }
  writeFixedExactly(field, width, decimals, scale, value);
}

[[gnu::noinline]] void writeFixedOutOfLine(char* field, int width, int decimals, int scale, double value) {
  writeFixed(field, width, decimals, scale, value);
}

// The three columns before the point of Fw.d and the point, for the whole
// parts 0..99 and then -0..-99: "  0.", " -0.", " 12.", "-12.".
constexpr std::array<char, 4 * 200> kFixedHeads = [] {
  std::array<char, 4 * 200> heads{};
  for (std::size_t k = 0; k < 200; ++k) {
    const std::size_t whole = k % 100;
    const char sign = k < 100 ? ' ' : '-';
    char* head = heads.data() + 4 * k;
    head[0] = whole < 10 ? ' ' : sign;
    head[1] = whole < 10 ? sign : static_cast<char>('0' + whole / 10);
    head[2] = static_cast<char>('0' + whole % 10);
    head[3] = '.';
  }
  return heads;
}();

// Fw.d for a run of items whose scaling 10^(d+k) = `power` is exact and
// multiplies (0 <= d + k <= 22), with d < w. The same digits as writeFixed:
// y = |x| * 10^(d+k) rounded once; y + 2^52 rounds it half to even to a whole
// number, the rounding of the exact value unless y is a whole number and a
// half, which writeFixed settles exactly, as it does values too large here.
// The decimals are written first, from the end of the field; a field found
// too narrow is then overwritten with asterisks.
[[gnu::always_inline]] inline void writeFixedInRun(char* field, std::size_t w, std::size_t d, int scale, double power, double value) {
  const double y = std::fabs(value) * power;
  std::uint64_t rounded = 0;
  // NaN and infinities fail the first test.
  if (!(y < kLargestExactWhole) || !roundedUnlessHalf(y, rounded)) [[unlikely]] {
    return writeFixedOutOfLine(field, static_cast<int>(w), static_cast<int>(d), scale, value);
  }
  char* const point = field + w - d - 1;
  if (w >= d + 4 && d <= 7 && rounded < 100 * kWholePowersOfTen[d]) [[likely]] {
    // One or two whole digits (0 included) and the sign or a blank before
    // them always fit: the three columns before the point and the point come
    // from one table entry, so neither the sign nor the digit count takes a
    // branch (both vary from value to value). The value is below 10^9, so
    // 32-bit arithmetic splits it.
    const auto small = static_cast<std::uint32_t>(rounded);
    const auto unit = static_cast<std::uint32_t>(kWholePowersOfTen[d]);
    const std::uint32_t whole = small / unit;
    putDigits(field + w, small - whole * unit, d);
    const std::size_t head = 100 * static_cast<std::size_t>(std::signbit(value)) + whole;
    std::memcpy(point - 3, &kFixedHeads[4 * head], 4);
    return;
  }
  const std::uint64_t whole = putDigits(field + w, rounded, d);
  *point = '.';
  std::size_t before = 0;  // digits of the whole part, none for 0
  while (before < kWholePowersOfTen.size() && whole >= kWholePowersOfTen[before]) ++before;
  const std::size_t sign = std::signbit(value) ? 1 : 0;
  std::size_t length = sign + before + 1 + d;
  if (before == 0) {
    // The leading zero is dropped when the field is tight, unless it would be the only digit.
    if (length < w) {
      point[-1] = '0';
      ++length;
    } else if (d == 0 || length > w) {
      return putStars(field, static_cast<int>(w));
    }
  } else {
    if (length > w) return putStars(field, static_cast<int>(w));
    putDigits(point, whole, before);
  }
  if (sign != 0) field[w - length] = '-';
}


// Lays out Ew.d under scale factor k from the significant digits and the exponent:
// 0.ddddE+xx for k <= 0, k digits before the point for k > 0.
template <class DigitSource>
[[gnu::always_inline]] inline void layoutExponent(char* field, int width, int decimals, int scale, bool negative,
                    const DigitSource& all, std::size_t significant, int exponent) {
  const int absExponent = std::abs(exponent);
  if (absExponent > 999) return putStars(field, width);
  const std::size_t sign = negative ? 1 : 0;
  bool leadingZero = scale <= 0;
  const auto w = static_cast<std::size_t>(width);
  const std::size_t mantissa = static_cast<std::size_t>(decimals) + (scale > 0 ? 2 : 1);
  std::size_t length = sign + (leadingZero ? 1 : 0) + mantissa + 4;
  if (length > w && leadingZero) {
    leadingZero = false;
    --length;
  }
  if (length > w) return putStars(field, width);
  char* at = field + (w - length);
  *at = '-';  // overwritten by what follows unless negative
  at += sign;
  if (scale <= 0) {
    if (leadingZero) *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, -scale, '0');
    all.put(at, 0, at, significant);
  } else {
    const auto before = static_cast<std::size_t>(scale);
    at[before] = '.';
    all.put(at, before, at + before + 1, significant - before);
    ++at;
  }
  at += significant;
  // Exponent: E+dd up to 99, then +ddd without the letter.
  if (absExponent <= 99) *at++ = 'E';
  *at++ = exponent < 0 ? '-' : '+';
  if (absExponent > 99) *at++ = static_cast<char>('0' + absExponent / 100);
  *at++ = static_cast<char>('0' + absExponent / 10 % 10);
  *at = static_cast<char>('0' + absExponent % 10);
}

// writeExponent's general path, kept out of line so that the fast one stays small.
[[gnu::noinline]] void writeExponentSlowly(char* field, int width, int decimals, int scale, double value) {
  if (!std::isfinite(value)) return writeNonFinite(field, width, value);
  if (scale <= -decimals || scale > decimals + 1) return putStars(field, width);
  const int significant = scale <= 0 ? decimals + scale : decimals + 1;
  const double magnitude = std::fabs(value);
  const bool negative = std::signbit(value);
  std::uint64_t rounded = 0;
  int exponent = 0;
  if (magnitude != 0 && fastScientific(magnitude, significant, rounded, exponent)) {
    return layoutExponent(field, width, decimals, scale, negative, WholeDigits(rounded),
                          static_cast<std::size_t>(significant), exponent + 1 - scale);
  }
  Digits digits;
  if (magnitude == 0) {
    digits.zeros(static_cast<std::size_t>(significant));
  } else {
    exponent = digits.scientific(magnitude, significant) + 1 - scale;
  }
  layoutExponent(field, width, decimals, scale, negative, TextDigits(digits.view()),
                 static_cast<std::size_t>(significant), exponent);
}

// "E-99" to "E+99", four characters each, for the exponents quickScientific finds.
constexpr int kMostExponentText = 99;
constexpr std::array<char, 4 * (2 * kMostExponentText + 1)> kExponentTexts = [] {
  std::array<char, 4 * (2 * kMostExponentText + 1)> texts{};
  for (int e = -kMostExponentText; e <= kMostExponentText; ++e) {
    const auto at = static_cast<std::size_t>(4 * (e + kMostExponentText));
    const int a = e < 0 ? -e : e;
    texts[at] = 'E';
    texts[at + 1] = e < 0 ? '-' : '+';
    texts[at + 2] = static_cast<char>('0' + a / 10);
    texts[at + 3] = static_cast<char>('0' + a % 10);
  }
  return texts;
}();

// " 0.dd" and "-0.dd" for dd = 00..99, each padded to eight bytes: the sign,
// the leading zero, the point and the first two digits of a field.
constexpr std::array<char, 8 * 200> kExponentHeads = [] {
  std::array<char, 8 * 200> heads{};
  for (std::size_t k = 0; k < 200; ++k) {
    const std::size_t digits = k % 100;
    heads[8 * k] = k < 100 ? ' ' : '-';
    heads[8 * k + 1] = '0';
    heads[8 * k + 2] = '.';
    heads[8 * k + 3] = static_cast<char>('0' + digits / 10);
    heads[8 * k + 4] = static_cast<char>('0' + digits % 10);
  }
  return heads;
}();

// 0.ddddE+xx (Ew.d, no scale factor) for an item of a run, 1 <= d <= 15 and
// w >= d + 7, so the sign and the leading zero always fit: the field from the
// value's `digits`, d of them, and its decimal `exponent` (that of the first
// digit, -1 for zero). quickScientific's exponents lie within +-40, so they
// always take the E+dd form. For d = 10 the digits come split by
// splitTenDigits: `high`, the first two, and `low`, the characters of the
// last eight.
[[gnu::always_inline]] inline void layoutExponentInRun(char* field, std::size_t w, std::size_t d, double value,
                                                       std::uint64_t digits, int exponent, std::uint32_t high,
                                                       std::uint64_t low) {
  char* const end = field + w;
  std::memcpy(end - 4, &kExponentTexts[4 * static_cast<std::size_t>(exponent + 1 + kMostExponentText)], 4);
  char* const first = end - 4 - d;
  if (d == 10 && std::endian::native == std::endian::little) {
    // The head's last three bytes are overwritten by the last eight digits.
    const std::size_t head = 100 * static_cast<std::size_t>(std::signbit(value)) + high;
    std::memcpy(first - 3, &kExponentHeads[8 * head], 8);
    std::memcpy(first + 2, &low, 8);
    return;
  }
  putDigits(end - 4, digits, d);
  first[-1] = '.';
  first[-2] = '0';
  // The sign or a blank, without a branch on the sign, which is as often one as the other.
  first[-3] = static_cast<char>(' ' + ('-' - ' ') * static_cast<int>(std::signbit(value)));
}

#if CORVANE_FORMAT_AVX2
// The scaling of quickScientific by the binary exponent alone: for each
// biased exponent of a double, the decimal exponent estimate and the bits of
// the threshold of the next power of ten (as powerOfTenThresholds has them),
// and for each scaling p the power: 10^p as a multiplier for p >= 0, -10^-p
// (negated) as a divisor for p < 0, NaN where quickScientific gives up
// (|p| > 22). Exponents whose estimate falls outside the thresholds' table
// (zero, subnormals, infinities, NaN, and magnitudes beyond 10^+-23) get an
// estimate that selects NaN for every number of significant digits.
struct Scalings {
  static constexpr int kFarEstimate = 100;
  static constexpr int kLeastPower = -kFarEstimate - 2;  // of the far estimate, or 1 past it
  static constexpr int kMostPower = kMostFastDigits - 1 - (kLeastThreshold - 1);
  std::array<int, 2048> estimates;
  std::array<std::uint64_t, 2048> thresholds;
  std::array<double, kMostPower - kLeastPower + 1> powers;

  // The power for `significant` digits of a value whose decimal exponent is `decimal`.
  double power(int significant, int decimal) const {
    return powers[static_cast<std::size_t>(significant - 1 - decimal - kLeastPower)];
  }
};

const Scalings& scalings() {
  static const Scalings tables = [] {
    Scalings t{};
    const Thresholds& next = powerOfTenThresholds();
    for (int biased = 0; biased < 2048; ++biased) {
      const int estimate = floorLog10OfPowerOfTwo(biased - 1023);
      const bool known = biased != 0 && biased != 2047 && estimate + 1 >= kLeastThreshold &&
                         estimate + 1 <= kMostThreshold;
      const auto b = static_cast<std::size_t>(biased);
      t.estimates[b] = known ? estimate : Scalings::kFarEstimate;
      t.thresholds[b] = known ? next[static_cast<std::size_t>(estimate + 1 - kLeastThreshold)] : 0;
    }
    for (int p = Scalings::kLeastPower; p <= Scalings::kMostPower; ++p) {
      const double power = std::abs(p) > kMaxExactPower ? std::numeric_limits<double>::quiet_NaN()
                           : p >= 0                      ? kPowersOfTen[static_cast<std::size_t>(p)]
                                                         : -kPowersOfTen[static_cast<std::size_t>(-p)];
      t.powers[static_cast<std::size_t>(p - Scalings::kLeastPower)] = power;
    }
    return t;
  }();
  return tables;
}

// The scaling for `magnitude` and `significant` digits, and the decimal
// exponent it assumes (meaningless where the scaling is NaN).
[[gnu::always_inline]] inline double scalingFor(double magnitude, int significant, const Scalings& tables,
                                               int& decimal) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<std::size_t>(bits >> 52);
  decimal = tables.estimates[biased] + (bits >= tables.thresholds[biased] ? 1 : 0);
  return tables.power(significant, decimal);
}

// The AVX2 loops below do, four values at once, what the scalar loops do in
// the same order: the same rounded scaling by an exact power of ten, the same
// 2^52 rounding, the same whole-number splits. Doubles round alike in every
// lane and width, and the rest is integer arithmetic, so both write the same
// bytes; nothing is fused.

// The low halves of four 64-bit lanes, side by side.
[[gnu::target("avx2")]] inline __m128i lowHalves(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// quickScientific for n values from their scalings (scalingFor: `powers`
// and `decimals`) with `significant` digits: each value's digits and the
// decimal exponent of the first; zero has digits 0 and exponent -1. Bit j of
// missed[k / 4] is set for value k + j of the group it leaves out, as
// quickScientific would (its digits and exponent are then meaningless).
[[gnu::target("avx2")]] void scientificAvx2(const double* values, const double* powers, const int* decimals,
                                            std::size_t n, int significant, std::uint64_t* digits, int* exponents,
                                            std::uint8_t* missed) {
  const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFFLL));
  const __m256d wholeBias = _mm256_set1_pd(0x1p52);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256i wholeBiasBits = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(0x1p52)));
  const auto s = static_cast<std::size_t>(significant);
  const __m256i carried = _mm256_set1_epi64x(static_cast<long long>(kWholePowersOfTen[s]));
  const __m256i afterCarry = _mm256_set1_epi64x(static_cast<long long>(kWholePowersOfTen[s - 1]));
  for (std::size_t k = 0; k < n; k += 4) {
    const __m256d magnitude = _mm256_and_pd(_mm256_loadu_pd(values + k), magnitudeMask);
    const __m256d power = _mm256_loadu_pd(powers + k);
    __m256d y = _mm256_mul_pd(magnitude, power);
    if (_mm256_movemask_pd(power) != 0) [[unlikely]] {  // divisors are negative
      y = _mm256_blendv_pd(y, _mm256_div_pd(magnitude, _mm256_and_pd(power, magnitudeMask)), power);
    }
    const __m256d biased = _mm256_add_pd(y, wholeBias);
    const __m256d difference = _mm256_sub_pd(y, _mm256_sub_pd(biased, wholeBias));
    const __m256d tie = _mm256_cmp_pd(_mm256_and_pd(difference, magnitudeMask), half, _CMP_EQ_OQ);
    __m256i whole = _mm256_sub_epi64(_mm256_castpd_si256(biased), wholeBiasBits);
    const __m256i carry = _mm256_cmpeq_epi64(whole, carried);  // 9.99..95 rounded up to 10.00..0
    whole = _mm256_blendv_epi8(whole, afterCarry, carry);
    __m128i exponent =
        _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decimals + k)), lowHalves(carry));
    const __m256d isZero = _mm256_cmp_pd(magnitude, _mm256_setzero_pd(), _CMP_EQ_OQ);
    whole = _mm256_andnot_si256(_mm256_castpd_si256(isZero), whole);
    const __m128i zeroLanes = lowHalves(_mm256_castpd_si256(isZero));
    exponent = _mm_or_si128(_mm_andnot_si128(zeroLanes, exponent), zeroLanes);  // -1 for zero
    const __m256d gaveUp = _mm256_cmp_pd(power, power, _CMP_UNORD_Q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(digits + k), whole);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(exponents + k), exponent);
    missed[k / 4] = static_cast<std::uint8_t>(_mm256_movemask_pd(_mm256_andnot_pd(isZero, _mm256_or_pd(gaveUp, tie))));
  }
}

// The fields of Ew.10 with w >= 17 for n values from scientificAvx2; values
// it missed take the general path. A field is its sign column and 16 bytes,
// "0.ddddddddddE+xx", composed in two 64-bit words per value: the first two
// digits, the characters of the last eight (the lane arithmetic of
// eightDigitCharacters) and the exponent as kExponentTexts has it.
[[gnu::target("avx2")]] void layoutTenDigitsAvx2(char* field, std::size_t w, std::size_t n, const double* values,
                                                 const std::uint64_t* digits, const int* exponents,
                                                 const std::uint8_t* missed) {
  const __m256i hundredMillionth = _mm256_set1_epi64x(90071993);  // (v >> 8) * this >> 45 is v / 10^8 for v < 2^34
  const __m256i hundredMillion = _mm256_set1_epi64x(100'000'000);
  const __m256i tenThousandth = _mm256_set1_epi64x(3518437209);   // v * this >> 45 is v / 10^4 for v < 2^32
  const __m256i tenThousand = _mm256_set1_epi64x(10'000);
  const __m256i hundredth = _mm256_set1_epi16(5243);              // v * this >> 19 is v / 100 for v < 10^4
  __m256i hundred = _mm256_set1_epi16(100);
  const __m256i tenth = _mm256_set1_epi16(6554);                  // v * this >> 16 is v / 10 for v < 100
  __m256i ten = _mm256_set1_epi16(10);
  // One multiplication each, not the longer chains of shifts and adds the
  // compiler would put in their place.
  __asm__("" : "+x"(hundred), "+x"(ten));
  const __m256i zeros = _mm256_set1_epi8('0');
  const __m256i headText = _mm256_set1_epi64x(0x3030'2E30);       // "0.00": the point and the first two digits' '0'
  const __m128i tenth32 = _mm_set1_epi32(103);                    // v * this >> 10 is v / 10 for v < 100
  __m128i ten32 = _mm_set1_epi32(10);
  __asm__("" : "+x"(ten32));
  const __m128i exponentText = _mm_set1_epi32(0x3030'2B45);       // "E+00"
  const __m128i minusForPlus = _mm_set1_epi32(('-' - '+') << 8);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4, field += 4 * w) {
    const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + k));
    const __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(all, 8), hundredMillionth), 45);
    const __m256i eights = _mm256_sub_epi64(all, _mm256_mul_epu32(high, hundredMillion));
    const __m256i upper = _mm256_srli_epi64(_mm256_mul_epu32(eights, tenThousandth), 45);
    const __m256i lower = _mm256_sub_epi64(eights, _mm256_mul_epu32(upper, tenThousand));
    const __m256i fours = _mm256_or_si256(upper, _mm256_slli_epi64(lower, 32));
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(fours, hundredth), 3);
    const __m256i units = _mm256_sub_epi16(fours, _mm256_mullo_epi16(hundreds, hundred));
    const __m256i twos = _mm256_or_si256(hundreds, _mm256_slli_epi32(units, 16));
    const __m256i tens = _mm256_mulhi_epu16(twos, tenth);
    const __m256i ones = _mm256_sub_epi16(twos, _mm256_mullo_epi16(tens, ten));
    const __m256i last = _mm256_or_si256(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)), zeros);
    // The first two digits, below 100, sit in the lowest 16 bits of each lane.
    const __m256i highTens = _mm256_mulhi_epu16(high, tenth);
    const __m256i highOnes = _mm256_sub_epi16(high, _mm256_mullo_epi16(highTens, ten));
    const __m256i head = _mm256_or_si256(
        headText, _mm256_or_si256(_mm256_slli_epi64(highTens, 16), _mm256_slli_epi64(highOnes, 24)));
    // The exponent shown, that of the first digit plus one.
    const __m128i shown =
        _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(exponents + k)), _mm_set1_epi32(1));
    const __m128i size = _mm_abs_epi32(shown);
    const __m128i sizeTens = _mm_srli_epi32(_mm_mullo_epi32(size, tenth32), 10);
    const __m128i sizeOnes = _mm_sub_epi32(size, _mm_mullo_epi32(sizeTens, ten32));
    const __m128i minus = _mm_and_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), shown), minusForPlus);
    const __m128i text = _mm_or_si128(_mm_add_epi32(exponentText, minus),  // '+' + 2 is '-'
                                      _mm_or_si128(_mm_slli_epi32(sizeTens, 16), _mm_slli_epi32(sizeOnes, 24)));
    const __m256i front = _mm256_or_si256(head, _mm256_slli_epi64(last, 32));
    const __m256i back =
        _mm256_or_si256(_mm256_srli_epi64(last, 32), _mm256_slli_epi64(_mm256_cvtepu32_epi64(text), 32));
    const __m256i evens = _mm256_unpacklo_epi64(front, back);  // values k and k + 2
    const __m256i odds = _mm256_unpackhi_epi64(front, back);   // values k + 1 and k + 3
    char* const at = field + w - 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(evens));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + w), _mm256_castsi256_si128(odds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * w), _mm256_extracti128_si256(evens, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * w), _mm256_extracti128_si256(odds, 1));
    // The sign columns, ' ' or '-', and the blanks before them, in scalar
    // code: the vector units are the busier.
    const auto negative = static_cast<unsigned>(_mm256_movemask_pd(_mm256_loadu_pd(values + k)));
    if (w == 18) {
      // E18.10: the one blank and the sign in one store, ' ' then ' ' or '-'.
      for (std::size_t j = 0; j < 4; ++j) {
        const auto pair = static_cast<std::uint16_t>(0x2020 + (('-' - ' ') << 8) * ((negative >> j) & 1));
        std::memcpy(at + j * w - 2, &pair, 2);
      }
    } else {
      for (std::size_t j = 0; j < 4; ++j) {
        char* const sign = at + j * w - 1;
        if (w > 17) std::memset(sign - (w - 17), ' ', w - 17);
        *sign = static_cast<char>(' ' + ('-' - ' ') * ((negative >> j) & 1));
      }
    }
    if (missed[k / 4] != 0) [[unlikely]] {
      for (std::size_t j = 0; j < 4; ++j) {
        if (((missed[k / 4] >> j) & 1) == 0) continue;
        char* const own = field + j * w;
        std::memset(own, ' ', w);
        writeExponentSlowly(own, static_cast<int>(w), 10, 0, values[k + j]);
      }
    }
  }
}
#endif

// Ew.d, no scale factor, for a run of `count` values, one field of w columns
// after another from `field`; valueAt(k) gives value k. Each value's digits
// come from a long chain of dependent steps; worked out for a chunk of values
// in one loop and laid out in a second, the steps of many values overlap in
// the processor.
template <class ValueAt>
[[gnu::always_inline]] inline void writeExponentsInRun(char* field, std::size_t w, std::size_t d, std::size_t count,
                                                       ValueAt valueAt) {
  constexpr std::size_t kChunk = 64;
  std::array<double, kChunk> values;
  std::array<std::uint64_t, kChunk> digits;
  std::array<int, kChunk> exponents;
  std::array<bool, kChunk> found;
  std::array<std::uint32_t, kChunk> highs;  // set and read for d = 10 only
  std::array<std::uint64_t, kChunk> lows;
  const Thresholds& thresholds = powerOfTenThresholds();
  for (std::size_t begin = 0; begin < count; begin += kChunk) {
    const std::size_t n = std::min(kChunk, count - begin);
    // The digits and exponent of each value, and whether quickScientific found them (zero included).
    for (std::size_t k = 0; k < n; ++k) {
      const double value = valueAt(begin + k);
      values[k] = value;
      std::uint64_t whole = 0;
      int exponent = -1;  // what zero shows
      found[k] = quickScientific(std::fabs(value), static_cast<int>(d), whole, exponent, thresholds);
      if (!found[k]) [[unlikely]] {
        whole = 0;  // the value of one found below, if it is zero
        exponent = -1;
        found[k] = value == 0;
      }
      digits[k] = whole;
      exponents[k] = exponent;
    }
    if (d == 10) splitTenDigits(digits.data(), n, highs.data(), lows.data());
    for (std::size_t k = 0; k < n; ++k, field += w) {
      if (!found[k]) [[unlikely]] {
        writeExponentSlowly(field, static_cast<int>(w), static_cast<int>(d), 0, values[k]);
        continue;
      }
      layoutExponentInRun(field, w, d, values[k], digits[k], exponents[k], d == 10 ? highs[k] : 0,
                          d == 10 ? lows[k] : 0);
    }
  }
}

#if CORVANE_FORMAT_AVX2
// writeExponentsInRun with the AVX2 loops for the groups of four values; the
// values left over take writeExponentsInRun. The scaling of each value is
// looked up as its item is read (scalingFor).
template <class ValueAt>
void writeExponentsInRunWide(char* field, std::size_t w, std::size_t d, std::size_t count,
                                               ValueAt valueAt) {
  constexpr std::size_t kChunk = 64;
  std::array<double, kChunk> values;
  std::array<double, kChunk> powers;
  std::array<int, kChunk> decimals;
  std::array<std::uint64_t, kChunk> digits;
  std::array<int, kChunk> exponents;
  std::array<std::uint8_t, kChunk / 4> missed;
  const Scalings& tables = scalings();
  const std::size_t grouped = count / 4 * 4;
  for (std::size_t begin = 0; begin < grouped; begin += kChunk) {
    const std::size_t n = std::min(kChunk, grouped - begin);
    for (std::size_t k = 0; k < n; ++k) {
      const double value = valueAt(begin + k);
      values[k] = value;
      powers[k] = scalingFor(std::fabs(value), static_cast<int>(d), tables, decimals[k]);
    }
    scientificAvx2(values.data(), powers.data(), decimals.data(), n, static_cast<int>(d), digits.data(),
                   exponents.data(), missed.data());
    if (d == 10) {
      layoutTenDigitsAvx2(field, w, n, values.data(), digits.data(), exponents.data(), missed.data());
      field += n * w;
      continue;
    }
    for (std::size_t k = 0; k < n; ++k, field += w) {
      if (((missed[k / 4] >> (k % 4)) & 1) != 0) [[unlikely]] {
        writeExponentSlowly(field, static_cast<int>(w), static_cast<int>(d), 0, values[k]);
        continue;
      }
      layoutExponentInRun(field, w, d, values[k], digits[k], exponents[k], 0, 0);
    }
  }
  // The fields of the values left over, blank for writeExponentsInRun.
  if (d == 10) std::memset(field, ' ', (count - grouped) * w);
  writeExponentsInRun(field, w, d, count - grouped, [valueAt, grouped](std::size_t k) { return valueAt(grouped + k); });
}

#endif

// Ew.d under scale factor k, into the blank field of `width` columns at `field`.
inline void writeExponent(char* field, int width, int decimals, int scale, double value) {
  const int significant = scale <= 0 ? decimals + scale : decimals + 1;
  const double magnitude = std::fabs(value);
  std::uint64_t rounded = 0;
  int exponent = 0;
  // The first estimate of the exponent covers most values; zero, NaN,
  // infinities, a scale factor out of range and the rest take the slow path.
  if (scale > -decimals && scale <= decimals + 1 &&
      quickScientific(magnitude, significant, rounded, exponent, powerOfTenThresholds()))
      [[likely]] {
    return layoutExponent(field, width, decimals, scale, std::signbit(value), WholeDigits(rounded),
                          static_cast<std::size_t>(significant), exponent + 1 - scale);
  }
  writeExponentSlowly(field, width, decimals, scale, value);
}

// The widest vector level for a run of `items` reals: AVX2 only for runs
// long enough to repay asking (CORVANE_SIMD caps the level, for comparing
// the widths), SSE2 otherwise. Every level writes the same bytes.
#if CORVANE_FORMAT_AVX2
[[gnu::noinline]] simd::Level widestLevelFor(std::size_t items) {
  constexpr std::size_t kShortestWideRun = 32;
  if (items < kShortestWideRun) return simd::Level::kSse2;
  return simd::cpuLevel();
}
#endif

const char* kindName(OutItem::Kind kind) {
  switch (kind) {
    case OutItem::Kind::Integer: return "an integer";
    case OutItem::Kind::Real: return "a real";
    case OutItem::Kind::Text: return "a text";
    case OutItem::Kind::Logical: return "a logical";
  }
  return "an unknown";
}

[[noreturn]] void mismatch(std::string_view literal, const Node& node, std::size_t index, const OutItem& item) {
  throw std::invalid_argument("format " + std::string(literal) + ": item " + std::to_string(index + 1) +
                              " is " + kindName(item.kind) + ", which edit descriptor " + node.letter +
                              " cannot write");
}

bool isNumber(const OutItem& item) {
  return item.kind == OutItem::Kind::Integer || item.kind == OutItem::Kind::Real;
}

double realOf(const OutItem& item) {
  return item.kind == OutItem::Kind::Real ? item.real : static_cast<double>(item.integer);
}

// The values of the items of a run on `node`, items[0] being item `first` of
// the write, each item checked.
struct CheckedValues {
  std::span<const OutItem> items;
  std::string_view literal;
  const Node* node;
  std::size_t first;
  double operator()(std::size_t k) const {
    const OutItem& item = items[k];
    if (item.kind == OutItem::Kind::Real) [[likely]] return item.real;
    if (!isNumber(item)) mismatch(literal, *node, first + k, item);
    return realOf(item);
  }
  std::size_t size() const { return items.size(); }
};

// The values of a run given as reals, nothing to check.
struct PlainReals {
  const double* reals;
  std::size_t count;
  double operator()(std::size_t k) const { return reals[k]; }
  std::size_t size() const { return count; }
};

// Fw.D for a run of items whose scaling `power` = 10^(D+k) is exact and
// multiplies, D < w (writeFixedInRun). Out of line, as the AVX2 run loops
// below: the loops of writeFields keep their values in registers.
// W, when not 0, is w as a constant.
template <std::size_t D, std::size_t W = 0, class Values>
[[gnu::noinline]] void writeFixedsInRun(char* field, std::size_t w, int scale, double power, const Values& values) {
  const std::size_t width = W != 0 ? W : w;
  for (std::size_t k = 0; k < values.size(); ++k, field += width) {
    writeFixedInRun(field, width, D, scale, power, values(k));
  }
}

// The same for other decimals d.
template <class Values>
[[gnu::noinline]] void writeFixedsInRun(char* field, std::size_t w, std::size_t d, int scale, double power,
                                        const Values& values) {
  for (std::size_t k = 0; k < values.size(); ++k, field += w) {
    writeFixedInRun(field, w, d, scale, power, values(k));
  }
}

// Ew.d for a run, no scale factor, 1 <= d <= 15, w >= d + 7 (writeExponentsInRun).
template <class Values>
[[gnu::noinline]] void writeExponentsNarrow(char* block, const Node& node, const Values& valueAt) {
  const auto w = static_cast<std::size_t>(node.width);
  if (node.decimals == 10) return writeExponentsInRun(block, w, 10, valueAt.size(), valueAt);
  writeExponentsInRun(block, w, static_cast<std::size_t>(node.decimals), valueAt.size(), valueAt);
}

#if CORVANE_FORMAT_AVX2
// writeFixedInRun for F6.2 (`power` = 10^(2+k) under scale factor k) over n values,
// four at a time in AVX2 with the scalar code's operations in its order (the
// same rounded product, the same 2^52 rounding, whole-number splits), so the
// bytes are the same. A value whose y rounds to 10^4 or more (so also NaN and
// infinities) or is a whole number and a half is written by writeFixedInRun
// itself. Four fields are 24 bytes, composed in 64-bit lanes
// (one value each: head, digits, point), packed together and stored in two
// 16-byte pieces (the last four fields' in three, so that nothing is written
// past them).
template <class Values>
[[gnu::target("avx2")]] void writeSixTwosAvx2(char* field, const Values& values, int scale, double power) {
  // In locals: the fields' char stores could alias `values`.
  const std::size_t n = values.size();
  const double* reals = nullptr;
  const OutItem* items = nullptr;
  if constexpr (std::is_same_v<Values, PlainReals>) {
    reals = values.reals;
  } else {
    items = values.items.data();
  }
  const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFFLL));
  const __m256d powers = _mm256_set1_pd(power);
  const __m256d wholeBias = _mm256_set1_pd(0x1p52);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256i wholeBiasBits = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(0x1p52)));
  const __m256i fitsBelow = _mm256_set1_epi64x(10'000 - 1);       // rounded values with at most two whole digits
  const __m256i nine = _mm256_set1_epi64x(9);
  const __m256i hundredth = _mm256_set1_epi64x(5243);             // v * this >> 19 is v / 100 for v < 10^4
  __m256i hundred = _mm256_set1_epi64x(100);
  const __m256i tenth = _mm256_set1_epi16(6554);                  // v * this >> 16 is v / 10 for v < 100
  __m256i ten = _mm256_set1_epi16(10);
  __asm__("" : "+x"(hundred), "+x"(ten));                         // multiplications, not shifts and adds
  const __m256i zeros = _mm256_set1_epi8('0');
  const __m256i blank = _mm256_set1_epi64x(' ');
  const __m256i minusForBlank = _mm256_set1_epi64x('-' - ' ');
  const __m256i secondByte = _mm256_set1_epi64x(0xFF00);
  const __m256i point = _mm256_set1_epi64x(static_cast<long long>('.') << 24);
  // From the digit characters (whole tens, whole ones, tenths, hundredths in
  // bytes 0..3 of a lane) to their columns 2, 4 and 5; the tens go with the head.
  const __m256i toColumns = _mm256_setr_epi8(-1, -1, 1, -1, 2, 3, -1, -1, -1, -1, 9, -1, 10, 11, -1, -1,
                                             -1, -1, 1, -1, 2, 3, -1, -1, -1, -1, 9, -1, 10, 11, -1, -1);
  // Two 6-byte fields per 16-byte lane, side by side.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,
                                        0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4, field += 24) {
    __m256d value;
    if constexpr (std::is_same_v<Values, PlainReals>) {
      value = _mm256_loadu_pd(reals + k);
    } else {
      const OutItem* const four = items + k;
      const bool reals = four[0].kind == OutItem::Kind::Real && four[1].kind == OutItem::Kind::Real &&
                         four[2].kind == OutItem::Kind::Real && four[3].kind == OutItem::Kind::Real;
      value = reals ? _mm256_setr_pd(four[0].real, four[1].real, four[2].real, four[3].real)
                    : _mm256_setr_pd(values(k), values(k + 1), values(k + 2), values(k + 3));
    }
    const __m256d y = _mm256_mul_pd(_mm256_and_pd(value, magnitudeMask), powers);
    const __m256d biased = _mm256_add_pd(y, wholeBias);
    const __m256d difference = _mm256_sub_pd(y, _mm256_sub_pd(biased, wholeBias));
    const __m256i rounded = _mm256_sub_epi64(_mm256_castpd_si256(biased), wholeBiasBits);
    // A y of 2^52 and beyond, infinity and NaN leave bits that read as 10^4 or more.
    const __m256d aside =
        _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(difference, magnitudeMask), half, _CMP_EQ_OQ),
                     _mm256_castsi256_pd(_mm256_cmpgt_epi64(rounded, fitsBelow)));
    const __m256i whole = _mm256_srli_epi64(_mm256_mul_epu32(rounded, hundredth), 19);
    const __m256i hundredths = _mm256_sub_epi64(rounded, _mm256_mul_epu32(whole, hundred));
    const __m256i pairs = _mm256_or_si256(whole, _mm256_slli_epi64(hundredths, 16));
    const __m256i tens = _mm256_mulhi_epu16(pairs, tenth);
    const __m256i ones = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, ten));
    const __m256i digits = _mm256_add_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)), zeros);
    // Columns 0 and 1: blank and sign below 10, else sign and the tens digit.
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), _mm256_castpd_si256(value));
    const __m256i sign = _mm256_add_epi64(blank, _mm256_and_si256(negative, minusForBlank));
    const __m256i narrowHead = _mm256_or_si256(blank, _mm256_slli_epi64(sign, 8));
    const __m256i wideHead = _mm256_or_si256(sign, _mm256_and_si256(_mm256_slli_epi64(digits, 8), secondByte));
    const __m256i head = _mm256_blendv_epi8(narrowHead, wideHead, _mm256_cmpgt_epi64(whole, nine));
    const __m256i fields = _mm256_shuffle_epi8(
        _mm256_or_si256(_mm256_or_si256(head, point), _mm256_shuffle_epi8(digits, toColumns)), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(field), _mm256_castsi256_si128(fields));
    const __m128i second = _mm256_extracti128_si256(fields, 1);
    if (k + 8 <= n) [[likely]] {
      // Its last four bytes fall on the next four fields, which are written after.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(field + 12), second);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(field + 12), second);
      const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(second, 2));
      std::memcpy(field + 20, &last, 4);
    }
    const int asideLanes = _mm256_movemask_pd(aside);
    if (asideLanes != 0) [[unlikely]] {
      for (std::size_t j = 0; j < 4; ++j) {
        if (((asideLanes >> j) & 1) == 0) continue;
        std::memset(field + 6 * j, ' ', 6);
        writeFixedInRun(field + 6 * j, 6, 2, scale, power, values(k + j));
      }
    }
  }
  if (k < n) std::memset(field, ' ', 6 * (n - k));
  for (; k < n; ++k, field += 6) writeFixedInRun(field, 6, 2, scale, power, values(k));
}

template <class Values>
[[gnu::noinline]] void writeExponentsWide(char* block, const Node& node, const Values& valueAt) {
  const auto w = static_cast<std::size_t>(node.width);
  if (node.decimals == 10) return writeExponentsInRunWide(block, w, 10, valueAt.size(), valueAt);
  writeExponentsInRunWide(block, w, static_cast<std::size_t>(node.decimals), valueAt.size(), valueAt);
}

template <class Values>
[[gnu::noinline]] void writeSixTwosWide(char* block, const Values& values) {
  writeSixTwosAvx2(block, values, 0, 100.0);
}
#endif

void writeField(RecordWriter& record, const Node& node, int scale, const OutItem& item, std::size_t index,
                std::string_view literal) {
  switch (node.op) {
    case Op::Integer:
      if (!isNumber(item)) mismatch(literal, node, index, item);
      if (item.kind == OutItem::Kind::Integer) return writeInteger(record, node.width, item.integer);
      // A real is truncated toward zero, as Fortran's INT would.
      if (!(std::fabs(item.real) < 9.2e18)) return record.stars(node.width);
      return writeInteger(record, node.width, static_cast<long long>(item.real));
    case Op::Fixed:
      if (!isNumber(item)) mismatch(literal, node, index, item);
      return writeFixed(record.field(static_cast<std::size_t>(node.width)), node.width, node.decimals, scale,
                        realOf(item));
    case Op::Exponent:
      if (!isNumber(item)) mismatch(literal, node, index, item);
      return writeExponent(record.field(static_cast<std::size_t>(node.width)), node.width, node.decimals, scale,
                           realOf(item));
    case Op::Text: {
      if (item.kind != OutItem::Kind::Text) mismatch(literal, node, index, item);
      if (node.width == 0) return record.text(item.text);
      // Longer text keeps its first w characters; shorter text is right-justified.
      const auto w = static_cast<std::size_t>(node.width);
      if (item.text.size() >= w) return record.text(item.text.substr(0, w));
      record.blanks(w - item.text.size());
      return record.text(item.text);
    }
    case Op::Logical:
      if (item.kind != OutItem::Kind::Logical) mismatch(literal, node, index, item);
      record.blanks(static_cast<std::size_t>(node.width - 1));
      return record.character(item.logical ? 'T' : 'F');
    default:
      return;
  }
}

// Writes the values of a run of a real descriptor (F or E), not empty:
// their fields side by side in one block of the record, looped without
// dispatch per item. On a mismatch the whole write is undone, so the block
// need not be filled.
template <class Values>
void writeRealRun(RecordWriter& record, const Node& node, int scale, const Values& values) {
  const auto w = static_cast<std::size_t>(node.width);
  const auto d = static_cast<std::size_t>(node.decimals);
  const std::size_t n = values.size();
  const int places = node.decimals + scale;
  // The AVX2 loops of F6.2 and Ew.10 write every column of their block;
  // the other loops write only the non-blank ones.
  const auto blankBlock = [&] { return record.field(w * n); };
  const auto filledBlock = [&] { return record.filledField(w * n); };
  // The run loops are functions of their own: they keep the cursor, the
  // width and the items in locals, which the fields' char stores (they may
  // alias anything) would otherwise have reloaded after every store.
  // The decimals of the files' own descriptors (F6.2, E18.10) as constants,
  // so that their digits are written without loops; F6.2's width too.
  if (node.op == Op::Fixed && kExactScaling && places >= 0 && places <= kMaxExactPower && d < w) {
    const double power = kPowersOfTen[static_cast<std::size_t>(places)];
    if (d == 2 && w == 6) {
#if CORVANE_FORMAT_AVX2
      if (scale == 0 && widestLevelFor(n) >= simd::Level::kAvx2) return writeSixTwosWide(filledBlock(), values);
#endif
      return writeFixedsInRun<2, 6>(blankBlock(), 6, scale, power, values);
    }
    char* const block = blankBlock();
    // The other decimals of the program's descriptors (F8.2, F10.3, F10.4,
    // F10.6, F13.7, ...) as constants too: their whole part is split off
    // by a multiplication rather than a division.
    switch (d) {
      case 2: return writeFixedsInRun<2>(block, w, scale, power, values);
      case 3: return writeFixedsInRun<3>(block, w, scale, power, values);
      case 4: return writeFixedsInRun<4>(block, w, scale, power, values);
      case 6: return writeFixedsInRun<6>(block, w, scale, power, values);
      case 7: return writeFixedsInRun<7>(block, w, scale, power, values);
      default: return writeFixedsInRun(block, w, d, scale, power, values);
    }
  }
  if (node.op == Op::Exponent && scale == 0 && d >= 1 && d <= kMostFastDigits && w >= d + 7) {
#if CORVANE_FORMAT_AVX2
    if (widestLevelFor(n) >= simd::Level::kAvx2) {
      return writeExponentsWide(d == 10 ? filledBlock() : blankBlock(), node, values);
    }
#endif
    return writeExponentsNarrow(blankBlock(), node, values);
  }
  char* field = blankBlock();
  for (std::size_t k = 0; k < n; ++k, field += w) {
    if (node.op == Op::Fixed) {
      writeFixed(field, node.width, node.decimals, scale, values(k));
    } else {
      writeExponent(field, node.width, node.decimals, scale, values(k));
    }
  }
}

// Writes consecutive items with one data descriptor; items[0] is item `first` of the write.
[[gnu::noinline]] void writeFields(RecordWriter& record, const Node& node, int scale, std::span<const OutItem> items,
                 std::size_t first, std::string_view literal) {
  if (node.op == Op::Fixed || node.op == Op::Exponent) {
    if (items.empty()) return;  // nothing written, X blanks still held back
    return writeRealRun(record, node, scale, CheckedValues{items, literal, &node, first});
  }
  for (std::size_t k = 0; k < items.size(); ++k) writeField(record, node, scale, items[k], first + k, literal);
}

// Format control: items left to right; the format restarts at its reversion
// point on a new record while items remain; once they run out, output goes on
// through literals and X up to the next data descriptor or the end.
void writeRecords(const Program& program, std::string_view literal, RecordWriter& record,
                  std::span<const OutItem> items) {
  std::array<int, kMaxDepth> remaining;  // set by each GroupOpen before its GroupClose reads it
  const std::vector<Node>& nodes = program.nodes;
  std::size_t next = 0;
  std::size_t pc = 0;
  int scale = 0;  // kP holds for the rest of the write, across groups and reversion
  bool itemsRanOut = false;
  for (;;) {
    if (pc == nodes.size()) {
      if (next == items.size()) break;
      record.endRecord();
      pc = program.reversion;
      continue;
    }
    const Node& node = nodes[pc];
    switch (node.op) {
      case Op::Skip: record.skip(node.count); break;
      case Op::Literal: record.text(program.text(node)); break;
      case Op::Scale: scale = node.count; break;
      case Op::GroupOpen: remaining[static_cast<std::size_t>(node.depth)] = node.count; break;
      case Op::GroupClose:
        if (--remaining[static_cast<std::size_t>(node.depth)] > 0) {
          pc = node.open + 1;
          continue;
        }
        break;
      default: {
        const std::size_t run = std::min(static_cast<std::size_t>(node.count), items.size() - next);
        writeFields(record, node, scale, items.subspan(next, run), next, literal);
        next += run;
        itemsRanOut = run < static_cast<std::size_t>(node.count);
      }
    }
    if (itemsRanOut) break;
    ++pc;
  }
  record.endRecord();
  record.finish();
}

}  // namespace

struct Format::Parsed {
  std::string literal;
  Program program;
};

Format::Format(std::string_view literal)
    : parsed_(std::make_unique<Parsed>(Parsed{std::string(literal), Parser(literal).parse()})) {}

Format::~Format() = default;
Format::Format(Format&&) noexcept = default;
Format& Format::operator=(Format&&) noexcept = default;

std::string_view Format::literal() const { return parsed_ ? std::string_view(parsed_->literal) : std::string_view(); }

namespace {

// Items beyond the first pass need a data descriptor to revert to.
void checkItemsUsed(const Program& program, const std::string& literal, std::span<const OutItem> items) {
  if (!program.reversionHasData && items.size() > program.itemsPerPass) {
    throw std::invalid_argument("format " + literal + " has no data edit descriptor for item " +
                                std::to_string(program.itemsPerPass + 1));
  }
}

}  // namespace

void Format::apply(std::string& out, std::span<const OutItem> items) const {
  if (!parsed_) throw std::logic_error("apply on a moved-from Format");
  const Program& program = parsed_->program;
  checkItemsUsed(program, parsed_->literal, items);
  // On a mismatched item the output gains nothing.
  const std::size_t start = out.size();
  try {
    RecordWriter record(out, program.expectedBytes(items.size()));
    writeRecords(program, parsed_->literal, record, items);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

void Format::apply(RecordText& out, std::span<const OutItem> items) const {
  if (!parsed_) throw std::logic_error("apply on a moved-from Format");
  const Program& program = parsed_->program;
  checkItemsUsed(program, parsed_->literal, items);
  const std::size_t start = out.size();
  try {
    RecordWriter record(out);
    writeRecords(program, parsed_->literal, record, items);
  } catch (...) {
    out.truncate(start);
    throw;
  }
}

void Format::apply(RecordText& out, std::span<const double> reals) const {
  if (!parsed_) throw std::logic_error("apply on a moved-from Format");
  const std::vector<Node>& nodes = parsed_->program.nodes;
  // One real descriptor for them all: its run, then the record's end.
  if (nodes.size() == 1 && (nodes[0].op == Op::Fixed || nodes[0].op == Op::Exponent) && !reals.empty() &&
      reals.size() <= static_cast<std::size_t>(nodes[0].count)) {
    RecordWriter record(out);
    writeRealRun(record, nodes[0], 0, PlainReals{reals.data(), reals.size()});
    record.endRecord();
    return record.finish();
  }
  std::vector<OutItem> items;
  items.reserve(reals.size());
  for (const double value : reals) items.push_back(OutItem::of(value));
  apply(out, items);
}

void RecordText::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Not value-initialised: the room is written before it is read.
  std::unique_ptr<char[]> chars(new char[capacity]);
  if (size_ > 0) std::memcpy(chars.get(), chars_.get(), size_);
  chars_ = std::move(chars);
  capacity_ = capacity;
}

char* RecordText::room(std::size_t size) {
  reserve(size);
  return chars_.get();
}

void appendFree(std::string& out, const OutItem& item) {
  std::array<char, 32> buffer;
  char* first = buffer.data();
  char* end = first + buffer.size();
  switch (item.kind) {
    case OutItem::Kind::Integer:
      out.append(first, std::to_chars(first, end, item.integer).ptr);
      return;
    case OutItem::Kind::Real:
      if (std::isnan(item.real)) {
        out += "NaN";
      } else if (std::isinf(item.real)) {
        out += item.real < 0 ? "-Infinity" : "Infinity";
      } else if (item.single) {
        out.append(first, std::to_chars(first, end, static_cast<float>(item.real)).ptr);
      } else {
        out.append(first, std::to_chars(first, end, item.real).ptr);
      }
      return;
    case OutItem::Kind::Logical:
      out += item.logical ? 'T' : 'F';
      return;
    case OutItem::Kind::Text:
      out.append(item.text);
      return;
  }
}

}  // namespace corvane
