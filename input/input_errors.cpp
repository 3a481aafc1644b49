/*
 * Composes the messages for unusable input files and passes them to fail, which ends the run; the
 * text helpers return pieces for the problem line.
 */
#include "input/input_errors.hpp"

#include <sys/stat.h>

#include "run/fatal.hpp"
#include "run/format.hpp"

namespace corvane {

void failCannotOpen(std::string_view fileName, std::string_view key) {
  if (fileName.empty() && !key.empty()) {
    fail({"Can not open file:", fileName, "(" + std::string(key) + " names no file)"});
  }
  fail({"Can not open file:", fileName});
}

void requireRegularFile(std::string_view fileName, std::string_view key) {
  struct stat info {};
  // An empty name or a failed stat returns quietly, leaving the report to the open that follows.
  // Since stat follows symbolic links, a link to a regular file passes.
  if (fileName.empty() || ::stat(std::string(fileName).c_str(), &info) != 0) return;
  if (!S_ISREG(info.st_mode)) {
    const char* what = S_ISDIR(info.st_mode) ? "a directory" : S_ISFIFO(info.st_mode) ? "a FIFO" : "a device or socket";
    fail({"Can not open file:", fileName, "(" + std::string(key) + " names " + what + ", not a regular file)"});
  }
}

void failReading(std::string_view fileName, std::string_view problem) {
  fail({"error reading file:", fileName, problem});
}

std::string atLine(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

std::string numberText(float value) {
  std::string text;
  appendFree(text, OutItem::of(value));
  return text;
}

}  // namespace corvane
