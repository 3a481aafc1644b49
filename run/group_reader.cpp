// Reader of the group format. Where the format leaves a choice, the reader
// follows gfortran's namelist input unless noted:
// - "&NAME" opens the group only when followed by a blank, a line end, ',',
//   '/' or '!'. Everything before it, other groups included, is skipped.
// - '!' outside quotes starts a comment that runs to the line end.
// - A line end counts as a blank. Nulls (a comma with no value before it, or
//   "r*" followed by a separator) leave their elements unchanged and move on;
//   nulls past the end of an array are ignored. gfortran also reads a null
//   between a value at a line end and a comma at the start of the next line;
//   here that is a single separator.
// - Integers: optional sign and decimal digits, 32-bit.
// - Reals: optional sign, digits with an optional '.', then an optional
//   exponent: E, e, D or d with optional sign and digits, or a sign directly
//   followed by digits (1.5-3). Integers are accepted. No INF/NAN and no Q
//   exponent. A value too large for a 4-byte real is malformed (gfortran
//   stores an infinity); a value too small gives zero or a subnormal.
// - Logicals: T, F, TRUE or FALSE in any case, each optionally with a leading
//   and/or a trailing '.' (.T., .true., F.). Nothing else, digits included.
// - Text must be quoted with ' or " and end on its own line; a doubled quote
//   stands for one quote.
// - One element number per key, KEY(i); no ranges, no substrings. Blanks and
//   line ends are allowed around '=' and blanks inside the parentheses.
// - A name followed by '=' or '(' begins the next assignment, so T and F can
//   be keys as well as logical values.
// - After '/' or "&END" the rest of that line is ignored.
#include "run/group_reader.hpp"

#include "run/line_reader.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace corvane {

namespace {

using Binding = Group::Binding;
using Kind = GroupReadError::Kind;

constexpr int kEnd = -1;  // no more input
constexpr std::size_t kQuotedTextLimit = 40;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isNameChar(int c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isQuote(int c) { return c == '\'' || c == '"'; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters that may follow a group name or END.
bool endsName(int c) { return c == kEnd || isBlank(c) || c == '\n' || c == ',' || c == '/' || c == '!'; }

// Characters that end a value.
bool endsValue(int c) { return endsName(c); }

std::string upperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), toUpper);
  return out;
}

bool isName(std::string_view text) {
  return !text.empty() && isLetter(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return isNameChar(static_cast<unsigned char>(c)); });
}

// `text` between quotes, shortened so that messages stay readable.
std::string quoted(std::string_view text) {
  if (text.size() <= kQuotedTextLimit) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kQuotedTextLimit)) + "...'";
}

// Lines of the stream as one character sequence, each line ended by '\n'.
// Lines are read only when the parser looks past the text read so far, so
// the stream stays positioned after the last line that was needed.
class Source {
 public:
  explicit Source(std::istream& in) : in_(in), lines_(in) {}

  // Reads lines up to the first "&NAME" that opens group `name` and positions
  // after it. False at the end of input.
  bool findOpening(std::string_view name) {
    while (nextLine(text_)) {
      text_ += '\n';
      for (std::size_t at = text_.find('&'); at != std::string::npos; at = text_.find('&', at + 1)) {
        pos_ = at + 1;
        if (isWordHere(name)) {
          pos_ += name.size();
          return true;
        }
      }
    }
    text_.clear();
    pos_ = 0;
    return false;
  }

  // The character `ahead` positions on, as unsigned char, or kEnd.
  int peek(std::size_t ahead = 0) {
    while (pos_ + ahead >= text_.size()) {
      if (!pullLine()) return kEnd;
    }
    return static_cast<unsigned char>(text_[pos_ + ahead]);
  }

  void advance(std::size_t n = 1) { pos_ = std::min(pos_ + n, text_.size()); }

