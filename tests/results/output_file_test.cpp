// Output safety: the output directory is checked at start, and a file that
// cannot be opened or written ends the run with a message naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "results/averaged_table.hpp"
#include "results/output_file.hpp"
#include "results_fixture.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// The message of the RunFailure that `action` throws ("" when none).
template <class Action>
std::string failureOf(Action action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure.output();
  }
  return "";
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class OutputSafety : public testing::OutputDirectory {};

TEST_F(OutputSafety, WritableDirectoryPassesAndLeavesNothingBehind) {
  EXPECT_EQ(failureOf([] { checkOutputDirectory(); }), "");
  EXPECT_TRUE(std::filesystem::is_empty("output"));
}

TEST_F(OutputSafety, MissingOrNonDirectoryOutputStopsTheRun) {
  std::filesystem::remove("output");
  std::string message = failureOf([] { checkOutputDirectory(); });
  EXPECT_TRUE(contains(message, "Can not write result files into output/: no such directory")) << message;
  std::ofstream("output") << "a file where the directory should be\n";
  message = failureOf([] { checkOutputDirectory(); });
  EXPECT_TRUE(contains(message, "no such directory")) << message;
}

TEST_F(OutputSafety, FileThatCannotBeCreatedIsNamed) {
  const std::string message = failureOf([] { OutputFile file("output/missing/xsec615"); });
  EXPECT_TRUE(contains(message, "Can not open output file: output/missing/xsec615")) << message;
}

// A full disk: /dev/full accepts the open and fails every write.
TEST_F(OutputSafety, FailedWriteIsNamedAtClose) {
  const std::string message = failureOf([] {
    OutputFile file("/dev/full");
    file.printer().free("lost");
    file.close();
  });
  EXPECT_TRUE(contains(message, "Can not write output file: /dev/full")) << message;
}

TEST_F(OutputSafety, AveragedTableOnAFullDiskStopsTheRun) {
  auto store = std::make_unique<Store>();
  auto solution = std::make_unique<testing::SolutionTables>();
  testing::fillTwoReactionStore(*store, *solution);
  store->cdebug.IOUT = 300;
  std::filesystem::create_symlink("/dev/full", "output/tab.dat");
  const std::string message = failureOf([&] { writeAveragedTables(*store, solution->views()); });
  EXPECT_TRUE(contains(message, "Can not write output file: output/tab.dat")) << message;
}

}  // namespace
}  // namespace corvane
