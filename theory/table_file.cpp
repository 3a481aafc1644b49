/*
 * Locates the table directory, reads whole files into memory and splits their text into tokens.
 * TableScanner moves forward only: each read skips separators, takes one token and converts it
 * completely, or ends through failTable with the path and line. A final expectEnd refuses surplus
 * data as well.
 */
#include "theory/table_file.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run/data_location.hpp"
#include "run/fatal.hpp"

#ifndef CORVANE_DEFAULT_TABLES
#define CORVANE_DEFAULT_TABLES "theory/tables"
#endif

namespace corvane {

std::filesystem::path tableDirectory() {
  const std::filesystem::path directory = dataLocation("CORVANE_TABLES", "tables", CORVANE_DEFAULT_TABLES);
  // With an error code, absolute returns an empty path on failure instead of throwing, and the
  // directory is then used as given.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(directory, ignored);
  return absolute.empty() ? directory : absolute;
}

std::string readTableFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) {
    std::ostringstream content;
    // An empty file sets failbit on content only, so it comes back as empty text and is left for
    // the parser to reject.
    content << file.rdbuf();
    text = content.str();
  }
  // A directory opens on Linux but reads nothing: check the stream state too.
  if (!file || file.bad() || std::filesystem::is_directory(path)) {
    fail({"Can not open theory table:", path.string()});
  }
  return text;
}

void failTable(const std::filesystem::path& path, std::string_view detail) {
  fail({"Error reading theory table:", path.string(), detail});
}

TableScanner::TableScanner(const std::filesystem::path& path, std::string_view text, bool comments)
    : path_(path), text_(text), comments_(comments) {}

// Moves past separators and comment lines; true when a token follows.
bool TableScanner::skipSeparators() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
      atLineStart_ = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++pos_;
    } else if (comments_ && atLineStart_ && c == '#') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else {
      return true;
    }
  }
  return false;
}

std::string_view TableScanner::token(std::string_view what) {
  if (!skipSeparators()) fail("the file ends where " + std::string(what) + " was expected");
  const std::size_t begin = pos_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') break;
    ++pos_;
  }
  // From here to the next newline a '#' is ordinary text, so comments are skipped only where
  // nothing but separators precedes them on the line.
  atLineStart_ = false;
  return text_.substr(begin, pos_ - begin);
}

double TableScanner::real(std::string_view what) {
  std::string_view t = token(what);
  // std::from_chars accepts no leading plus sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Testing end refuses a partly read token such as 1.5D3, where conversion stops at the D.
  if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
    fail("'" + std::string(t) + "' is not a finite number (" + std::string(what) + ")");
  }
  return value;
}

int TableScanner::integer(std::string_view what, int lowest, int highest) {
  const std::string_view t = token(what);
  // Wider than int so that 3000000000 is parsed and then refused by the range test, with its value
  // in the message.
  long long value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size()) {
    fail("'" + std::string(t) + "' is not an integer (" + std::string(what) + ")");
  }
  if (value < lowest || value > highest) {
    fail(std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(lowest) + ".." +
         std::to_string(highest));
  }
  return static_cast<int>(value);
}

void TableScanner::expectEnd() {
  if (skipSeparators()) fail("unexpected data after the end of the table");
}

// The newline after a token is consumed only by the next skip, so line_ still refers to the line
// of the token just read.
void TableScanner::fail(std::string_view detail) const {
  failTable(path_, "line " + std::to_string(line_) + ": " + std::string(detail));
}

}  // namespace corvane