  // True if `word` (upper case) is here in any case, followed by a character
  // that ends a name.
  bool isWordHere(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      const int c = peek(i);
      if (c == kEnd || toUpper(static_cast<char>(c)) != word[i]) return false;
    }
    return endsName(peek(word.size()));
  }

  // The text here up to the end of the value or name, for messages.
  std::string textHere() {
    std::string text;
    for (std::size_t i = 0; text.size() <= kQuotedTextLimit; ++i) {
      const int c = peek(i);
      if (endsValue(c)) break;
      text += static_cast<char>(c);
    }
    return text;
  }

  // Consumes and returns the text here up to the end of the value.
  std::string readToken() {
    std::string token;
    while (!endsValue(peek())) {
      token += static_cast<char>(peek());
      advance();
    }
    return token;
  }

  void skipToLineEnd() {
    while (peek() != kEnd && peek() != '\n') advance();
  }

 private:
  bool pullLine() {
    text_.erase(0, pos_);
    pos_ = 0;
    if (!nextLine(line_)) return false;
    text_ += line_;
    text_ += '\n';
    return true;
  }

  bool nextLine(std::string& line) {
    const LineStatus status = lines_.next(line);
    if (status == LineStatus::TooLong) {
      throw GroupReadError(Kind::Malformed,
                           "a line longer than " + std::to_string(kLineLengthCap) + " characters");
    }
    return status == LineStatus::Ok;
  }

  std::istream& in_;
  LineReader lines_;
  std::string text_;
  std::string line_;
  std::size_t pos_ = 0;
};

// One value converted for the binding's type.
struct Value {
  int integer = 0;
  float real = 0.0f;
  bool logical = false;
  std::string text;
};

bool parseInteger(std::string_view token, int& out, bool& overflow) {
  overflow = false;
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  const std::size_t digitsFrom = (!token.empty() && token[0] == '-') ? 1 : 0;
  if (token.size() == digitsFrom) return false;
  if (!std::all_of(token.begin() + static_cast<std::ptrdiff_t>(digitsFrom), token.end(),
                   [](char c) { return isDigit(c); }))
    return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  overflow = ec == std::errc::result_out_of_range;
  return ec == std::errc() && end == token.data() + token.size();
}

// A real token split into its parts.
struct RealParts {
  bool negative = false;
  std::string_view whole, fraction, exponentDigits;
  bool negativeExponent = false;
};

std::size_t countDigits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && isDigit(text[from + n])) ++n;
  return n;
}

bool splitReal(std::string_view token, RealParts& parts) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) parts.negative = token[i++] == '-';
  std::size_t n = countDigits(token, i);
  parts.whole = token.substr(i, n);
  i += n;
  if (i < token.size() && token[i] == '.') {
    n = countDigits(token, ++i);
    parts.fraction = token.substr(i, n);
    i += n;
  }
  if (parts.whole.empty() && parts.fraction.empty()) return false;
  if (i == token.size()) return true;
  if (const char c = toUpper(token[i]); c == 'E' || c == 'D') ++i;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) parts.negativeExponent = token[i++] == '-';
  n = countDigits(token, i);
  parts.exponentDigits = token.substr(i, n);
  return n > 0 && i + n == token.size();
}

// Decimal exponent of the leading digit of a non-zero value, saturated.
long long leadingPower(const RealParts& parts) {
  constexpr long long kSaturation = 1'000'000'000;
  long long exponent = 0;
  for (const char c : parts.exponentDigits) exponent = std::min(exponent * 10 + (c - '0'), kSaturation);
  if (parts.negativeExponent) exponent = -exponent;
  const std::size_t wholeLead = parts.whole.find_first_not_of('0');
  if (wholeLead != std::string_view::npos)
    return exponent + static_cast<long long>(parts.whole.size() - wholeLead) - 1;
  const std::size_t fractionLead = parts.fraction.find_first_not_of('0');
  if (fractionLead == std::string_view::npos) return 0;  // zero
  return exponent - static_cast<long long>(fractionLead) - 1;
}

enum class RealResult { Ok, Bad, Overflow };

RealResult parseReal(std::string_view token, float& out) {
  RealParts parts;
  if (!splitReal(token, parts)) return RealResult::Bad;
  std::string normal = parts.negative ? "-" : "";
  normal.append(parts.whole).append(".").append(parts.fraction);
  if (!parts.exponentDigits.empty())
    normal.append(parts.negativeExponent ? "e-" : "e").append(parts.exponentDigits);
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), out);
  if (ec == std::errc::result_out_of_range) {
    if (leadingPower(parts) >= 0) return RealResult::Overflow;
    out = parts.negative ? -0.0f : 0.0f;
    return RealResult::Ok;
  }
  return (ec == std::errc() && end == normal.data() + normal.size()) ? RealResult::Ok : RealResult::Bad;
}

