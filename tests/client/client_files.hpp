// Fixture paths and scratch table files for the client tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::client::testing {

inline std::string fixture(const std::string& name) {
  return std::string(CORVANE_FIXTURES) + "/client/" + name;
}

// A table file with the given text, private to the running test, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "client_" + std::string(info->name()) + "_" + std::to_string(::getpid()) +
                       "_" + std::to_string(counter()++) + ".dat";
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names hold slashes
    }
    path_ = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path_) << text;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
};

}  // namespace corvane::client::testing
