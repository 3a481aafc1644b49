/*
 * Turns the program's arguments into a CommandLine value and builds the texts the program prints
 * about itself. Parsing stops at the first argument that settles the outcome and prints nothing: a
 * bad argument comes back as Action::usageError with its message, and the caller picks the stream
 * and the exit status. The help text is put together on each call, because it shows the table,
 * grid and documentation paths in use at that moment.
 */
#include "app/command_line.hpp"

#include "app/version.hpp"
#include "heavyquark/pdf.hpp"
#include "heavyquark/remainder_tables.hpp"
#include "run/data_location.hpp"
#include "theory/table_file.hpp"

#ifndef CORVANE_SOURCE_DOCS
#define CORVANE_SOURCE_DOCS "docs"
#endif
#ifndef CORVANE_DOCS_FROM_BINDIR
// Taken relative to the directory of the executable, so an installed tree can be moved as a whole.
#define CORVANE_DOCS_FROM_BINDIR "../share/doc/corvane"
#endif

namespace corvane {
namespace {

CommandLine usageError(std::string message) {
  CommandLine line;
  line.action = CommandLine::Action::usageError;
  line.error = std::move(message);
  return line;
}

// The user guide of an installed program, else the one of the source tree.
std::string documentationDirectory() {
  // The normal form drops the ".." by text alone: /usr/bin/../share/doc/corvane becomes
  // /usr/share/doc/corvane.
  const std::filesystem::path installed = (executableDirectory() / CORVANE_DOCS_FROM_BINDIR).lexically_normal();
  std::error_code ec;
  // With the error code, a path that can't be examined counts as absent instead of throwing, and
  // the source tree's directory is used.
  if (std::filesystem::exists(installed / "user-guide.md", ec)) return installed.string();
  return CORVANE_SOURCE_DOCS;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  CommandLine line;
  // Kept apart from steeringFile, which stays empty for "-"; so "- a.txt" is still refused as two
  // steering files.
  bool haveSteering = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" is too short to be an option and falls through to the steering branch. The size
    // test also keeps front() off an empty argument.
    const bool option = !optionsEnded && argument.size() > 1 && argument.front() == '-';
    if (option && argument == "--") {
      // From here on a leading dash means nothing, so "-- -run.txt" reads the steering from
      // -run.txt.
      optionsEnded = true;
    } else if (option && (argument == "--help" || argument == "-h")) {
      // Returns at once, so what follows is not checked: "--help --bogus" gives the help, while
      // "--bogus --help" is a usage error.
      line.action = CommandLine::Action::help;
      return line;
    } else if (option && argument == "--version") {
      line.action = CommandLine::Action::version;
      return line;
    } else if (option && (argument == "--output" || argument.starts_with("--output="))) {
      std::string_view directory;
      if (argument == "--output") {
        if (i + 1 == arguments.size()) return usageError("option --output needs a directory");
        // Takes the next argument whatever it looks like, and steps over it so that the loop does
        // not read it as the steering file.
        directory = arguments[++i];
      } else {
        directory = argument.substr(std::string_view("--output=").size());
      }
      // Catches both "--output=" and an empty separate argument. When the option is repeated, the
      // last directory wins.
      if (directory.empty()) return usageError("option --output needs a directory");
      line.outputDirectory = std::string(directory);
    } else if (option) {
      return usageError("unknown option '" + std::string(argument) + "'");
    } else if (haveSteering) {
      return usageError("more than one steering file: '" + line.steeringFile + "' and '" + std::string(argument) + "'");
    } else {
      haveSteering = true;
      if (argument != "-") line.steeringFile = std::string(argument);
    }
  }
  return line;
}

std::string usageLine() { return "Usage: corvane [--output DIR] [STEERING]\n"; }

std::string helpText() {
  return usageLine() +
         "\n"
         "Averages the data sets named in the steering file STEERING (standard input\n"
         "when STEERING is absent or '-'). Progress and result tables go to standard\n"
         "output, result files into output/ below the working directory, which must\n"
         "exist.\n"
         "\n"
         "Options:\n"
         "  --output DIR  write the result files into DIR (which must exist) instead of output/\n"
         "  --help        print this help and exit\n"
         "  --version     print the version and exit\n"
         "\n"
         "Environment (each overrides data shipped with the program):\n"
         "  CORVANE_TABLES     directory of the theory tables\n"
         "                     (in use: " + tableDirectory().string() + ")\n"
         "  CORVANE_HQ_TABLES  directory of the heavy-quark coefficient grids\n"
         "                     (in use: " + remainderTableDirectory() + ")\n"
         "  CORVANE_PDF        parton-density grid of the charm structure function\n"
         "                     (in use: " + partonDensityPath() + ")\n"
         "\n"
         "Exit status: 0 when the run ends in order (warnings included), 1 when a\n"
         "fatal condition ends it (the message is on standard output), 2 for a usage\n"
         "error.\n"
         "\n"
         "Documentation: " + documentationDirectory() + "/user-guide.md (steering, runs),\n"
         "file-formats.md (input and output files) and client.md (the client library).\n";
}

std::string versionText() {
  std::string text = "corvane " + std::string(kVersion);
  // The parenthesis appears only when the build recorded a git description.
  if (!std::string_view(kGitDescription).empty()) text += " (git " + std::string(kGitDescription) + ")";
  return text + "\n";
}

std::string terminalNotice() {
  return "corvane: reading the steering from the terminal; end it with Ctrl-D, or give a file:"
         " corvane STEERING (corvane --help)\n";
}

}  // namespace corvane
