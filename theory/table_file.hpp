// Reading the theory tables: the directory setting, whole-file reading with a
// run-ending message that names the full path, and a number scanner.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// The reference-table directory: $CORVANE_TABLES when set and not empty,
// otherwise share/corvane/tables of an installed program, otherwise the
// directory chosen at build time (the source tree's theory/tables). Always
// returned as an absolute path.
std::filesystem::path tableDirectory();

// The whole content of `path`. A file that cannot be opened or read ends the
// run with "Can not open theory table:" and the full path.
std::string readTableFile(const std::filesystem::path& path);

// Ends the run with "Error reading theory table:", the full path and `detail`.
[[noreturn]] void failTable(const std::filesystem::path& path, std::string_view detail);

// Numbers of a table text, separated by blanks, tabs, line ends or commas.
// With `comments`, a line whose first non-blank character is '#' is skipped.
// Every malformed or missing number ends the run through failTable, naming the
// line and what was expected.
class TableScanner {
 public:
  TableScanner(const std::filesystem::path& path, std::string_view text, bool comments);

  double real(std::string_view what);
  // An integer in [lowest, highest].
  int integer(std::string_view what, int lowest, int highest);
  // Ends the run when anything but separators and comments is left.
  void expectEnd();
  int line() const { return line_; }

 private:
  bool skipSeparators();
  std::string_view token(std::string_view what);
  [[noreturn]] void fail(std::string_view detail) const;

  const std::filesystem::path& path_;
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool atLineStart_ = true;
  bool comments_;
};

}  // namespace corvane
