// Differential test: Format against gfortran's formatted WRITE. For every
// format literal the program uses, plus literals that reach the corners
// (tight fields, scale factors, trailing X, reversion), it generates many
// WRITEs of random and edge-case items, has a generated Fortran program write
// the same items (numbers delivered bit-exactly through a stream file) and
// compares the two outputs byte for byte.

#include "run/format.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// Every format literal the program writes with.
const char* const kProgramLiterals[] = {
    "(' Reaction = ',i5)",
    "('*',A9,3A10,4X,100A10)",
    "('Abort')",
    "('Average only data with y<',10F6.2)",
    "('Can not find reaction =',i5)",
    "('Center of Mass energy=',F10.2)",
    "('Chi2 EXCLUDING systematics=',F10.4)",
    "('Correct for Polarization',F8.4,' ->',F8.4)",
    "('Correct for Y integration range',F5.2,' ->',F5.2)",
    "('Correlated systematic=',i3)",
    "('N meas, reaction, nsyst=',i5,2i5)",
    "('Read F2 from',i4,' files')",
    "('Read from file=',A90)",
    "('Read in ',i4,' total  XS points')",
    "('Read in ',i4,' unique XS points')",
    "('Reading file ',A)",
    "('SYSFILET:',A20,110I3)",
    "('SYSTFILE:',A20,I5,50I4)",
    "('Swim to closest X point')",
    "('Swim to closest Y point')",
    "('TOTAL Chi2/ndf=',F10.4,'/',i4)",
    "('Use reference CME for Ymax=',F12.0)",
    "('Warning: too many F2 points',i2,' skip..')",
    "('chi2/dof (no systematics)   =',F6.2,'/',I6)",
    "('chi2/dof (with systematics) =',F6.2,'/',I6)",
    "('for reactions            ',10I6)",
    "(100(I5,':',I5))",
    "(100E16.8)",
    "(100F6.2)",
    "(100F8.4)",
    "(10F8.4)",
    "(200F8.4)",
    "(20F10.4)",
    "(2E13.6,20E13.5)",
    "(2F10.4,i5,50F8.2)",
    "(2F13.7,' -> ',2F13.7,' Scale=',F10.4)",
    "(2i5,2F12.4)",
    "(2i8,3F18.10)",
    "(3X,1(1P,E14.5),2X,1(1P,E14.5),2X,1(1P,E14.5),2X,1(1P,E14.5))",
    "(4F12.6,100F6.2)",
    "(6E16.8)",
    "(6F12.4)",
    "(6F12.6)",
    "(7A10)",
    "(8E14.7)",
    "(94('-'))",
    "(9A10)",
    "(A3,' ',A30,A10)",
    "(A4,3A16,2A16)",
    "(A4,50(I4))",
    "(E16.8)",
    "(F10.2,2F10.6,6F10.3)",
    "(F10.2,E12.4,3F10.3)",
    "(F10.2,E14.4,5F10.4)",
    "(F10.2,E14.4,5F14.8)",
    "(F13.8,20E13.5)",
    "(F8.2,'.dat')",
    "(F8.2,i4)",
    "(I3,' ',A30,L10)",
    "(I4,3E16.6,2E16.6)",
    "(I4,50(I4))",
    "(I5)",
    "(I5,A8,2I3,I5,F10.3,1X,A1,100I2)",
    "(i3,'  ',A32,2F10.4)",
    "(i4,100F10.6)",
    "(i4,i4,5F14.6)",
    "(i5,5000E18.10)",
    "(i5,5000F6.2)",
    "(i6)",
};

// Literals that reach the corners the program's own literals do not.
const char* const kCornerLiterals[] = {
    "(F4.2)",
    "(F3.2,F4.2,F5.2)",
    "(F3.0,F2.0,F1.0)",
    "(F12.0,F5.0)",
    "(F40.30)",
    "(F60.2)",
    "(E9.4,E10.4,E11.4)",
    "(E7.1,E8.1)",
    "(E12.1,E10.3)",
    "(E30.20)",
    "(E40.30)",
    "(1PE9.2,1PE10.3,1PE14.5)",
    "(1PE7.0)",
    "(1PF10.3,-1PF10.4,-3PF10.1,0PF8.2)",
    "(2PE12.4,-2PE12.4,3PE12.4,-2PE11.4,-2PE10.4)",
    "(1P,E12.4,(E12.4,F8.3))",
    "(E12.4,3(1P,E12.4),F8.3)",
    "(2PF8.3,(F10.4))",
    "(L1,L5)",
    "(A,2X,A5,A1)",
    "(I3,2X)",
    "(F8.2,2X,'')",
    "(2(I3,2(I2)),2X)",
    "(I1,I2,I20)",
    "(i2,3x,'a''b',2(2x,l3))",
    "(A2,2(I2))",
    "(3(2(I2,'.'),1X))",
    "()",
    "(2X,'')",
    "(\"q\"\"\",I3,1X)",
};

