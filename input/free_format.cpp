#include "input/free_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// A '+' sign is allowed in front of a number; from_chars does not take it.
std::string_view withoutPlus(std::string_view field) {
  if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') {
    return field.substr(1);
  }
  return field;
}

bool hasExponentD(std::string_view text) {
  for (const char c : text) {
    if (c == 'd' || c == 'D') return true;
  }
  return false;
}

// The careful reading of one whole field, for the fields that the direct
// from_chars call does not take as they stand.
ScanResult::Status parseField(std::string_view field, float& value) {
  std::string_view text = withoutPlus(field);
  // Fortran exponent letters d and D become e.
  char spelled[64];
  if (hasExponentD(text)) {
    if (text.size() >= sizeof spelled) return ScanResult::Status::NotANumber;
    for (std::size_t k = 0; k < text.size(); ++k) {
      spelled[k] = (text[k] == 'd' || text[k] == 'D') ? 'e' : text[k];
    }
    text = std::string_view(spelled, text.size());
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end) return ScanResult::Status::NotANumber;
  if (ec == std::errc()) return ScanResult::Status::Ok;
  if (ec != std::errc::result_out_of_range) return ScanResult::Status::NotANumber;
  // Out of range for a float: a value that underflows becomes 0 (or a
  // subnormal), one that overflows is refused.
  double wide = 0;
  const auto [wptr, wec] = std::from_chars(text.data(), end, wide);
  if (wec == std::errc() && std::fabs(wide) < 1.0) {
    value = static_cast<float>(wide);
    return ScanResult::Status::Ok;
  }
  const bool negativeExponent =
      text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
  if (wec == std::errc::result_out_of_range && negativeExponent) {
    value = 0.0f;  // beyond even a double's range towards zero
    return ScanResult::Status::Ok;
  }
  return ScanResult::Status::OutOfRange;
}

ScanResult::Status parseField(std::string_view field, int& value) {
  const std::string_view text = withoutPlus(field);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end || ec == std::errc::invalid_argument) return ScanResult::Status::NotANumber;
  if (ec == std::errc::result_out_of_range) return ScanResult::Status::OutOfRange;
  return ScanResult::Status::Ok;
}

// The short decimals that tables are written with, read exactly: when the
// digits form an integer m < 2^24 and the decimal exponent k has |k| <= 10,
// m and 10^|k| are both exact floats, so one float division or
// multiplication gives the correctly rounded value, the same float as
// from_chars. Anything else (more digits, other forms) returns false.
constexpr std::uint32_t kExactLimit = std::uint32_t{1} << 24;

// m * 10^scale for m < 2^24 and |scale| <= 10, correctly rounded.
[[gnu::always_inline]] inline float shortDecimalValue(std::uint32_t m, int scale, bool negative) {
  static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  const float f = static_cast<float>(m);
  const float magnitude = scale < 0 ? f / kPowers[-scale] : f * kPowers[scale];
  return negative ? -magnitude : magnitude;
}

bool readShortDecimal(const char*& p, const char* end, float& value) {
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  std::uint32_t m = 0;
  int digits = 0, scale = 0;
  for (; q != end && *q >= '0' && *q <= '9'; ++q, ++digits) {
    m = m * 10 + static_cast<std::uint32_t>(*q - '0');
    if (m >= kExactLimit) return false;
  }
  if (q != end && *q == '.') {
    for (++q; q != end && *q >= '0' && *q <= '9'; ++q, ++digits, --scale) {
      m = m * 10 + static_cast<std::uint32_t>(*q - '0');
      if (m >= kExactLimit) return false;
    }
  }
  if (digits == 0) return false;
  if (q != end && (*q == 'e' || *q == 'E')) {
    ++q;
    const bool down = q != end && *q == '-';
    if (q != end && (*q == '-' || *q == '+')) ++q;
    int exponent = 0, exponentDigits = 0;
    for (; q != end && *q >= '0' && *q <= '9' && exponentDigits < 4; ++q, ++exponentDigits) {
      exponent = exponent * 10 + (*q - '0');
    }
    if (exponentDigits == 0 || exponentDigits == 4) return false;
    scale += down ? -exponent : exponent;
  }
  if (q != end && !isSeparator(*q)) return false;
  if (scale < -10 || scale > 10) return false;
  value = shortDecimalValue(m, scale, negative);
  p = q;
  return true;
}

