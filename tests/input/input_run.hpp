// Runs the input stage on a steering text in a directory of input files and
// keeps the store, the printed lines and the failure message.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/readf2.hpp"
#include "run/fatal.hpp"

namespace corvane::testing_support {

inline std::filesystem::path fixtureDirectory() {
  return std::filesystem::path(CORVANE_FIXTURES) / "input";
}

struct InputRun {
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::string output;
  std::string failure;  // the failure message, empty when the run went on
};

struct SteeringSetup {
  SteeringSetup(std::vector<std::string> files_, std::string grid_ = "grid.dat", std::string input_ = "")
      : files(std::move(files_)), grid(std::move(grid_)), input(std::move(input_)) {}

  std::vector<std::string> files;
  std::string grid;
  std::string input;  // further INPUT assignments
};

// INPUT with COMEXP 1e5 and the reactions 615 and 515, SYST with three sources.
inline std::string steeringText(const SteeringSetup& setup) {
  std::string text = "&INPUT NF2FILES=" + std::to_string(setup.files.size()) + ", F2FILES=";
  for (const std::string& f : setup.files) text += "'" + f + "' ";
  text += ", Q2XGRID='" + setup.grid + "', COMEXP=100000., NREACT=3, RLIST=615,515,10615, " + setup.input + " &END\n";
  text += "&SYST NSYSTOT=3 &END\n";
  return text;
}

// Runs readf2 with `directory` as the working directory.
inline InputRun readInput(const SteeringSetup& setup,
                          const std::filesystem::path& directory = fixtureDirectory()) {
  InputRun run;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  std::istringstream steering(steeringText(setup));
  std::ostringstream out;
  Printer printer(out);
  try {
    readf2(*run.store, steering, printer);
  } catch (const RunFailure& failure) {
    run.failure = failure.output();
  }
  std::filesystem::current_path(previous);
  run.output = out.str();
  return run;
}

inline bool hasLine(const std::string& output, const std::string& line) {
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    if (text == line) return true;
  }
  return false;
}

inline bool hasLineStartingWith(const std::string& output, const std::string& start) {
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    if (text.rfind(start, 0) == 0) return true;
  }
  return false;
}

}  // namespace corvane::testing_support
