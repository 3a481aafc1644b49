// The client's table reader: the input is an averaged table file. It is read
// as the client loads it (readrea, which reads block after block looking for
// a reaction), and block by block with readtable, each block that reads being
// used for a χ² with a theory near its values. Reading either succeeds or
// throws ClientError, and block by block it must agree with a reference
// reading written here from the table format alone: the same blocks with the
// same bits in every value, or the same error message. A difference is a
// finding (abort).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using corvane::client::Block;
using corvane::client::ClientError;

// ---- The reference reading ----

struct Reading {
  std::vector<Block> blocks;  // the blocks read, up to and with the first of 0 points
  std::string error;          // the first message line of the error that ended the reading
};

std::string field(const std::string& line, std::size_t first, std::size_t width) {
  return first < line.size() ? line.substr(first, width) : std::string();
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

bool full(const std::string& line, std::size_t first, std::size_t width) {
  return line.size() >= first + width && !blank(field(line, first, width));
}

std::string packed(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != '\t') s += c;
  }
  return s;
}

std::size_t digitsAt(const std::string& s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i - start;
}

// Iw: sign and digits, the digits at most 2^31 - 1; blank is 0.
std::optional<int> integer(const std::string& text) {
  const std::string s = packed(text);
  if (s.empty()) return 0;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (digitsAt(s, i) == 0 || i != s.size()) return std::nullopt;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(s.c_str() + (s[0] == '+' || s[0] == '-'), nullptr, 10);
  if (errno == ERANGE || magnitude > 2147483647ULL) {
    errno = 0;
    return std::nullopt;
  }
  return static_cast<int>(s[0] == '-' ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
}

// Fw.d / Ew.d: mantissa, optional exponent (E, D or a bare sign); without a
// point the value is scaled by 10^-d; blank is 0; not finite in a float, or a
// non-zero value that underflows to 0, does not read.
std::optional<float> real(const std::string& text, int decimals) {
  const std::string s = packed(text);
  if (s.empty()) return 0.0f;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  const std::size_t mantissaStart = i;
  std::size_t digits = digitsAt(s, i);
  const bool point = i < s.size() && s[i] == '.';
  if (point) {
    ++i;
    digits += digitsAt(s, i);
  }
  if (digits == 0) return std::nullopt;
  const std::string mantissa = (s[0] == '-' ? "-" : "") + s.substr(mantissaStart, i - mantissaStart);
  long exponent = 0;
  if (i < s.size()) {
    if (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd') ++i;
    else if (s[i] != '+' && s[i] != '-') return std::nullopt;
    const std::size_t expStart = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digitsAt(s, i) == 0 || i != s.size()) return std::nullopt;
    errno = 0;
    exponent = std::strtol(s.c_str() + expStart, nullptr, 10);
    if (errno == ERANGE || exponent > 1000000 || exponent < -1000000) return std::nullopt;
  }
  if (!point) exponent -= decimals;
  const std::string number = mantissa + "e" + std::to_string(exponent);
  errno = 0;
  const float value = std::strtof(number.c_str(), nullptr);
  if (!std::isfinite(value) || (value == 0.0f && errno == ERANGE)) return std::nullopt;
  return value;
}

std::string pointError(const char* what, int point, int reaction, int line) {
  return std::string("Can not read the ") + what + " of point " + std::to_string(point) + " of reaction " +
         std::to_string(reaction) + " at line " + std::to_string(line) + " of table file:";
}

// Reads blocks from line 3 on, at most `maxBlocks`.
Reading referenceReading(const std::string& text, int maxBlocks) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  Reading reading;
  std::size_t next = 2;  // the two header lines are skipped
  auto damaged = [&](std::size_t at) {
    reading.error = "Damaged block header at line " + std::to_string(at + 1) + " of table file:";
  };
  for (int b = 0; b < maxBlocks; ++b) {
    // The end of the file, or a line that is no block header: a block of 0 points.
    const std::size_t at = next++;
    const auto points = at < lines.size() && full(lines[at], 0, 5) ? integer(field(lines[at], 0, 5)) : std::nullopt;
    if (!points) {
      reading.blocks.emplace_back();
      return reading;
    }
    const std::string& header = lines[at];
    const auto sources = integer(field(header, 13, 3));
    const auto repeated = integer(field(header, 16, 3));
    const auto reaction = integer(field(header, 19, 5));
    const auto energy = real(field(header, 24, 10), 3);
    if (!full(header, 13, 3) || !full(header, 16, 3) || !full(header, 19, 5) || !full(header, 24, 10) ||
        !sources || !repeated || !reaction || !energy) {
      damaged(at);
      return reading;
    }
    const std::string where = "the block header at line " + std::to_string(at + 1);
    if (*points < 0 || *sources < 0) {
      reading.error = "Negative point or source count in " + where + " of table file:";
      return reading;
    }
    for (int k = 0; k < *sources && k < 99; ++k) {
      if (!full(header, 36 + 2 * k, 2) || !integer(field(header, 36 + 2 * k, 2))) {
        damaged(at);
        return reading;
      }
    }
    Block block;
    block.points = *points;
    block.sources = *sources;
    block.reaction = *reaction;
    const int m = *sources;
    for (int i = 0; i < *points; ++i) {
      // Seven values in full, an eighth field blank or a number, nothing beyond.
      const std::size_t valuesAt = next++;
      bool ok = valuesAt < lines.size();
      float v[8] = {};
      if (ok) {
        const std::string& line = lines[valuesAt];
        ok = blank(line.size() > 112 ? line.substr(112) : "");
        for (int f = 0; ok && f < 8; ++f) {
          const auto value = real(field(line, 14 * f, 14), 7);
          ok = (f == 7 || full(line, 14 * f, 14)) && value.has_value();
          if (ok) v[f] = *value;
        }
      }
      if (!ok) {
        reading.error = pointError("values", i + 1, *reaction, static_cast<int>(valuesAt + 1));
        return reading;
      }
      block.x.push_back(v[0]);
      block.y.push_back(v[1]);
      block.q2.push_back(v[2]);
      block.value.push_back(v[3]);
      block.uncorrelated.push_back(std::hypot(v[4], v[5]) / v[3]);
      // Exactly m correlated errors in percent, on records of 100 (one blank record for m = 0).
      for (int done = 0; done < m || (m == 0 && done == 0); done += 100) {
        const int count = std::min(100, m - done);
        const std::size_t errorsAt = next++;
        ok = errorsAt < lines.size();
        if (ok) {
          const std::string& line = lines[errorsAt];
          ok = blank(line.size() > 8u * count ? line.substr(8u * count) : "");
          for (int k = 0; ok && k < count; ++k) {
            const auto value = full(line, 8 * k, 8) ? real(field(line, 8 * k, 8), 4) : std::nullopt;
            ok = value.has_value();
            if (ok) block.correlated.push_back(*value / 100.0f);
          }
        }
        if (!ok) {
          reading.error = pointError("correlated errors", i + 1, *reaction, static_cast<int>(errorsAt + 1));
          return reading;
        }
        if (m == 0) break;
      }
    }
    const bool last = block.points == 0;
    reading.blocks.push_back(std::move(block));
    if (last) return reading;
  }
  return reading;
}