// The same short decimals read a window of 64 characters at a time: the
// separators, commas and digits of the window become bit masks, the fields
// are the runs between separators, and each field is read from the masks and
// 8-byte digit groups, without a branch per character and without one
// field's reading waiting for the one before. A field it does not take
// stops it, and the ordinary reading goes on from the separators before
// that field, so every message and value is that reading's.
constexpr int kWindow = 64;
constexpr int kLongestField = 16;
// A field of the window starts at most 63 characters in; the digit groups
// read for it reach at most 9 characters past its end and 16 before the window.
constexpr std::ptrdiff_t kWindowReach = 96;
constexpr std::ptrdiff_t kBefore = 16;

struct WindowClasses {
  std::uint64_t separators = 0;  // bit k: character k is a blank, tab, carriage return or comma
  std::uint64_t commas = 0;
  std::uint64_t digits = 0;
};

#if defined(__SSE2__)
// The bytes of `c` that are a blank, a tab, a carriage return or (`comma`) a comma.
[[gnu::always_inline]] inline __m128i separatorBytes(__m128i c, __m128i comma) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), comma),
                      _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))));
}
#endif

WindowClasses classify(const char* p) {
  WindowClasses classes;
#if defined(__SSE2__)
  for (int block = 0; block < kWindow / 16; ++block) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
    const __m128i comma = _mm_cmpeq_epi8(c, _mm_set1_epi8(','));
    const __m128i separator = separatorBytes(c, comma);
    // c - '0' <= 9 as unsigned bytes: the minimum with 9 leaves exactly the digits unchanged.
    const __m128i offset = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    const int shift = 16 * block;
    classes.separators |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(separator))) << shift;
    classes.commas |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(comma))) << shift;
    classes.digits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit))) << shift;
  }
#else
  for (int k = 0; k < kWindow; ++k) {
    classes.separators |= std::uint64_t{isSeparator(p[k])} << k;
    classes.commas |= std::uint64_t{p[k] == ','} << k;
    classes.digits |= std::uint64_t{p[k] >= '0' && p[k] <= '9'} << k;
  }
#endif
  return classes;
}

// The run of set bits of `bits` from bit 0.
int runLength(std::uint64_t bits) { return std::countr_zero(~bits); }

// The low `count` (0..8) bytes of a word.
[[gnu::always_inline]] inline std::uint64_t lowBytes(int count) {
  static constexpr std::uint64_t kMasks[] = {0,
                                             0xFFULL,
                                             0xFFFFULL,
                                             0xFFFFFFULL,
                                             0xFFFFFFFFULL,
                                             0xFFFFFFFFFFULL,
                                             0xFFFFFFFFFFFFULL,
                                             0xFFFFFFFFFFFFFFULL,
                                             ~0ULL};
  return kMasks[count];
}

// The high `count` (0..8) bytes of a word.
std::uint64_t highBytes(int count) { return ~lowBytes(8 - count); }

