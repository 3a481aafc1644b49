// How the input stage ends the run on a file it cannot use: the message lines
// name the file and, where it helps, the line and what is wrong with it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// "Can not open file:" and the file name; a blank name is said to come from
// the steering key `key`.
[[noreturn]] void failCannotOpen(std::string_view fileName, std::string_view key = "");

// Before a file is opened: one that exists but is no regular file (a
// directory, a FIFO or a device, where reading could block for ever) ends the
// run with "Can not open file:", its name and why. A missing file is left to
// the open.
void requireRegularFile(std::string_view fileName, std::string_view key);

// The problem line of failReading for a line beyond the longest a valid file has.
inline constexpr const char* kLineTooLong = "the line is longer than 1048576 characters, more than any valid file has";

// "error reading file:", the file name and one line saying what is wrong.
[[noreturn]] void failReading(std::string_view fileName, std::string_view problem);

// "line N: <what>", for the problem line of failReading.
std::string atLine(int line, std::string_view what);

// A real number written as free-format lines write it.
std::string numberText(float value);

}  // namespace corvane
