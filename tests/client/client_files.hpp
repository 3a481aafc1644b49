// Fixture paths and scratch table files for the client tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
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

// A table file of one block of reaction 615 with n points and m sources, laid
// out as the program writes it: the header lists the source numbers up to 99,
// and the correlated errors (random, within ±2 percent) continue on records
// of 100 values.
inline std::string generatedTable(int n, int m, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  char buffer[128];
  std::string text = "*  Total number of systematic sources *\n";
  std::snprintf(buffer, sizeof buffer, "%5d\n%5d%8s%3d%3d%5d%10.3f %1s", m, n, "AVE", m, m, 615, 318.0, "O");
  text += buffer;
  for (int k = 1; k <= std::min(m, 99); ++k) text += (k < 10 ? " " : "") + std::to_string(k);
  text += '\n';
  for (int i = 0; i < n; ++i) {
    const double x = 1e-4 * std::pow(1e4, unit(random)), q2 = 2.0 * std::pow(1e3, unit(random));
    const double value = 0.2 + 1.3 * unit(random);
    const double stat = value * (0.005 + 0.02 * unit(random)), unc = value * (0.005 + 0.02 * unit(random));
    std::snprintf(buffer, sizeof buffer, "%14.7E%14.7E%14.7E%14.7E%14.7E%14.7E%14.7E\n", x, q2 / (1e5 * x), q2,
                  value, stat, unc, std::hypot(stat, unc));
    text += buffer;
    for (int k = 0; k < m; ++k) {
      std::snprintf(buffer, sizeof buffer, "%8.4f", 4.0 * (unit(random) - 0.5));
      text += buffer;
      if ((k + 1) % 100 == 0 && k + 1 < m) text += '\n';
    }
    text += '\n';
  }
  return text;
}

}  // namespace corvane::client::testing