[[gnu::always_inline]] inline std::uint64_t loadWord(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The integer that the 8 digit characters of `word` spell, its first
// character in the low byte: the digits combined pairwise, then the pairs.
[[gnu::always_inline]] inline std::uint32_t eightDigitValue(std::uint64_t word) {
  word &= 0x0F0F0F0F0F0F0F0FULL;     // the digits' values
  word = (word * 10) + (word >> 8);  // two-digit values in every other byte
  word = (((word & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((word >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return static_cast<std::uint32_t>(word);
}

// The integer that the `whole` (0..8) digits at `first` followed by the
// `fraction` (0..8, whole + fraction <= 8) digits at `second` spell, with
// one conversion: both groups are masked and moved to the top of one word,
// zeros (leading zeros of the number) below them.
std::uint32_t mantissaValue(const char* first, int whole, const char* second, int fraction) {
  const int digits = whole + fraction;
  const std::uint64_t high = (loadWord(first) & lowBytes(whole)) << ((8 * (8 - digits)) & 63);
  const std::uint64_t low = (loadWord(second) & lowBytes(fraction)) << ((8 * (8 - fraction)) & 63);
  return eightDigitValue(high | low);
}

// Reads a field with an exponent (readShortDecimal's e or E form) from the
// classes of its characters.
[[gnu::noinline]] bool readExponentField(const char* f, int length, std::uint64_t digits, float& value) {
  const int lead = f[0] == '-';
  const int whole = runLength(digits >> lead);
  const bool point = f[lead + whole] == '.';
  const int fractionAt = lead + whole + 1;
  const int fraction = point ? runLength(digits >> fractionAt) : 0;
  const int mantissaEnd = point ? fractionAt + fraction : lead + whole;
  if (whole + fraction > 8 || whole + fraction == 0) return false;
  if (f[mantissaEnd] != 'e' && f[mantissaEnd] != 'E') return false;
  const char sign = f[mantissaEnd + 1];
  const int exponentAt = mantissaEnd + 1 + (sign == '-' || sign == '+' ? 1 : 0);
  const int exponentDigits = runLength(digits >> exponentAt);
  if (exponentDigits == 0 || exponentDigits > 3 || exponentAt + exponentDigits != length) return false;
  const auto exponent = static_cast<int>(eightDigitValue(loadWord(f + exponentAt) << ((8 * (8 - exponentDigits)) & 63)));
  const int scale = (sign == '-' ? -exponent : exponent) - fraction;
  if (scale < -10 || scale > 10) return false;
  const std::uint32_t m = mantissaValue(f + lead, whole, f + fractionAt, fraction);
  if (m >= kExactLimit) return false;
  value = shortDecimalValue(m, scale, lead != 0);
  return true;
}

// Reads the field of `length` (at most kLongestField) characters at f whose
// digit bits are `digits` (bit 0 for f[0]) as readShortDecimal would; false
// where that would. The common form, digits with at most one point, is told
// from the bits of the characters that are not digits: a leading minus, then
// at most one, the point.
bool readWindowField(const char* f, int length, std::uint64_t digits, float& value) {
  // The sign is as likely one way as the other: it moves the field by
  // arithmetic instead of a branch that would be mispredicted half the time.
  const int lead = f[0] == '-';
  const std::uint64_t others = ~digits & ((std::uint64_t{1} << length) - 1) & ~static_cast<std::uint64_t>(lead);
  if ((others & (others - 1)) != 0) return readExponentField(f, length, digits, value);
  const int point = others == 0 ? length : std::countr_zero(others);
  const int whole = point - lead;
  const int fraction = others == 0 ? 0 : length - point - 1;
  const int count = whole + fraction;
  if ((others != 0 && f[point] != '.') || count > 8 || count == 0) return false;
  std::uint32_t m = 0;
  if (count + (others != 0 ? 1 : 0) <= 8) {
    // The field's last 8 characters (the 8 before the field, at least, are
    // readable) hold all its digits: the integer digits move up over the
    // point, and the characters before the digits are masked out.
    const std::uint64_t word = loadWord(f + length - 8);
    const std::uint64_t moved = others != 0 ? word << 8 : word;
    m = eightDigitValue(((word & highBytes(fraction)) | (moved & ~highBytes(fraction))) & highBytes(count));
  } else {
    m = mantissaValue(f + lead, whole, f + point + 1, fraction);
  }
  if (m >= kExactLimit) return false;
  const float magnitude = shortDecimalValue(m, -fraction, false);
  value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) ^ (static_cast<std::uint32_t>(lead) << 31));
  return true;
}

// Before the first number no comma, between two numbers at most one: the
// commas of the window's bits from..to.
bool commasAllowed(std::uint64_t commas, int from, int to, int count) {
  const std::uint64_t gap = commas & ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
  return gap == 0 || (count != 0 && (gap & (gap - 1)) == 0);
}

// What the plain reading of a window needs: its separators and points, and
// whether it holds a comma at all.
struct PlainClasses {
  std::uint64_t separators = 0;
  std::uint64_t points = 0;
  bool commas = false;
};

[[gnu::always_inline]] inline PlainClasses classifyPlain(const char* p) {
  PlainClasses classes;
#if defined(__SSE2__)
  __m128i commas = _mm_setzero_si128();
  for (int block = 0; block < kWindow / 16; ++block) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
    const __m128i comma = _mm_cmpeq_epi8(c, _mm_set1_epi8(','));
    const __m128i separator = separatorBytes(c, comma);
    const __m128i point = _mm_cmpeq_epi8(c, _mm_set1_epi8('.'));
    commas = _mm_or_si128(commas, comma);
    const int shift = 16 * block;
    classes.separators |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(separator))) << shift;
    classes.points |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(point))) << shift;
  }
  classes.commas = _mm_movemask_epi8(commas) != 0;