// A lower bound, not an exact count: itemCounts keeps adding WRITEs until the sum of their items
// reaches it, so the last one usually overshoots. Literals that take no items do not use it.
constexpr std::size_t kValuesPerLiteral = 3000;
// For example, (i5,5000E18.10) has a pass of 5001 descriptors, so its WRITEs hold at most 300
// items and never reach the end of the pass.
constexpr std::size_t kLongFormat = 600;   // formats with more descriptors get realistic lengths only
constexpr std::size_t kChunks = 16;        // Fortran programs compiled and run in parallel
// Further mismatches still count towards the total in the failure message, but their text is left
// out.
constexpr std::size_t kReportedMismatches = 20;

// ---------------------------------------------------------------------------
// The data descriptors of one pass through a literal, read independently of
// Format: which item type each position takes, and where reversion restarts.

struct Slot {
  char kind = 'I';  // I F E A L
  // Zero means that the literal gives no width, as with a bare A; textFor then picks a length from
  // 0 to 40.
  int width = 0;
  int decimals = 0;
  // The scale factor in force at this descriptor, from the last P read before it, or 0 if there
  // was none.
  int scale = 0;
};

// One pass with its repeat counts and groups written out, so (A2,2(I2)) becomes the three slots
// A2, I2, I2 with reversion 1. Slots decide the type of each item and steer which values are
// picked; the expected output does not come from them.
struct Shape {
  std::vector<Slot> pass;
  std::size_t reversion = 0;

  // Items past the first pass cycle through the slots from reversion onwards. With A2, I2, I2 and
  // reversion 1 the period is 2, so k=3 gives slot 1, k=4 slot 2 and k=5 slot 1 again. The period
  // must not be zero once k reaches the pass size; itemCounts ensures this by staying within one
  // pass in that case.
  const Slot& at(std::size_t k) const {
    if (k < pass.size()) return pass[k];
    const std::size_t period = pass.size() - reversion;
    return pass[reversion + (k - pass.size()) % period];
  }
};

// A small recursive reader. It relies on balanced parentheses and closed quotes, because the
// closing ')' is what ends each list. Each reader serves one literal: position, scale and shape
// carry on from wherever the last step left them.
class ShapeReader {
 public:
  explicit ShapeReader(std::string_view literal) : s_(literal) {}

  // Anything before the first '(' is passed over, and list then starts just behind it, as it does
  // for nested groups.
  Shape read() {
    while (s_[pos_] != '(') ++pos_;
    ++pos_;
    shape_.pass = list(true);
    return shape_;
  }

 private:
  // Reads up to and including the matching ')' and returns the slots of that list. Only the
  // outermost call has top set, since Fortran's reversion point is a group directly inside the
  // outer parentheses.
  std::vector<Slot> list(bool top) {
    std::vector<Slot> out;
    for (;;) {
      while (s_[pos_] == ' ' || s_[pos_] == ',') ++pos_;
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return out;
      }
      if (c == '\'' || c == '"') {
        skipQuoted(c);
        continue;
      }
      // The number is a repeat count or, in front of P, the scale factor. In -3PF10.1 the first
      // round reads -3 and P; the next round finds F with no number and so repeats it once.
      int number = 1;
      if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) number = signedNumber();
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s_[pos_++])));
      if (letter == 'P') {
        // Kept in the reader and not in the list, so a scale set inside a group stays in force
        // after its ')' until the next P, as Fortran requires.
        scale_ = number;
      } else if (letter == '(') {
        // Each later top-level group overwrites this, so the last one wins. In
        // (E12.4,3(1P,E12.4),F8.3) it becomes 1: the pass has five slots, and reversion repeats
        // the last four, the group's repeat count included.
        if (top) shape_.reversion = out.size();
        // The group's text is read once and its slots are copied, so every repetition carries the
        // scales found in that single reading.
        const std::vector<Slot> inner = list(false);
        for (int r = 0; r < number; ++r) out.insert(out.end(), inner.begin(), inner.end());
      } else if (letter != 'X') {
        Slot slot{letter, 0, 0, scale_};
        if (std::isdigit(static_cast<unsigned char>(s_[pos_]))) slot.width = signedNumber();
        if (s_[pos_] == '.') {
          ++pos_;
          slot.decimals = signedNumber();
        }
        // A repeated descriptor becomes that many equal slots, so 3A10 adds three.
        out.insert(out.end(), static_cast<std::size_t>(number), slot);
      }
    }
  }

  // Leaves pos_ on the first character after the digits. Without any digits the result is 0.
  int signedNumber() {
    const bool negative = s_[pos_] == '-';
    if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
    int value = 0;
    while (std::isdigit(static_cast<unsigned char>(s_[pos_]))) value = value * 10 + (s_[pos_++] - '0');
    return negative ? -value : value;
  }

  // A doubled quote stands for one quote character and does not end the text. In 'a''b' the second
  // quote is followed by another, so both are passed and reading goes on to the quote after b.
  void skipQuoted(char quote) {
    ++pos_;
    for (;;) {
      if (s_[pos_++] != quote) continue;
      if (s_[pos_] != quote) return;
      ++pos_;
    }
  }

  // A view only: the literal must outlive the reader.
  std::string_view s_;
  std::size_t pos_ = 0;
  int scale_ = 0;
  Shape shape_;
};