// ---- Comparison ----

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool sameBlock(const Block& a, const Block& b) {
  return a.points == b.points && a.sources == b.sources && a.reaction == b.reaction && sameBits(a.x, b.x) &&
         sameBits(a.y, b.y) && sameBits(a.q2, b.q2) && sameBits(a.value, b.value) &&
         sameBits(a.uncorrelated, b.uncorrelated) && sameBits(a.correlated, b.correlated);
}

// A χ² with a theory near the values; its own errors (a singular covariance) are not reading errors.
void useBlock(Block block) {
  std::vector<double> theory(block.value.begin(), block.value.end());
  for (double& t : theory) t *= 1.01;
  try {
    const corvane::client::AveragedTable table(std::move(block));
    volatile double sink = table.chi2(theory);
    (void)sink;
  } catch (const ClientError&) {
  }
}

constexpr int kMaxBlocks = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::client;
  const std::string_view bytes = corvane::fuzzing::asText(data, size);
  std::ostringstream progress;
  try {
    readrea(-1, corvane::fuzzing::writeScratchFile("tab.dat", bytes).string(), &progress);
  } catch (const ClientError&) {
  }

  // Block by block, against the reference (which needs the two header lines).
  const std::string text(bytes);
  if (std::count(text.begin(), text.end(), '\n') < 2) return 0;
  const Reading reference = referenceReading(text, kMaxBlocks);
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  std::getline(in, header);
  int line = 2;
  std::size_t read = 0;
  std::string error;
  try {
    for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
      Block block = readtable(in, "fuzz.dat", line, &progress);
      if (read >= reference.blocks.size() || !sameBlock(block, reference.blocks[read])) std::abort();
      ++read;
      if (block.points == 0) break;
      useBlock(std::move(block));
    }
  } catch (const ClientError& e) {
    error = e.lines().front();
  }
  if (error != reference.error || read != reference.blocks.size()) std::abort();
  return 0;
}