#else
  for (int k = 0; k < kWindow; ++k) {
    classes.separators |= std::uint64_t{isSeparator(p[k])} << k;
    classes.points |= std::uint64_t{p[k] == '.'} << k;
    classes.commas = classes.commas || p[k] == ',';
  }
#endif
  return classes;
}

// The integer that the 8 digit values (0..9, one a byte, the first in the
// low byte) of `word` spell: pairs, then fours, then the eight.
[[gnu::always_inline]] inline std::uint32_t eightValues(std::uint64_t word) {
  word = (word * 10) + (word >> 8);  // two-digit values in every other byte
  word = (((word & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((word >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return static_cast<std::uint32_t>(word);
}

// Reads the field base[start..stop) of the form [-]digits[.digits], at most
// 8 digits, as readShortDecimal would; false for any other field, which the
// window's general reading then takes. `at` is the place of the first point
// of the window at or after `start` (64 for none): the field's point when it
// lies before `stop`. The field's other characters are checked to be digits
// in the 8-byte word that its digits are gathered into (a second point, a
// sign or a letter among them fails that check).
[[gnu::always_inline]] inline bool readPlainField(const char* base, int start, int stop, int at, float& value) {
  const int length = stop - start;
  const int lead = base[start] == '-';
  const int point = at < stop;
  const int count = length - lead - point;
  if (static_cast<unsigned>(count - 1) > 7u) return false;
  const int fraction = point != 0 ? stop - 1 - at : 0;
  // The digits go to the top `count` bytes of a word (1 <= count <= 8: no
  // shift by 64), the places below them read as leading zeros.
  const std::uint64_t digitBytes = ~std::uint64_t{0} << (8 * (8 - count));
  std::uint64_t word = 0;
  if (count + point <= 8) {
    // The field's last 8 characters hold all its digits: the integer digits
    // move up over the point (fraction <= 7 here).
    const std::uint64_t last = loadWord(base + stop - 8);
    const std::uint64_t moved = last << (8 * point);
    const std::uint64_t fractionBytes = ~(~std::uint64_t{0} >> (8 * fraction));
    word = (last & fractionBytes) | (moved & ~fractionBytes);
  } else {
    // 8 digits and a point: the integer digits and the fraction's, side by side.
    const int whole = count - fraction;
    word = (loadWord(base + start + lead) & lowBytes(whole)) |
           ((loadWord(base + stop - fraction) & lowBytes(fraction)) << ((8 * whole) & 63));
  }
  // The characters' values: each byte must be 0..9 (a byte of 10 or more
  // gets its high bit from the addition; one of 0x80 or more has it already).
  const std::uint64_t digitValues = (word ^ 0x3030303030303030ULL) & digitBytes;
  if ((((digitValues + 0x7676767676767676ULL) | digitValues) & 0x8080808080808080ULL) != 0) return false;
  const std::uint32_t m = eightValues(digitValues);
  if (m >= kExactLimit) return false;
  // A division by 10^0 = 1 changes nothing, as shortDecimalValue's multiplication by it.
  static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f};
  static constexpr float kSigns[] = {1.0f, -1.0f};
  // The sign by a multiplication with +-1, exact (-0 for "-0"): the value
  // stays in the floating-point registers up to its store.
  value = static_cast<float>(m) / kPowers[fraction] * kSigns[lead];
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// For readPlainFieldsSsse3: per (point, count, fraction) the byte shuffle
// that takes a field's digits, of the 16 characters that end with it, to the
// places 8 - count .. 7 of a vector, the integer digits over the point,
// every other place 0 (index 0x80).
struct DigitShuffles {
  alignas(16) std::uint8_t at[9][10][16];  // by count and the point's place from the end (0: none)
};

constexpr DigitShuffles makeDigitShuffles() {
  DigitShuffles table{};
  for (int count = 0; count <= 8; ++count) {
    for (int pointFromEnd = 0; pointFromEnd <= 9; ++pointFromEnd) {
      std::uint8_t* shuffle = table.at[count][pointFromEnd];
      for (int i = 0; i < 16; ++i) shuffle[i] = 0x80;
      const int point = pointFromEnd != 0 ? 1 : 0;
      const int fraction = pointFromEnd - point;
      if (count == 0 || fraction > count) continue;
      const int whole = count - fraction;
      for (int q = 0; q < count; ++q) {
        const int place = q < whole ? 16 - fraction - point - whole + q : 16 - fraction + (q - whole);
        shuffle[8 - count + q] = static_cast<std::uint8_t>(place);
      }
    }
  }
  return table;
}

constexpr DigitShuffles kDigitShuffles = makeDigitShuffles();

// The plain fields of a window, as the loop over readPlainField reads them,
// with the digits gathered by one byte shuffle of the 16 characters that end
// with the field (at least 16 are readable before any field) and combined by
// integer multiply-adds: the same m, the same division, the same float.
// Returns the count of numbers read; gapFrom becomes the end of the last.
[[gnu::noinline, gnu::target("avx2,bmi,bmi2")]] int readPlainFieldsSsse3(const char* base, std::uint64_t starts,
                                                                       std::uint64_t ends, std::uint64_t points,
                                                                       float* values, int count, int wanted,
                                                                       int& gapFrom) {
  // The powers of ten with the field's sign, by the point's place from the
  // field's end (0 and 1: no fraction): a division by -10^k gives the
  // negated quotient of the one by 10^k, the same rounding (-0 for "-0").
  static constexpr float kSignedPowers[2][10] = {
      {1e0f, 1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f},
      {-1e0f, -1e0f, -1e1f, -1e2f, -1e3f, -1e4f, -1e5f, -1e6f, -1e7f, -1e8f}};
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i nines = _mm_set1_epi8(9);
  const __m128i pairWeights = _mm_set1_epi16(0x010A);      // bytes 10, 1: the first digit of a pair x 10
  const __m128i fourWeights = _mm_set1_epi32(0x00010064);  // words 100, 1
  const __m128i eightWeights = _mm_set1_epi32(0x00012710); // words 10000, 1
  int stop = gapFrom;
  for (; ends != 0 && count < wanted; starts &= starts - 1, ends &= ends - 1, ++count) {
    const int end = __builtin_ctzll(ends);
    const int start = __builtin_ctzll(starts);
    const int at = std::countr_zero(points);
    const int lead = base[start] == '-';
    const int point = at < end;
    const int digits = end - start - lead - point;
    if (static_cast<unsigned>(digits - 1) > 7u) break;
    const int pointFromEnd = point != 0 ? end - at : 0;  // the fraction's digits + 1
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + end - 16));
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitShuffles.at[digits][pointFromEnd]));
    const __m128i values16 = _mm_shuffle_epi8(_mm_sub_epi8(text, zeros), shuffle);
    const __m128i pairs = _mm_maddubs_epi16(values16, pairWeights);
    const __m128i fours = _mm_madd_epi16(pairs, fourWeights);
    // m in lanes 0 and 2, 0 in lanes 1 and 3.
    const __m128i eight = _mm_madd_epi16(_mm_packs_epi32(fours, fours), eightWeights);
    // Every byte a digit's value, tested in the vector registers (the value
    // stays there up to its store); m below 2^24, which only 8 digits can
    // miss, tested for those alone.
    const __m128i digitsOk = _mm_cmpeq_epi8(_mm_min_epu8(values16, nines), values16);
    if (_mm_movemask_epi8(digitsOk) != 0xFFFF) break;
    if (digits == 8 && static_cast<std::uint32_t>(_mm_cvtsi128_si32(eight)) >= kExactLimit) break;
    // The value without leaving the vector registers.
    _mm_store_ss(values + count, _mm_div_ss(_mm_cvtepi32_ps(eight), _mm_load_ss(&kSignedPowers[lead][pointFromEnd])));
    points &= points - static_cast<std::uint64_t>(point);
    stop = end;
  }
  gapFrom = stop;
  return count;
}
#endif

// The window's fields from those of `starts` and `ends` on, read with the
// classes of all their characters, up to a field that readWindowField does
// not take.
struct GeneralFields {
  int count = 0;     // numbers read in all
  int gapFrom = 0;   // where the last one read ends
  bool stopped = false;  // at a field not taken
};

[[gnu::noinline]] GeneralFields readGeneralFields(const char* base, std::uint64_t starts, std::uint64_t ends,
                                                  int gapFrom, float* values, int count, int wanted) {
  const WindowClasses w = classify(base);
  const bool commas = w.commas != 0;
  for (; ends != 0 && count < wanted; starts &= starts - 1, ends &= ends - 1, ++count) {
    const int start = std::countr_zero(starts);
    const int stop = std::countr_zero(ends);
    if (commas && !commasAllowed(w.commas, gapFrom, start, count)) break;
    if (stop - start > kLongestField || !readWindowField(base + start, stop - start, w.digits >> start, values[count]))
      break;
    gapFrom = stop;
  }
  return {count, gapFrom, ends != 0 && count < wanted};
}

// Reads fields from p into values[count..wanted) by windows for as long as
// it can; p moves to the end of the last field read. A window near the end
// of the line is read from a copy padded with blanks, which changes no
// field: the line's end and a blank both end a field. A window without
// commas is read by readPlainField until a field that it does not take;
// from there on (or for the whole window when it holds a comma) the
// classes of all characters are formed and the general reading goes on.
template <bool kShuffles>
[[gnu::always_inline]] inline int readWindowsWith(const char*& p, const char* begin, const char* end, float* values,
                                                  int count, int wanted) {
  while (count < wanted) {
    char padded[kBefore + kWindowReach];
    const char* base = p;
    if (p - begin < kBefore || end - p < kWindowReach) {
      const auto left = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, kWindowReach));
      std::memset(padded, ' ', sizeof padded);
      std::memcpy(padded + kBefore, p, left);
      base = padded + kBefore;
    }
    const PlainClasses plain = classifyPlain(base);
    const std::uint64_t inField = ~plain.separators;
    std::uint64_t starts = inField & ~(inField << 1);
    std::uint64_t ends = plain.separators & (inField << 1);
    int gapFrom = 0;  // where the separators before the next field begin
#if defined(__x86_64__) && defined(__GNUC__)
    constexpr bool kShuffled = kShuffles;
#else
    constexpr bool kShuffled = false;
#endif
    if constexpr (kShuffled) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (!plain.commas) {
        const int before = count;
        count = readPlainFieldsSsse3(base, starts, ends, plain.points, values, count, wanted, gapFrom);
        if (count != before) {
          // The fields read leave the masks: those up to the last one's end.
          const std::uint64_t later = ~std::uint64_t{0} << gapFrom;
          starts &= later;
          ends &= later & (later << 1);
        }
      }
#endif
    } else if (!plain.commas) {
      // The points are met in field order: the first one left belongs to
      // the field when it lies before the field's end.
      std::uint64_t points = plain.points;
      for (; ends != 0 && count < wanted; starts &= starts - 1, ends &= ends - 1, ++count) {
        const int stop = __builtin_ctzll(ends);
        const int at = std::countr_zero(points);
        if (!readPlainField(base, __builtin_ctzll(starts), stop, at, values[count])) break;
        points &= points - static_cast<std::uint64_t>(at < stop);
        gapFrom = stop;
      }
    }
    bool stopped = false;
    if (ends != 0 && count < wanted) {
      const GeneralFields general = readGeneralFields(base, starts, ends, gapFrom, values, count, wanted);
      count = general.count;
      gapFrom = general.gapFrom;
      stopped = general.stopped;
    }
    p += gapFrom;
    if (gapFrom == 0 || stopped) break;  // a field it does not take, or none in the window
  }
  return count;
}