// ---------------------------------------------------------------------------
// Items

struct Value {
  char kind = 'i';  // i integer(8), f real(4), d real(8), a text, l logical
  long long integer = 0;
  double real = 0;
  bool logical = false;
  std::string text = {};

  // For kind 'f' the cast back to float loses nothing, because realFor has already rounded the
  // value to float.
  OutItem item() const {
    switch (kind) {
      case 'i': return OutItem::of(integer);
      case 'f': return OutItem::of(static_cast<float>(real));
      case 'd': return OutItem::of(real);
      case 'l': return OutItem::of(logical);
      default: return OutItem::of(std::string_view(text));
    }
  }
};

// The literal is an index into the test's combined list, program literals first and corner
// literals after them; the same index selects the Format.
struct Write {
  std::size_t literal = 0;
  std::vector<Value> values;
};

// to_chars without a precision gives the shortest text that reads back as the same value. The cast
// matters: the float nearest 0.1 prints as 0.1, while the same value as a double would print as
// 0.10000000149011612.
std::string shortest(const Value& v) {
  std::array<char, 64> buffer;
  char* end = v.kind == 'f'
                  ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(v.real)).ptr
                  : std::to_chars(buffer.data(), buffer.data() + buffer.size(), v.real).ptr;
  return std::string(buffer.data(), end);
}

std::string describe(const std::vector<Value>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Exactly 50 items are still listed in full; the cut comes only when there is a 51st.
    if (k == 50) return out + " ... (" + std::to_string(values.size()) + " items)";
    const Value& v = values[k];
    out += k == 0 ? "" : " ";
    switch (v.kind) {
      case 'i': out += "i:" + std::to_string(v.integer); break;
      case 'f': out += "r4:" + shortest(v); break;
      case 'd': out += "r8:" + shortest(v); break;
      case 'l': out += v.logical ? "l:T" : "l:F"; break;
      default: out += "a:\"" + v.text + "\""; break;
    }
  }
  return out;
}

// All values come from one engine, so the sequence is repeatable for a given seed and standard
// library. Adding, removing or reordering a draw anywhere changes every value made after it.
class ValueMaker {
 public:
  explicit ValueMaker(std::uint64_t seed) : rng_(seed) {}

  // Reals are 4-byte when `single`, 8-byte otherwise.
  Value make(const Slot& slot, bool single) {
    switch (slot.kind) {
      case 'I': return integerFor(slot);
      case 'F':
      case 'E': return realFor(slot, single);
      case 'L': return Value{.kind = 'l', .logical = chance(50)};
      default: return textFor(slot);
    }
  }

