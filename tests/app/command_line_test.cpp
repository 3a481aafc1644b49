/*
 * Runs parseCommandLine over a table of argument lists and checks the action, the error text and,
 * for a run, the two paths it yields. A separate test checks how versionText begins and ends.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Action = CommandLine::Action;

struct Case {
  // The views point at string literals, which outlive the test parameters.
  std::vector<std::string_view> arguments;
  Action action;
  std::string steering;
  std::string output;
  std::string error;
};

// GoogleTest calls this to show the parameter of a failing case; the brackets keep the argument
// boundaries visible.
void PrintTo(const Case& c, std::ostream* os) {
  for (std::string_view argument : c.arguments) *os << '[' << argument << ']';
}

class Parse : public testing::TestWithParam<Case> {};

TEST_P(Parse, GivesActionFilesOrError) {
  const Case& c = GetParam();
  const CommandLine line = parseCommandLine(c.arguments);
  EXPECT_EQ(line.action, c.action);
  EXPECT_EQ(line.error, c.error);
  // The paths count only for a run, so the empty ones in the help, version and error rows are not
  // compared.
  if (c.action == Action::run) {
    EXPECT_EQ(line.steeringFile, c.steering);
    EXPECT_EQ(line.outputDirectory, c.output);
  }
}

// The first deciding argument wins: --version before --bogus gives the version, --bogus before
// --help an error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Parse,
    testing::Values(
        Case{{}, Action::run, "", "output", ""},
        Case{{"steering.txt"}, Action::run, "steering.txt", "output", ""},
        Case{{"-"}, Action::run, "", "output", ""},
        Case{{"--output", "other", "s.txt"}, Action::run, "s.txt", "other", ""},
        Case{{"s.txt", "--output=/tmp/x"}, Action::run, "s.txt", "/tmp/x", ""},
        Case{{"--", "--output"}, Action::run, "--output", "output", ""},
        Case{{"s.txt", "--help"}, Action::help, "", "", ""},
        Case{{"-h"}, Action::help, "", "", ""},
        Case{{"--version", "--bogus"}, Action::version, "", "", ""},
        Case{{"--bogus", "--help"}, Action::usageError, "", "", "unknown option '--bogus'"},
        Case{{"-o", "x"}, Action::usageError, "", "", "unknown option '-o'"},
        Case{{"--output"}, Action::usageError, "", "", "option --output needs a directory"},
        Case{{"--output="}, Action::usageError, "", "", "option --output needs a directory"},
        Case{{"a", "b"}, Action::usageError, "", "", "more than one steering file: 'a' and 'b'"}));

TEST(Version, NamesTheProjectVersion) {
  const std::string text = versionText();
  // Searching backwards from position 0 can match only at the start, so more text may follow the
  // version.
  EXPECT_EQ(text.rfind("corvane " CORVANE_EXPECTED_VERSION, 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace corvane