// readWindowsWith compiled for the x86-64 baseline and, where the CPU has
// them, with the bit instructions of the AVX2 generation (shifts by a
// register, bit extraction): the same integer operations and the same one
// division per number, so the same floats.
[[gnu::noinline]] int readWindowsBaseline(const char*& p, const char* begin, const char* end, float* values,
                                          int count, int wanted) {
  return readWindowsWith<false>(p, begin, end, values, count, wanted);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::noinline, gnu::target("avx2,bmi,bmi2")]] int readWindowsBmi(const char*& p, const char* begin,
                                                                   const char* end, float* values, int count,
                                                                   int wanted) {
  return readWindowsWith<true>(p, begin, end, values, count, wanted);
}
#endif

using WindowReader = int (*)(const char*&, const char*, const char*, float*, int, int);

WindowReader windowReader(simd::Level level) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Every AVX2 processor known has the bit instructions too; asked all the same.
  static const bool bits = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  if (level != simd::Level::kSse2 && bits) return readWindowsBmi;
#else
  (void)level;
#endif
  return readWindowsBaseline;
}

// Walks the fields of a line; one comma may sit among the blanks between two
// fields. Each number is read by one from_chars call where it can be.
template <class T>
ScanResult scan(std::string_view line, std::span<T> out, [[maybe_unused]] WindowReader readWindows = nullptr) {
  const char* p = line.data();
  const char* const end = p + line.size();
  const int wanted = static_cast<int>(out.size());
  ScanResult result;
  while (result.count < wanted) {
    if constexpr (std::is_same_v<T, float>) {
      result.count = readWindows(p, line.data(), end, out.data(), result.count, wanted);
      if (result.count == wanted) break;
    }
    T& value = out[static_cast<std::size_t>(result.count)];
    int commas = 0;
    while (p != end && isSeparator(*p)) {
      commas += *p == ',' ? 1 : 0;
      ++p;
    }
    if (commas > (result.count == 0 ? 0 : 1)) {
      result.status = ScanResult::Status::EmptyField;
      result.field = ",";
      return result;
    }
    if (p == end) {
      result.status = ScanResult::Status::TooFew;
      return result;
    }
    if constexpr (std::is_same_v<T, float>) {
      if (readShortDecimal(p, end, value)) {
        ++result.count;
        continue;
      }
    }
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec == std::errc() && (stop == end || isSeparator(*stop))) {
      p = stop;
    } else {
      const char* const start = p;
      while (p != end && !isSeparator(*p)) ++p;
      const std::string_view field(start, static_cast<std::size_t>(p - start));
      result.status = parseField(field, value);
      if (result.status != ScanResult::Status::Ok) {
        result.field = field;
        return result;
      }
    }
    ++result.count;
  }
  result.end = static_cast<std::size_t>(p - line.data());
  return result;
}

}  // namespace