 private:
  bool chance(int percent) { return uniform(0, 99) < percent; }
  long long uniform(long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(rng_); }
  double uniformReal(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  std::string digits(int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>('0' + uniform(0, 9));
    return s;
  }

  Value integerFor(const Slot& slot) {
    Value v{.kind = 'i'};
    const int w = slot.width;
    if (chance(70)) {
      // The digit count goes up to one more than the field holds, so overflow to asterisks is
      // covered: I5 gets 1 to 6 digits. The cap of 18 keeps pow10(n) within a signed 64-bit
      // integer.
      const int n = static_cast<int>(uniform(1, std::min(w + 1, 18)));
      v.integer = uniform(n == 1 ? 0 : pow10(n - 1), pow10(n) - 1) * (chance(30) ? -1 : 1);
      return v;
    }
    const long long fits = w <= 18 ? pow10(w) - 1 : std::numeric_limits<long long>::max();
    // The minus sign takes a column, so one digit fewer fits. For I3 the edges are 999 and 1000 on
    // the positive side, -99 and -100 on the negative side.
    const long long fitsNegative = w <= 19 ? -(pow10(w - 1) - 1) : std::numeric_limits<long long>::min();
    const long long max = std::numeric_limits<long long>::max();
    const long long min = std::numeric_limits<long long>::min();
    // The two conditions avoid signed overflow. In a wide field such as I20 the fitting limits are
    // the type's own limits, one step beyond does not exist, and 0 takes its place.
    const long long edges[] = {0, -1, fits, fits == max ? 0 : fits + 1,
                               fitsNegative, fitsNegative == min ? 0 : fitsNegative - 1, std::numeric_limits<int>::max(),
                               std::numeric_limits<int>::min(), std::numeric_limits<long long>::max(),
                               std::numeric_limits<long long>::min()};
    v.integer = edges[uniform(0, std::size(edges) - 1)];
    return v;
  }

  Value textFor(const Slot& slot) {
    const int w = slot.width;
    long long length = uniform(0, 40);
    if (w > 0) {
      // Lengths on both sides of the width test padding as well as cutting. For A5 they are 0, 1,
      // 4, 5, 6, 10 and a random one from 0 to 10.
      const long long lengths[] = {0, 1, w - 1, w, w + 1, w + 5, uniform(0, w + 5)};
      length = std::max(0LL, lengths[uniform(0, std::size(lengths) - 1)]);
    }
    Value v{.kind = 'a'};
    for (long long k = 0; k < length; ++k) {
      // Printable ASCII without line ends: a text can therefore neither break a source line nor
      // split a record. Both quote characters can occur.
      char c = static_cast<char>(uniform(32, 126));
      if (c == '@') c = ' ';  // '@' is kept for the block markers
      v.text += c;
    }
    return v;
  }

  Value realFor(const Slot& slot, bool single) {
    // Splits the draws into 25% wide-range values, 20% near the field's range, 15% exact ties, 15%
    // near ties, 13% boundary values and 12% special values.
    const int category = static_cast<int>(uniform(0, 99));
    double x = 0;
    if (category < 25) {
      // For 4-byte reals the lower end reaches 1e-40, below the smallest normal float, so
      // subnormal values occur as well.
      x = logUniform(single ? -40 : -300, single ? 38 : 300, single);
    } else if (category < 45) {
      x = nearField(slot, single);
    } else if (category < 60) {
      x = exactTie(slot, single);
    } else if (category < 75) {
      x = parse(nearTie(slot, single), single);
    } else if (category < 88) {
      x = parse(boundary(slot, single), single);
    } else {
      x = special(slot, single);
    }
    // Applies to zero, infinity and NaN too, so signed zeros and negative infinity are among the
    // items.
    if (chance(35)) x = -x;
    // The rounding happens here so that the value given to Format, the one written to the stream
    // file and the one shown in a report are the same float.
    if (single) x = static_cast<float>(x);
    return Value{.kind = single ? 'f' : 'd', .real = x};
  }

  static long long pow10(int n) {
    long long p = 1;
    for (int k = 0; k < n; ++k) p *= 10;
    return p;
  }

  // The significant digits an E field shows. With scale 0 these are the d decimals; a negative
  // scale spends some of them on leading zeros, and a positive one adds a digit. So 1PE14.5 shows
  // 6 and -2PE12.4 shows 2.
  static int significant(const Slot& slot) { return slot.scale <= 0 ? slot.decimals + slot.scale : slot.decimals + 1; }
  // The last decimal place of the unscaled value that an F field shows. 1PF10.3 prints ten times
  // the value, so the fourth decimal still shows; for -3PF10.1 the result is -2, meaning that the
  // value is rounded to hundreds.
  static int places(const Slot& slot) { return slot.decimals + slot.scale; }
  // Columns left of the point with none set aside for a sign: 7 for F10.2.
  static int wholeDigits(const Slot& slot) { return std::max(0, slot.width - slot.decimals - 1); }

  static double parse(const std::string& s, bool single) {
    // strtof rounds the decimal text to float in one step. Going through strtod and then narrowing
    // would round twice and could move a near tie to its other side.
    return single ? static_cast<double>(std::strtof(s.c_str(), nullptr)) : std::strtod(s.c_str(), nullptr);
  }

  // Uniform in the exponent, so each power of ten between the limits is equally likely; a plain
  // uniform draw would almost always land near the top.
  double logUniform(int lo, int hi, bool single) {
    const double x = std::pow(10.0, uniformReal(lo, hi));
    return single ? static_cast<float>(x) : x;
  }

  // Magnitudes the field can show, and the exponent range around E+99.
  double nearField(const Slot& slot, bool single) {
    // For F10.2 the exponent runs from -3 to 8: from values below the last decimal shown to values
    // one digit too long for the field.
    if (slot.kind == 'F') return logUniform(-places(slot) - 1, wholeDigits(slot) + 1, single);
    if (!single && chance(40)) return logUniform(chance(50) ? 95 : -105, chance(50) ? 105 : -95, false);
    return logUniform(-4, 4, single);
  }

  // A value exactly halfway between two values the field can show.
  double exactTie(const Slot& slot, bool single) {
    const int mantissaBits = single ? 24 : 53;
    if (slot.kind == 'F') {
      const int p = places(slot);
      if (p < 0) {
        if (-p > 15) return 0.5;
        // An odd multiple of half the rounding unit. With p = -2 the unit is 100, and the values
        // are 50, 150, 250 and so on.
        return static_cast<double>(2 * uniform(0, 999) + 1) * static_cast<double>(pow10(-p)) / 2;
      }
      // An odd number over 2^(p+1) has exactly p+1 decimals and ends in 5. For p = 2 that means
      // eighths such as 0.125 or 0.375, each halfway between two values with two decimals.
      const int fractionBits = p + 1;
      if (fractionBits > 60) return 0.5;
      const int oddBits = std::min(fractionBits, mantissaBits);
      // The whole part gets the mantissa bits that the fraction leaves free, but no more than the
      // field's digits need. For F10.2 as a double, 50 bits are free and 7 digits need 23. Staying
      // within the mantissa is what keeps the tie exact.
      const int wholeBits = std::min(std::max(0, mantissaBits - fractionBits),
                                     static_cast<int>(std::log2(10.0) * wholeDigits(slot)));
      const auto odd = static_cast<std::uint64_t>(2 * uniform(0, (1LL << (oddBits - 1)) - 1) + 1);
      const auto whole = static_cast<std::uint64_t>(uniform(0, (1LL << std::min(wholeBits, 40)) - 1));
      return std::ldexp(static_cast<double>((whole << fractionBits) | odd), -fractionBits);
    }
    // N / 2^e has the digits of N * 5^e: pick N so that there is one digit,
    // a 5, beyond the significant digits shown.
    const int sig = significant(slot);
    // Keeps 10^(sig+1), and the power of five that may grow just past it, inside 128 bits.
    if (sig + 1 > 36) return 0.5;
    __extension__ typedef unsigned __int128 Wide;
    // lower and upper bound the integers with sig+1 digits, from 10^sig up to but not including
    // 10^(sig+1).
    Wide lower = 1;
    for (int k = 0; k < sig; ++k) lower *= 10;
    const Wide upper = lower * 10;
    for (int attempt = 0; attempt < 40; ++attempt) {
      const int e = static_cast<int>(uniform(0, 60));
      Wide five = 1;
      for (int k = 0; k < e && five <= upper; ++k) five *= 5;
      // Rounded up here and down for hi, so that N * 5^e has sig+1 digits for every N in between.
      // With sig = 1 and e = 2 the range is 1 to 3, and N = 1 gives 1/4 = 0.25, a tie at one
      // digit.
      const Wide lo = (lower + five - 1) / five;
      Wide hi = (upper - 1) / five;
      // N has to fit the mantissa, or the conversion to floating point would round it and the tie
      // would be lost.
      hi = std::min<Wide>(hi, (Wide(1) << mantissaBits) - 1);
      if (lo > hi) continue;
      auto n = static_cast<std::uint64_t>(lo + static_cast<Wide>(uniform(0, static_cast<long long>(
                                                                       std::min<Wide>(hi - lo, Wide(1) << 60)))));
      // Without a factor of five nothing makes the last digit a 5, so it is set directly, which
      // may push N out of the range.
      if (e == 0) {
        n = n / 10 * 10 + 5;
        // An even N times a power of five ends in 0, which is no tie, so N moves up to the next
        // odd number.
        if (n < lo || n > hi) continue;
      } else if (n % 2 == 0) {
        if (n + 1 > hi) continue;
        ++n;
      }
      return std::ldexp(static_cast<double>(n), -e);
    }
    return 0.5;
  }

  // A decimal text whose next digit after the shown ones is 5: the binary
  // value lies just above or below the halfway point.
  std::string nearTie(const Slot& slot, bool single) {
    if (slot.kind == 'F' && places(slot) >= 0) {
      const int whole = static_cast<int>(uniform(0, std::max(0, wholeDigits(slot) - 1)));
      // For F8.2 this may give 37.415. Most such decimals have no exact binary form, so the right
      // rounding depends on the exact stored value and not on the short text.
      return (whole == 0 ? "0" : digits(whole)) + "." + digits(places(slot)) + "5" + (chance(30) ? digits(3) : "");
    }
    // An F field that rounds left of the point has no decimals to build on, so three digits are
    // used instead. The minimum of 1 keeps sig - 1 from going negative.
    const int sig = std::max(1, slot.kind == 'F' ? 3 : significant(slot));
    const int exponent = static_cast<int>(single ? uniform(-38, 37) : uniform(-300, 300));
    return std::to_string(uniform(1, 9)) + "." + digits(sig - 1) + "5e" + std::to_string(exponent);
  }

  // Values at the edge of overflowing the field or of a wider exponent.
  std::string boundary(const Slot& slot, bool single) {
    // A tail of 5 sits at the point where rounding may carry through all the nines; with 4 they
    // stay as they are.
    const char tail = chance(50) ? '5' : '4';
    if (slot.kind == 'F' && places(slot) >= 0) {
      // For F6.2 this gives 999.995 or 99.995. Carrying the first to 1000.00 needs seven columns,
      // one too many. Subtracting the scale allows for the digits that scaling moves across the
      // point.
      const int whole = std::max(0, wholeDigits(slot) - static_cast<int>(uniform(0, 1)) - slot.scale);
      return (whole == 0 ? "0" : std::string(static_cast<std::size_t>(whole), '9')) + "." +
             std::string(static_cast<std::size_t>(places(slot)), '9') + tail;
    }
    const int sig = std::max(1, slot.kind == 'F' ? 3 : significant(slot));
    static const int kSingleExponents[] = {-39, -38, 37, 38, 0, -1};
    // With 98 the field shows exponent +99 until a carry makes it +100, the form in which Fortran
    // drops the letter E. The other entries do the same on the negative side or approach the
    // limits of the type, including subnormals.
    static const int kDoubleExponents[] = {98, 99, -100, -101, 307, -308, -320, 0};
    const int exponent = single ? kSingleExponents[uniform(0, std::size(kSingleExponents) - 1)]
                                : kDoubleExponents[uniform(0, std::size(kDoubleExponents) - 1)];
    return "9." + std::string(static_cast<std::size_t>(sig - 1), '9') + tail + "e" + std::to_string(exponent);
  }

  double special(const Slot& slot, bool single) {
    // One unit in the last place an F field shows, 0.01 for F10.2. The multiples 0.4, 0.5 and 0.6
    // below decide between zero and one unit, and with a minus sign they also test how a negative
    // value rounded to zero is printed.
    const double p = std::pow(10.0, -std::max(0, places(slot)));
    const double values[] = {0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             single ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max(),
                             single ? std::numeric_limits<float>::min() : std::numeric_limits<double>::min(),
                             single ? std::numeric_limits<float>::denorm_min() : std::numeric_limits<double>::denorm_min(),
                             1.0,
                             0.5,
                             0.5 * p,
                             0.4 * p,
                             0.6 * p,
                             std::pow(10.0, wholeDigits(slot))};
    return values[uniform(0, std::size(values) - 1)];
  }

  std::mt19937_64 rng_;
};

// Item counts for the WRITEs of one literal: empty, just short of, at and
// beyond one pass and one reversion, then random until enough values.
std::vector<std::size_t> itemCounts(const Shape& shape, std::mt19937_64& rng) {
  const std::size_t pass = shape.pass.size();
  const std::size_t period = pass - shape.reversion;
  if (period == 0) return {0, 0, pass};  // nothing to revert to: at most one pass
  std::vector<std::size_t> counts = {0, 1};
  std::size_t most = 300;
  if (pass <= kLongFormat) {
    // For (A2,2(I2)), with a pass of 3 and a period of 2, these are 2, 3, 4 and 6 items. A nonzero
    // period means that the pass has at least one slot, so pass - 1 cannot wrap around.
    for (std::size_t n : {pass - 1, pass, pass + 1, pass + period + 1}) counts.push_back(n);
    most = std::max<std::size_t>(pass + 3 * period, 60);
  }
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  std::uniform_int_distribution<std::size_t> pick(0, most);
  // Random counts may be zero and add nothing to the total; the loop still ends because most picks
  // are larger.
  while (total < kValuesPerLiteral) {
    counts.push_back(pick(rng));
    total += counts.back();
  }
  return counts;
}

// ---------------------------------------------------------------------------
// The Fortran side

std::string fortranString(std::string_view s) {
  // Serves the text items and the format literals alike. A quote inside the string is doubled, the
  // way Fortran writes it in a constant.
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Integers and reals go into three arrays read from a stream file; texts
// and logicals are written as constants.
class FortranChunk {
 public:
  void add(std::size_t index, const Write& write, std::string_view literal) {
    // Small subroutines keep gfortran's compile time linear in the WRITEs.
    if (writesInPart_++ % kWritesPerPart == 0) startPart();
    // The marker is a WRITE of its own and so a separate line. Its index counts over the whole
    // test, not within the chunk, and blocks uses it to assign the lines that follow.
    source_ << "  write(*,'(A)') '@@ " << index << "'\n";
    source_ << "  write(*," << fortranString(literal) << ")";
    std::size_t k = 0;
    bool first = true;
    while (k < write.values.size()) {
      source_ << (first ? " " : ", ");
      first = false;
      const Value& v = write.values[k];
      if (v.kind == 'a') {
        source_ << fortranString(v.text);
        ++k;
        continue;
      }
      if (v.kind == 'l') {
        source_ << (v.logical ? ".true." : ".false.");
        ++k;
        continue;
      }
      // Neighbouring items of one kind become a single implied DO such as (r8(k),k=12,40), so a
      // WRITE of hundreds of numbers stays a short piece of source.
      std::size_t run = k;
      while (run < write.values.size() && write.values[run].kind == v.kind) ++run;
      const char* array = v.kind == 'i' ? "iv" : v.kind == 'f' ? "r4" : "r8";
      const std::size_t firstIndex = push(v.kind, write.values, k, run);
      if (run - k == 1) {
        source_ << array << "(" << firstIndex << ")";
      } else {
        source_ << "(" << array << "(k),k=" << firstIndex << "," << firstIndex + (run - k) - 1 << ")";
      }
      k = run;
    }
    source_ << "\n";
  }

  // Reads the length through a view, without copying the text; the test asks every chunk for it
  // before each WRITE.
  std::size_t size() const { return source_.view().size(); }

  void save(const std::filesystem::path& dir, const std::string& name) const {
    std::ofstream src(dir / (name + ".f90"));
    src << "module " << name << "_data\n"
        << "  implicit none\n"
        << "  integer(8), allocatable :: iv(:)\n"
        << "  real(4), allocatable :: r4(:)\n"
        << "  real(8), allocatable :: r8(:)\n"
        << "end module " << name << "_data\n";
    // Cuts the collected source into subroutines at the "!part" lines. The first stands at
    // position 0, since add starts a part before it writes anything, and the 6 skipped below is
    // the marker's length with its newline. Texts hold no newline, so they cannot imitate a
    // marker.
    const std::string parts = source_.str();
    std::size_t at = 0;
    for (std::size_t part = 1; part <= parts_; ++part) {
      const std::size_t next = part < parts_ ? parts.find("!part\n", at + 1) : parts.size();
      src << "subroutine part" << part << "\n  use " << name << "_data\n  implicit none\n  integer :: k\n"
          << parts.substr(at + 6, next - at - 6) << "end subroutine part" << part << "\n";
      at = next;
    }
    src << "program " << name << "\n"
        << "  use " << name << "_data\n"
        << "  implicit none\n"
        << "  integer(8) :: ni, n4, n8\n"
        << "  open(10, file='" << name << ".bin', access='stream', form='unformatted', status='old')\n"
        << "  read(10) ni, n4, n8\n"
        << "  allocate(iv(ni), r4(n4), r8(n8))\n"
        << "  read(10) iv, r4, r8\n"
        << "  close(10)\n";
    for (std::size_t part = 1; part <= parts_; ++part) src << "  call part" << part << "\n";
    src << "end program " << name << "\n";
    // Raw stream layout: three 64-bit counts, then the arrays, in the order in which the program
    // above reads them. Order and element sizes must change on both sides together. Both files are
    // closed on return, before the compiler is started.
    std::ofstream bin(dir / (name + ".bin"), std::ios::binary);
    const std::int64_t counts[] = {static_cast<std::int64_t>(integers_.size()),
                                   static_cast<std::int64_t>(singles_.size()),
                                   static_cast<std::int64_t>(doubles_.size())};
    bin.write(reinterpret_cast<const char*>(counts), sizeof counts);
    bin.write(reinterpret_cast<const char*>(integers_.data()), static_cast<std::streamsize>(integers_.size() * 8));
    bin.write(reinterpret_cast<const char*>(singles_.data()), static_cast<std::streamsize>(singles_.size() * 4));
    bin.write(reinterpret_cast<const char*>(doubles_.data()), static_cast<std::streamsize>(doubles_.size() * 8));
  }

 private:
  static constexpr std::size_t kWritesPerPart = 20;

  void startPart() {
    source_ << "!part\n";
    ++parts_;
  }

  // Appends values[from, to) to their array; returns the 1-based index of the first.
  std::size_t push(char kind, const std::vector<Value>& values, std::size_t from, std::size_t to) {
    std::size_t first = 0;
    for (std::size_t k = from; k < to; ++k) {
      const Value& v = values[k];
      if (kind == 'i') {
        integers_.push_back(v.integer);
        // Gives the same result on every turn: with 5 elements present, a run of 3 yields 6-0, 7-1
        // and 8-2. The result is 1-based, to match Fortran arrays.
        first = integers_.size() - (k - from);
      } else if (kind == 'f') {
        singles_.push_back(static_cast<float>(v.real));
        first = singles_.size() - (k - from);
      } else {
        doubles_.push_back(v.real);
        first = doubles_.size() - (k - from);
      }
    }
    return first;
  }

  std::ostringstream source_;  // the parts' bodies, each after a "!part" line
  std::size_t parts_ = 0;
  // Counts all WRITEs of the chunk and is not reset; add takes it modulo kWritesPerPart.
  std::size_t writesInPart_ = 0;
  std::vector<std::int64_t> integers_;
  std::vector<float> singles_;
  std::vector<double> doubles_;
};

// A file that cannot be opened reads as an empty string, so a chunk whose program was never built
// is compared as having no output.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits output at the "@@ <write>" marker lines into one block per write.
std::vector<std::string> blocks(const std::string& output, std::size_t writes) {
  std::vector<std::string> out(writes);
  // Equal to writes while no marker has been seen; lines before the first marker are dropped.
  std::size_t current = writes;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    // The newline stays part of the line, so a missing or extra line end also makes two blocks
    // differ.
    end = end == std::string::npos ? output.size() : end + 1;
    const std::string_view line(output.data() + pos, end - pos);
    // Items cannot fake this prefix, because textFor replaces every '@' with a space.
    if (line.starts_with("@@ ")) {
      current = std::stoul(std::string(line.substr(3)));
    } else if (current < writes) {
      out[current] += line;
    }
    pos = end;
  }
  return out;
}

// Here a is the output of Format and b that of gfortran, though the message shows gfortran first.
// getline removes the line ends, so blocks that differ in nothing else reach the first return.
std::string firstDifferentLine(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (;;) {
    const bool ha = static_cast<bool>(std::getline(sa, la));
    const bool hb = static_cast<bool>(std::getline(sb, lb));
    if (!ha && !hb) return "(the blocks differ only in their line ends)";
    if (!ha || !hb || la != lb) {
      return "\n      gfortran: [" + (hb ? lb : std::string("<no line>")) + "]\n      Format:   [" +
             (ha ? la : std::string("<no line>")) + "]";
    }
  }
}

bool gfortranUsable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

TEST(FormatAgainstGfortran, WritesWhatGfortranWrites) {
  const std::string gfortran = CORVANE_GFORTRAN;
  if (!gfortranUsable(gfortran)) GTEST_SKIP() << "gfortran not found: install Debian package gfortran";

  std::vector<std::string> literals(std::begin(kProgramLiterals), std::end(kProgramLiterals));
  literals.insert(literals.end(), std::begin(kCornerLiterals), std::end(kCornerLiterals));

  // The WRITEs.
  std::mt19937_64 countRng(20240611);
  // Fixed seeds make every run produce the same WRITEs. A literal inserted in the middle of the
  // lists changes the values drawn for all the literals after it.
  ValueMaker maker(7);
  std::vector<Write> writes;
  std::size_t valueCount = 0;
  for (std::size_t l = 0; l < literals.size(); ++l) {
    const Shape shape = ShapeReader(literals[l]).read();
    for (std::size_t n : itemCounts(shape, countRng)) {
      // One real kind per WRITE keeps the Fortran item lists to a few implied DOs.
      const bool single = countRng() % 2 == 0;
      Write write{.literal = l, .values = {}};
      for (std::size_t k = 0; k < n; ++k) write.values.push_back(maker.make(shape.at(k), single));
      valueCount += n;
      writes.push_back(std::move(write));
    }
  }

  // Format's side, and the Fortran programs for the same WRITEs, each WRITE
  // going to the chunk with the least source so far.
  std::array<std::string, kChunks> expected;
  std::array<FortranChunk, kChunks> chunks;
  std::vector<Format> formats;
  // One Format serves all the WRITEs of its literal, so anything that one apply left behind could
  // show up as a difference in a later one.
  for (const std::string& literal : literals) formats.emplace_back(literal);
  std::vector<OutItem> items;
  std::vector<std::size_t> chunkOf;
  for (std::size_t w = 0; w < writes.size(); ++w) {
    // Spreads the compile work evenly over the chunks; on equal sizes the first chunk is taken.
    // The choice is kept so that the comparison can find each WRITE again.
    chunkOf.push_back(static_cast<std::size_t>(
        std::min_element(chunks.begin(), chunks.end(),
                         [](const FortranChunk& a, const FortranChunk& b) { return a.size() < b.size(); }) -
        chunks.begin()));
    const Write& write = writes[w];
    items.clear();
    for (const Value& v : write.values) items.push_back(v.item());
    std::string& out = expected[chunkOf[w]];
    // The same marker line that the Fortran program prints, which lets whole outputs be compared
    // before any splitting.
    out += "@@ " + std::to_string(w) + "\n";
    formats[write.literal].apply(out, items);
    chunks[chunkOf[w]].add(w, write, literals[write.literal]);
  }

  std::string dirTemplate = (std::filesystem::temp_directory_path() / "corvane_format_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer, and dir may be
  // built from the string only afterwards.
  ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
  const std::filesystem::path dir = dirTemplate;
  std::vector<std::future<int>> runs;
  for (std::size_t c = 0; c < kChunks; ++c) {
    const std::string name = "formats" + std::to_string(c);
    chunks[c].save(dir, name);
    // The program opens its data file by a relative name, hence the cd. The steps are joined with
    // &&, so a failed compile gives a nonzero status and the program is not run; messages from
    // both steps end up in one log.
    const std::string command = "cd '" + dir.string() + "' && '" + gfortran + "' -O0 -ffree-line-length-none -o " +
                                name + " " + name + ".f90 > " + name + ".log 2>&1 && ./" + name + " > " + name +
                                ".out 2>> " + name + ".log";
    // Without launch::async the library might defer each command until get, which would run them
    // one after another. The lambda copies command because the string ends with the loop body.
    runs.push_back(std::async(std::launch::async, [command] { return std::system(command.c_str()); }));
  }

  std::size_t mismatches = 0;
  std::ostringstream report;
  for (std::size_t c = 0; c < kChunks; ++c) {
    const std::string name = "formats" + std::to_string(c);
    const int status = runs[c].get();
    // EXPECT and not ASSERT, so the remaining chunks are still waited for and compared.
    EXPECT_EQ(status, 0) << name << " failed to build or run:\n" << readFile(dir / (name + ".log"));
    const std::string actual = readFile(dir / (name + ".out"));
    // Splitting into blocks is needed only to find out which WRITEs differ, so matching chunks
    // skip it.
    if (actual == expected[c]) continue;
    const std::vector<std::string> theirs = blocks(actual, writes.size());
    const std::vector<std::string> ours = blocks(expected[c], writes.size());
    for (std::size_t w = 0; w < writes.size(); ++w) {
      // blocks returns a slot for every WRITE of the test, and those that belong to other chunks
      // are empty here.
      if (chunkOf[w] != c || theirs[w] == ours[w]) continue;
      if (++mismatches <= kReportedMismatches) {
        report << "  " << literals[writes[w].literal] << " with " << describe(writes[w].values)
               << firstDifferentLine(ours[w], theirs[w]) << "\n";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << mismatches << " of " << writes.size() << " WRITEs differ (files kept in "
                            << dir.string() << "):\n"
                            << report.str();
  // HasFailure also covers a chunk that exited with an error but produced matching output; its
  // files then stay for inspection.
  if (mismatches == 0 && !HasFailure()) std::filesystem::remove_all(dir);
  std::cout << "[ gfortran ] compared " << valueCount << " values in " << writes.size() << " WRITEs of "
            << literals.size() << " literals\n";
}

}  // namespace
}  // namespace corvane
