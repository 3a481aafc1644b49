// Benchmark of the client's χ² call: a table of n points and m sources (1000
// and 100 unless given) is written, loaded through the C entry, and mode-2
// calls are timed against the dense (n + m)² procedure on the same table in
// the same run (the dense one only up to 2000 points: it takes minutes beyond).
// With a directory, the table and the theory are kept there as tab_N_M.dat and
// theory_N_M.txt for bench/client_chi2_numpy.py (bench/client_chi2.sh runs both).
//
//   build/client/bench_client_chi2 [n m [directory]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/corvane_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// A variant-3 table of one reaction with random values and source columns.
void writeTable(const std::string& path, int n, int m, int reaction) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fprintf(out, "*  Total number of systematic sources *\n%5d\n", m);
  std::fprintf(out, "%5d%8s%3d%3d%5d%10.3f %1s", n, "AVE", m, m, reaction, 318.0, "O");
  for (int k = 1; k <= std::min(m, 99); ++k) std::fprintf(out, "%2d", k);
  std::fprintf(out, "\n");
  for (int i = 0; i < n; ++i) {
    const double x = 1e-4 * std::pow(1e4, unit(random));
    const double q2 = 2.0 * std::pow(1e3, unit(random));
    const double value = 0.2 + 1.3 * unit(random);
    const double stat = value * (0.005 + 0.03 * unit(random));
    const double unc = value * (0.005 + 0.03 * unit(random));
    std::fprintf(out, "%14.6E%14.6E%14.6E%14.6E%14.6E%14.6E%14.6E\n", x, q2 / (1e5 * x), q2, value,
                 stat, unc, std::hypot(stat, unc));
    for (int k = 0; k < m; ++k) {
      std::fprintf(out, "%8.4f", 2.0 * (unit(random) - 0.5));
      if ((k + 1) % 100 == 0 && k + 1 < m) std::fprintf(out, "\n");  // records of 100 values
    }
    std::fprintf(out, "\n");
  }
  std::fclose(out);
}

// Median seconds per call of `call` over `repeats` calls.
template <class Call>
double medianSeconds(int repeats, Call call) {
  std::vector<double> seconds;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    call();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + repeats / 2, seconds.end());
  return seconds[static_cast<std::size_t>(repeats / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 2 ? std::atoi(argv[1]) : 1000;
  const int m = argc > 2 ? std::atoi(argv[2]) : 100;
  const bool keep = argc > 3;
  const std::filesystem::path directory = keep ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  const std::string suffix = std::to_string(n) + "_" + std::to_string(m);
  const int reaction = 615;
  const std::string path = (directory / ("tab_" + suffix + ".dat")).string();
  writeTable(path, n, m, reaction);

  int points = 0;
  double chi2 = 0.0;
  chi2resn(0, 0, &points, -1, nullptr, nullptr, nullptr, nullptr, reaction, nullptr, &chi2, path.c_str());
  const auto size = static_cast<std::size_t>(points);
  std::vector<double> x(size), y(size), q2(size), data(size);
  chi2resn(0, 1, &points, points, nullptr, x.data(), y.data(), q2.data(), reaction, data.data(), &chi2,
           path.c_str());

  std::mt19937 random(7);
  std::normal_distribution<double> pull(0.0, 0.02);
  std::vector<double> theory(size);
  for (std::size_t i = 0; i < theory.size(); ++i) theory[i] = data[i] * (1.0 + pull(random));

  double fast = 0.0;
  const double fastSeconds = medianSeconds(201, [&] {
    chi2res(2, &points, theory.data(), x.data(), y.data(), q2.data(), reaction, data.data(), &fast,
            path.c_str());
  });
  std::printf("n = %d, m = %d\n", points, m);
  std::printf("mode-2 call (m x m system): %10.3f ms   chi2 = %.17g\n", 1e3 * fastSeconds, fast);
  if (n <= 2000) {
    const corvane::client::AveragedTable table(path, reaction);
    double dense = 0.0;
    const double denseSeconds = medianSeconds(3, [&] { dense = table.chi2Dense(theory); });
    std::printf("dense procedure:            %10.3f ms   chi2 = %.17g\n", 1e3 * denseSeconds, dense);
    std::printf("relative difference of the chi2 values: %.2e\n", std::abs(fast - dense) / std::abs(dense));
    std::printf("ratio dense / mode-2 call: %.0f\n", denseSeconds / fastSeconds);
  }
  if (keep) {
    FILE* out = std::fopen((directory / ("theory_" + suffix + ".txt")).c_str(), "w");
    for (const double t : theory) std::fprintf(out, "%.17g\n", t);
    std::fclose(out);
  } else {
    std::filesystem::remove(path);
  }
  return 0;
}