bool parseLogical(std::string_view token, bool& out) {
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  const std::string word = upperCase(token);
  if (word == "T" || word == "TRUE") {
    out = true;
    return true;
  }
  if (word == "F" || word == "FALSE") {
    out = false;
    return true;
  }
  return false;
}

void write(const Binding& b, long long index, const Value& value) {
  void* first = b.grow ? b.grow(index - b.lower + 1) : b.first;
  void* element = static_cast<char*>(first) + b.stride * static_cast<std::size_t>(index - b.lower);
  switch (b.type) {
    case Binding::Type::Integer: *static_cast<int*>(element) = value.integer; break;
    case Binding::Type::Real: *static_cast<float*>(element) = value.real; break;
    case Binding::Type::Logical: *static_cast<bool*>(element) = value.logical; break;
    case Binding::Type::Text: b.assignText(element, value.text); break;
  }
}

// Elements an array key can take.
long long capacity(const Binding& b) { return b.grow ? kMaxGrowableElements : b.count; }

class Parser {
 public:
  Parser(Source& source, const Group& group) : src_(source), group_(group) {}

  // Reads assignments after the opening marker up to the closing marker.
  void readAssignments() {
    for (;;) {
      skipBlanks();
      while (src_.peek() == ',') {
        src_.advance();
        skipBlanks();
      }
      const int c = src_.peek();
      if (c == kEnd) endOfInput();
      if (atClosing()) return;
      if (!isLetter(c)) fail("unexpected text " + quoted(src_.textHere()));
      readAssignment();
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw GroupReadError(Kind::Malformed, "group &" + group_.name() + ": " + what);
  }
  [[noreturn]] void failKey(const Binding& b, const std::string& what) const {
    fail("key " + b.key + ": " + what);
  }
  [[noreturn]] void endOfInput() const {
    throw GroupReadError(Kind::EndOfInput, "end of input before group &" + group_.name() + " was closed");
  }

  // Skips blanks, line ends and comments.
  void skipBlanks() {
    for (;;) {
      const int c = src_.peek();
      if (isBlank(c) || c == '\n') {
        src_.advance();
      } else if (c == '!') {
        src_.skipToLineEnd();
      } else {
        return;
      }
    }
  }

  void skipLineBlanks() {
    while (isBlank(src_.peek())) src_.advance();
  }

  // Consumes '/' or "&END"; any other '&' is an error.
  bool atClosing() {
    const int c = src_.peek();
    if (c == '/') {
      src_.advance();
      return true;
    }
    if (c != '&') return false;
    src_.advance();
    if (!src_.isWordHere("END"))
      fail("unexpected " + quoted("&" + src_.textHere()) + " (a group ends with &END or /)");
    src_.advance(3);
    return true;
  }

  std::string readName() {
    std::string name;
    while (isNameChar(src_.peek())) {
      name += toUpper(static_cast<char>(src_.peek()));
      src_.advance();
    }
    return name;
  }

  const Binding& findKey(const std::string& key) const {
    const auto& all = group_.bindings();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Binding& b) { return b.key == key; });
    if (it == all.end()) fail("unknown key " + quoted(key));
    return *it;
  }

  void readAssignment() {
    const Binding& b = findKey(readName());
    skipLineBlanks();
    long long first = b.lower;
    if (src_.peek() == '(') first = readElementNumber(b);
    while (isBlank(src_.peek()) || src_.peek() == '\n') src_.advance();
    if (src_.peek() == kEnd) endOfInput();
    if (src_.peek() != '=') failKey(b, "missing '=' before " + quoted(src_.textHere()));
    src_.advance();
    readValues(b, first);
  }

  // "(i)" after a key: the element the values start at.
  int readElementNumber(const Binding& b) {
    if (!b.isArray) failKey(b, "element number given, but " + b.key + " is not an array");
    src_.advance();
    skipLineBlanks();
    std::string digits;
    while (src_.peek() == '+' || src_.peek() == '-' || isDigit(src_.peek())) {
      digits += static_cast<char>(src_.peek());
      src_.advance();
    }
    skipLineBlanks();
    int index = 0;
    bool overflow = false;
    if (!parseInteger(digits, index, overflow) || src_.peek() != ')')
      failKey(b, "bad element number " + quoted("(" + digits + src_.textHere()));
    src_.advance();
    const long long upper = static_cast<long long>(b.lower) + capacity(b) - 1;
    if (index < b.lower || index > upper)
      failKey(b, "element " + std::to_string(index) + " out of range " + std::to_string(b.lower) + ".." +
                     std::to_string(upper));
    return index;
  }

  // True if a name followed by '=' or '(' starts here.
  bool atAssignment() {
    std::size_t k = 0;
    while (isNameChar(src_.peek(k))) ++k;
    while (isBlank(src_.peek(k)) || src_.peek(k) == '\n') ++k;
    return src_.peek(k) == '=' || src_.peek(k) == '(';
  }

  // Values, nulls and repeats for `b` from element `next` on.
  void readValues(const Binding& b, long long next) {
    const long long end = static_cast<long long>(b.lower) + capacity(b);  // one past the last element
    for (;;) {
      skipBlanks();
      const int c = src_.peek();
      if (c == kEnd || c == '/' || c == '&') return;
      if (c == ',') {  // null value
        src_.advance();
        next = std::min(next + 1, end);
        continue;
      }
      if (isLetter(c) && atAssignment()) return;
      const std::string item = src_.textHere();
      const long long repeat = readRepeat(b);
      if (endsValue(src_.peek())) {  // "r*" alone: r nulls
        next = std::min(next + repeat, end);
      } else {
        const Value value = readValue(b);
        if (next + repeat > end)
          failKey(b, "too many values at " + quoted(item) + " (" + b.key + (b.grow ? " takes at most " : " holds ") +
                         std::to_string(capacity(b)) + ")");
        if (b.wholeText && value.text.size() > b.textLength)
          failKey(b, "a name of " + std::to_string(value.text.size()) + " characters, longer than the " +
                         std::to_string(b.textLength) + " it can hold");
        for (long long r = 0; r < repeat; ++r) write(b, next + r, value);
        next += repeat;
      }
      skipBlanks();
      if (src_.peek() == ',') src_.advance();
    }
  }

  // "r*" before a value: r, consumed; otherwise 1, nothing consumed.
  long long readRepeat(const Binding& b) {
    std::size_t n = 0;
    while (isDigit(src_.peek(n))) ++n;
    if (n == 0 || src_.peek(n) != '*') return 1;
    std::string digits;
    for (std::size_t i = 0; i < n; ++i) digits += static_cast<char>(src_.peek(i));
    int repeat = 0;
    bool overflow = false;
    if (!parseInteger(digits, repeat, overflow) || repeat <= 0)
      failKey(b, "bad repeat count " + quoted(digits + "*"));
    src_.advance(n + 1);
    return repeat;
  }

  Value readValue(const Binding& b) {
    Value value;
    if (isQuote(src_.peek())) {
      value.text = readQuoted(b);
      if (b.type != Binding::Type::Text)
        failKey(b, "text value " + quoted(value.text) + " for a non-text key");
      if (!endsValue(src_.peek()))
        failKey(b, "unexpected text after a quoted value: " + quoted(src_.textHere()));
      return value;
    }
    const std::string token = src_.readToken();
    bool overflow = false;
    switch (b.type) {
      case Binding::Type::Integer:
        if (!parseInteger(token, value.integer, overflow))
          failKey(b, (overflow ? "integer out of 32-bit range " : "bad integer value ") + quoted(token));
        break;
      case Binding::Type::Real:
        switch (parseReal(token, value.real)) {
          case RealResult::Ok: break;
          case RealResult::Bad: failKey(b, "bad real value " + quoted(token));
          case RealResult::Overflow: failKey(b, "real value out of range " + quoted(token));
        }
        break;
      case Binding::Type::Logical:
        if (!parseLogical(token, value.logical)) failKey(b, "bad logical value " + quoted(token));
        break;
      case Binding::Type::Text: failKey(b, "text must be quoted: " + quoted(token));
    }
    return value;
  }

  // A quoted string on one line; a doubled quote is one quote.
  std::string readQuoted(const Binding& b) {
    const int quote = src_.peek();
    src_.advance();
    std::string text;
    for (;;) {
      const int c = src_.peek();
      if (c == '\n' || c == kEnd)
        failKey(b, "unterminated quote: " + (static_cast<char>(quote) + text).substr(0, kQuotedTextLimit));
      src_.advance();
      if (c == quote) {
        if (src_.peek() != quote) return text;
        src_.advance();
      }
      text += static_cast<char>(c);
    }
  }

  Source& src_;
  const Group& group_;
};

