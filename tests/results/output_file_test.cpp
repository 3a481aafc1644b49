// Output safety: the output directory is checked at start; a result file is
// written aside and renamed over its name, alone or with the run's batch; a
// file that cannot be opened, written or renamed ends the run with a message
// naming it and the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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
  EXPECT_TRUE(contains(message, "output/: output is not a directory")) << message;
}

TEST_F(OutputSafety, FileThatCannotBeCreatedIsNamed) {
  const std::string message = failureOf([] { OutputFile file("output/missing/xsec615"); });
  EXPECT_TRUE(contains(message, "Can not open output file: output/missing/xsec615 (No such file or directory)"))
      << message;
}

// Files beyond the size limit fail their writes with EFBIG, as a full disk
// fails them with ENOSPC; lines go through the file's buffer, blocks larger
// than it straight to the file, parts by gathered writes.
TEST_F(OutputSafety, FailedWriteIsNamedWithTheSystemsReasonAndLeavesTheOldFile) {
  const std::string block(200000, 'x');
  const std::string_view parts[] = {std::string_view(block).substr(0, 3000), "", block};
  enum Mode { kLines, kBlocks, kParts };
  for (const Mode mode : {kLines, kBlocks, kParts}) {
    const bool blocks = mode == kBlocks;
    std::ofstream("output/xsec615") << "earlier run\n";
    const std::string message = failureOf([&] {
      const testing::FileSizeLimit limit(4096);
      OutputFile file("output/xsec615");
      for (int k = 0; k < (mode == kLines ? 100000 : 3); ++k) {
        if (blocks) file.printer().stream() << block;
        if (mode == kParts) file.writeParts(parts);
        file.printer().free("lost line", k);
      }
      file.close();
    });
    EXPECT_TRUE(contains(message, "Can not write output file: output/xsec615 (File too large)")) << message;
    EXPECT_EQ(testing::readFile("output/xsec615"), "earlier run\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 1) << "a temporary file is left";
  }
}

// Lines and blocks of every size around the buffer's (64 KiB) arrive in the
// order they were written.
TEST_F(OutputSafety, LinesAndLargeBlocksKeepTheirOrder) {
  std::string expected;
  {
    OutputFile file("output/mixed.dat");
    for (const std::size_t size : {10u, 65535u, 65536u, 65537u, 3u, 300000u, 1u}) {
      const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      file.printer().stream() << piece;
      file.printer().free("line", static_cast<int>(size));
      expected += piece + " line " + std::to_string(size) + "\n";
    }
    file.close();
  }
  EXPECT_TRUE(testing::readFile("output/mixed.dat") == expected);
}

// Parts written by gathered writes follow what the printer holds and come
// in their order, also past the system's limit of pieces per write and with
// empty pieces among them.
TEST_F(OutputSafety, PartsFollowTheBufferedLinesInOrder) {
  std::vector<std::string> pieces;
  for (int k = 0; k < 2500; ++k) pieces.emplace_back(std::size_t(k % 7 == 0 ? 0 : k % 300), char('a' + k % 26));
  pieces.emplace_back(300000, 'z');
  const std::vector<std::string_view> parts(pieces.begin(), pieces.end());
  std::string expected = " before 1\n";
  for (const std::string& piece : pieces) expected += piece;
  expected += " after 2\n";
  {
    OutputFile file("output/parts.dat");
    file.printer().free("before", 1);
    file.writeParts(parts);
    file.printer().free("after", 2);
    file.close();
  }
  EXPECT_TRUE(testing::readFile("output/parts.dat") == expected);
}

// A link planted at a result name is replaced by the new file; its target is never written.
TEST_F(OutputSafety, SymlinkAtTheNameIsReplacedNotFollowed) {
  std::ofstream("victim.txt") << "not a result\n";
  std::filesystem::create_symlink("../victim.txt", "output/tab.dat");
  std::filesystem::create_symlink("../created.txt", "output/xsec615");
  for (const char* name : {"output/tab.dat", "output/xsec615"}) {
    OutputFile file(name);
    file.printer().free("result");
    file.close();
  }
  EXPECT_EQ(testing::readFile("victim.txt"), "not a result\n");
  EXPECT_FALSE(std::filesystem::exists("created.txt"));
  for (const char* name : {"output/tab.dat", "output/xsec615"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(name)) << name;
    EXPECT_EQ(testing::readFile(name), " result\n") << name;
  }
}

TEST_F(OutputSafety, NewFilesGetTheUsualPermissions) {
  const mode_t mask = ::umask(022);
  {
    OutputFile file("output/f2.dat");
    file.close();
  }
  ::umask(mask);
  const auto perms = std::filesystem::status("output/f2.dat").permissions();
  EXPECT_EQ(perms, std::filesystem::perms(0644));
}

// Within a batch the files wait beside their names: all appear at the commit,
// none when the batch ends without one.
TEST_F(OutputSafety, BatchReplacesAllFilesAtTheCommitOrNone) {
  std::ofstream("output/xsec615") << "earlier\n";
  auto writeTwo = [](const char* text) {
    for (const char* name : {"output/xsec615", "output/tab.dat"}) {
      OutputFile file(name);
      file.printer().free(text);
      file.close();
    }
  };
  {
    OutputBatch batch;
    writeTwo("failed run");
  }
  EXPECT_EQ(testing::readFile("output/xsec615"), "earlier\n");
  EXPECT_FALSE(std::filesystem::exists("output/tab.dat"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 1);
  {
    OutputBatch batch;
    writeTwo("first pass");
    writeTwo("good run");  // a later pass writes the same names again
    EXPECT_EQ(testing::readFile("output/xsec615"), "earlier\n");
    batch.commit();
  }
  EXPECT_EQ(testing::readFile("output/xsec615"), " good run\n");
  EXPECT_EQ(testing::readFile("output/tab.dat"), " good run\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 2);
}

// A finished file keeps its temporary name until it is closed, and takes its
// turn in the batch then: of two files of one name the one closed last counts,
// whichever was finished first. Destroyed unclosed, it is removed.
TEST_F(OutputSafety, FinishedFileTakesItsTurnWhenClosed) {
  {
    OutputBatch batch;
    OutputFile first("output/tab.dat");
    OutputFile second("output/tab.dat");
    first.printer().free("finished first, closed last");
    second.printer().free("finished second, closed first");
    first.finish();
    second.finish();
    {
      OutputFile dropped("output/xsec615");
      dropped.printer().free("never closed");
      dropped.finish();
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 2);
    second.close();
    first.close();
    batch.commit();
  }
  EXPECT_EQ(testing::readFile("output/tab.dat"), " finished first, closed last\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 1) << "a temporary file is left";
}

// A write that failed is reported by finish(), naming the file, and nothing is left.
TEST_F(OutputSafety, FailedWriteIsReportedWhenTheFileIsFinished) {
  bool finished = false;
  const std::string message = failureOf([&] {
    const testing::FileSizeLimit limit(4096);
    OutputFile file("output/xsec615");
    file.printer().stream() << std::string(10000, 'x');
    file.finish();
    finished = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(contains(message, "Can not write output file: output/xsec615 (File too large)")) << message;
  EXPECT_TRUE(std::filesystem::is_empty("output")) << "a temporary file is left";
}

// A directory at one name refuses its rename: found before any file is replaced.
TEST_F(OutputSafety, NameTakenByADirectoryStopsBeforeAnyReplacement) {
  std::ofstream("output/xsec615") << "earlier\n";
  std::filesystem::create_directory("output/tab.dat");
  std::string message;
  {
    OutputBatch batch;
    message = failureOf([&] {
      for (const char* name : {"output/xsec615", "output/tab.dat"}) {
        OutputFile file(name);
        file.printer().free("new");
        file.close();
      }
      batch.commit();
    });
  }
  EXPECT_TRUE(contains(message, "Can not replace output file: output/tab.dat (Is a directory)")) << message;
  EXPECT_EQ(testing::readFile("output/xsec615"), "earlier\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("output"), {}), 2) << "a temporary file is left";
}

}  // namespace
}  // namespace corvane