ScanResult scanNumbers(std::string_view line, std::span<float> out) {
  // The level is taken once: CORVANE_SIMD is read at the first call.
  static const WindowReader reader = windowReader(simd::cpuLevel());
  return scan(line, out, reader);
}
ScanResult scanNumbers(std::string_view line, std::span<float> out, simd::Level level) {
  return scan(line, out, windowReader(level));
}
ScanResult scanNumbers(std::string_view line, std::span<int> out) { return scan(line, out); }

bool onlySeparatorsFrom(std::string_view line, std::size_t from) {
  for (std::size_t k = from; k < line.size(); ++k) {
    if (!isSeparator(line[k])) return false;
  }
  return true;
}

std::string describeScanProblem(const ScanResult& result, int wanted) {
  const std::string position = "number " + std::to_string(result.count + 1) + " of " + std::to_string(wanted);
  switch (result.status) {
    case ScanResult::Status::Ok:
      return "no problem";
    case ScanResult::Status::TooFew:
      return "found " + std::to_string(result.count) + " numbers, " + std::to_string(wanted) +
             " are needed";
    case ScanResult::Status::EmptyField:
      return position + " is empty (two commas in a row)";
    case ScanResult::Status::NotANumber:
      return position + ", '" + std::string(result.field) + "', is not a number";
    case ScanResult::Status::OutOfRange:
      return position + ", '" + std::string(result.field) + "', is out of range";
  }
  return "unknown problem";
}

}  // namespace corvane