Binding makeBinding(std::string_view key, Binding::Type type, void* first, std::size_t stride, int lower,
                    int count, bool isArray) {
  Binding b;
  b.key = upperCase(key);
  b.type = type;
  b.first = first;
  b.stride = stride;
  b.lower = lower;
  b.count = count;
  b.isArray = isArray;
  return b;
}

}  // namespace

Group::Group(std::string_view name) : name_(upperCase(name)) {
  if (!isName(name_)) throw std::invalid_argument("bad group name '" + std::string(name) + "'");
}

Group& Group::add(Binding binding) {
  if (!isName(binding.key)) throw std::invalid_argument("bad key '" + binding.key + "' in group " + name_);
  if (binding.count < 0) throw std::invalid_argument("negative extent for key " + binding.key);
  for (const Binding& b : bindings_) {
    if (b.key == binding.key) throw std::invalid_argument("key " + b.key + " twice in group " + name_);
  }
  bindings_.push_back(std::move(binding));
  return *this;
}

Group& Group::scalar(std::string_view key, int& value) {
  return add(makeBinding(key, Binding::Type::Integer, &value, sizeof(int), 1, 1, false));
}

Group& Group::scalar(std::string_view key, float& value) {
  return add(makeBinding(key, Binding::Type::Real, &value, sizeof(float), 1, 1, false));
}

