// The program's command line: corvane [options] [STEERING].
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane {

struct CommandLine {
  enum class Action { run, help, version, usageError };
  Action action = Action::run;
  std::string steeringFile;               // empty: standard input
  std::string outputDirectory = "output";
  std::string error;                      // the usage error, for Action::usageError
};

// Exit status of a usage error (a run that fails ends with 1).
inline constexpr int kUsageErrorStatus = 2;

// Parses the arguments after the program name.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// The one-line usage, the --help text and the --version line.
std::string usageLine();
std::string helpText();
std::string versionText();

// The line on standard error when the steering would be read from a terminal.
std::string terminalNotice();

}  // namespace corvane
