// The program's result files as a run leaves them: a rerun that fails (a full
// disk, lost standard output) leaves the earlier run's files byte for byte,
// links planted in output/ are replaced and never followed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/read_file.hpp"

namespace {

namespace fs = std::filesystem;

// Every file of a directory with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename()] = readAll(entry.path());
  return files;
}

// Three small files, two reactions, per-Q2 files and the averaged table.
const fs::path kCase = fs::path(CORVANE_FIXTURES).parent_path() / "program" / "cases" / "results_rotated_sources";

class ProgramOutputs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-outputs-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "output");
    for (const char* name : {"grid.dat", "set_a.dat", "set_b.dat", "set_c.dat", "steering.txt"}) {
      fs::copy_file(kCase / name, dir_ / name);
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir_ / "output").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // Runs the program on steering.txt with standard output sent to `stdoutTo`
  // (a shell redirection); returns the exit status, -1 for a crash.
  int run(const std::string& stdoutTo = "> stdout.txt") {
    const fs::path program = fs::path(CORVANE_BINARY_DIR) / "corvane";
    const std::string command =
        "cd '" + dir_.string() + "' && '" + program.string() + "' < steering.txt " + stdoutTo + " 2> stderr.txt";
    const int raw = std::system(command.c_str());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // The steering with IOUT changed, so that the run writes other per-Q2 files.
  void useIout(const std::string& iout) {
    std::string steering = readAll(kCase / "steering.txt");
    steering.replace(steering.find("IOUT     = 302"), 14, "IOUT     = " + iout);
    std::ofstream(dir_ / "steering.txt") << steering;
  }

  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(ProgramOutputs, RerunOnAFullDiskLeavesTheEarlierFilesUntouched) {
  const int mounted = ::mount("tmpfs", (dir_ / "output").c_str(), "tmpfs", 0, "size=256k");
  if (mounted != 0) GTEST_SKIP() << "can not mount a tmpfs over output/: " << std::strerror(errno);
  mounted_ = true;
  ASSERT_EQ(run(), 0) << readAll(dir_ / "stdout.txt");
  const auto earlier = contents(dir_ / "output");
  ASSERT_GT(earlier.size(), 10u);

  // Fill the disk, then give back 8 kB: the rerun fails after a file or two.
  {
    std::ofstream filler(dir_ / "output" / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const fs::path filler = dir_ / "output" / "filler";
  fs::resize_file(filler, fs::file_size(filler) > 8192 ? fs::file_size(filler) - 8192 : 0);
  const std::string fill = readAll(filler);

  useIout("304");
  EXPECT_EQ(run(), 1);
  const std::string out = readAll(dir_ / "stdout.txt");
  EXPECT_NE(out.find("(No space left on device)"), std::string::npos) << out;
  auto after = contents(dir_ / "output");
  EXPECT_EQ(after["filler"], fill);
  after.erase("filler");
  EXPECT_EQ(after, earlier) << "the earlier run's files changed, or a temporary file was left";
}

TEST_F(ProgramOutputs, LinksInOutputAreReplacedNotFollowed) {
  std::ofstream(dir_ / "victim.txt") << "not a result\n";
  fs::create_symlink("../victim.txt", dir_ / "output" / "615q2.dat");
  fs::create_symlink("../created.txt", dir_ / "output" / "xsec615");
  ASSERT_EQ(run(), 0) << readAll(dir_ / "stdout.txt");
  EXPECT_EQ(readAll(dir_ / "victim.txt"), "not a result\n");
  EXPECT_FALSE(fs::exists(dir_ / "created.txt"));
  for (const char* name : {"615q2.dat", "xsec615"}) {
    EXPECT_FALSE(fs::is_symlink(dir_ / "output" / name)) << name;
    EXPECT_EQ(readAll(dir_ / "output" / name), readAll(kCase / "expected_output" / name)) << name;
  }
}

// Standard output that takes nothing (a full device) or is closed: the
// printed results are lost, so the run fails and replaces no result file.
TEST_F(ProgramOutputs, LostStandardOutputFailsTheRun) {
  for (const std::string redirection : {"> /dev/full", ">&-"}) {
    EXPECT_EQ(run(redirection), 1) << redirection;
    EXPECT_NE(readAll(dir_ / "stderr.txt").find("Can not write standard output"), std::string::npos)
        << redirection;
    EXPECT_TRUE(fs::is_empty(dir_ / "output")) << redirection;
  }
}

// Under a batch memory limit the run stops with the memory it needs, instead
// of an abort without a word or a hang inside the BLAS library.
TEST_F(ProgramOutputs, MemoryLimitStopsWithTheMemoryNeeded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  const std::string limited = "(ulimit -v 50000; exec '" + (fs::path(CORVANE_BINARY_DIR) / "corvane").string() +
                              "' < steering.txt > stdout.txt)";
  const int raw = std::system(("cd '" + dir_.string() + "' && " + limited).c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "the program did not exit";
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string out = readAll(dir_ / "stdout.txt");
  EXPECT_NE(out.find(" Out of memory: the run needs at least "), std::string::npos) << out;
  EXPECT_NE(out.find("the address space is limited to 49 MB"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(dir_ / "output"));
}

}  // namespace