Group& Group::scalar(std::string_view key, bool& value) {
  return add(makeBinding(key, Binding::Type::Logical, &value, sizeof(bool), 1, 1, false));
}

Group& Group::array(std::string_view key, View<int, 1> values) {
  return add(makeBinding(key, Binding::Type::Integer, values.data(), sizeof(int), values.lower(0),
                         values.extent(0), true));
}

Group& Group::array(std::string_view key, View<float, 1> values) {
  return add(makeBinding(key, Binding::Type::Real, values.data(), sizeof(float), values.lower(0),
                         values.extent(0), true));
}

Group& Group::array(std::string_view key, View<bool, 1> values) {
  return add(makeBinding(key, Binding::Type::Logical, values.data(), sizeof(bool), values.lower(0),
                         values.extent(0), true));
}

Group& Group::array(std::string_view key, Table<int, 1>& values) {
  array(key, values.view());
  return growable(values);
}

Group& Group::array(std::string_view key, Table<float, 1>& values, float fill) {
  array(key, values.view());
  return growable(values, fill);
}

Group& Group::array(std::string_view key, Table<bool, 1>& values) {
  array(key, values.view());
  return growable(values);
}

Group& Group::addText(std::string_view key, void* first, std::size_t length, std::size_t stride,
                      void (*assign)(void*, std::string_view), int lower, int count, bool isArray) {
  Binding b = makeBinding(key, Binding::Type::Text, first, stride, lower, count, isArray);
  b.textLength = length;
  b.assignText = assign;
  return add(std::move(b));
}

Group& Group::whole() {
  if (!bindings_.empty() && bindings_.back().type == Binding::Type::Text) bindings_.back().wholeText = true;
  return *this;
}

void readGroup(std::istream& in, const Group& group) {
  Source source(in);
  if (!source.findOpening(group.name()))
    throw GroupReadError(Kind::EndOfInput, "end of input before group &" + group.name());
  Parser(source, group).readAssignments();
}

}  // namespace corvane
