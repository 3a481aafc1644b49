// Small theory tables whose exact values the tests know, written into fresh
// directories, and a captured output.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/reduced_tables.hpp"
#include "theory/theory_tables.hpp"

namespace corvane::theory_testing {

// This process's scratch directory, removed when the process ends. One per
// process: CTest runs the tests of this binary in parallel.
inline const std::filesystem::path& scratchRoot() {
  struct Root {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "corvane_theory_tests" /
                                 std::to_string(::getpid());
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Root root;
  return root.path;
}

inline std::filesystem::path freshDirectory(const std::string& name) {
  const std::filesystem::path dir = scratchRoot() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

inline std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

// A member file: per node its Q2 and coefficients c_0..c_n.
inline std::string expansionText(const std::vector<double>& q2, const std::vector<std::vector<double>>& series) {
  std::string text = "# synthetic\n" + std::to_string(q2.size()) + "\n";
  for (std::size_t m = 0; m < q2.size(); ++m) {
    text += number(q2[m]) + " " + std::to_string(series[m].size() - 1) + "\n";
    for (double c : series[m]) text += number(c) + " ";
    text += "\n";
  }
  return text;
}

// A reference table of f(ln x, ln Q2) on the given nodes.
inline std::string referenceText(const std::vector<double>& lnX, const std::vector<double>& q2,
                                 const std::function<double(double, double)>& f) {
  std::string text = "# synthetic\n" + std::to_string(lnX.size()) + " " + std::to_string(q2.size()) + "\n";
  for (double v : lnX) text += number(v) + " ";
  text += "\n";
  for (double v : q2) text += number(v) + " ";
  text += "\n";
  for (double q : q2) {
    for (double l : lnX) text += number(f(l, std::log(static_cast<float>(q)))) + " ";
    text += "\n";
  }
  return text;
}

// The synthetic structure functions: at every node g(t, Q2) = A (1 + t/2) (Q2/100)^0.1,
// so that the interpolation in ln Q2 is exact: SF = (1-x)^1.5 g / log10 Q2.
inline constexpr double kPower = 0.1;
inline constexpr std::array<double, 9> kAmplitude = {1.0, 0.2, 0.05, 2.0, 0.3, 1.0, 1.5, 0.2, 0.5};
inline const std::vector<double> kExpansionNodes = {4.0, 100.0, 71000.0};

inline double chebyshevT(double x) {
  return (2.0 * static_cast<double>(static_cast<float>(std::log10(x))) - std::log10(1.1e-5) - std::log10(0.97)) /
         (std::log10(0.97) - std::log10(1.1e-5));
}

inline double syntheticStructureFunction(Expansion member, double x, double q2) {
  const double a = kAmplitude[static_cast<std::size_t>(member)];
  return std::pow(1.0 - x, 1.5) * a * (1.0 + 0.5 * chebyshevT(x)) * std::pow(q2 / 100.0, kPower) / std::log10(q2);
}

// Reference tables: a + 0.01 ln x + 0.02 ln Q2 + 0.001 ln x ln Q2 (exact under bilinear
// interpolation), a = 0.5, 0.6, 0.7, 0.8 for the four helicity tables.
inline const std::vector<double> kReferenceLnX = {-9.76721, -6.0, -3.0, 0.0};
inline const std::vector<double> kReferenceQ2 = {1.5, 10.0, 35000.0};
inline double syntheticReference(int table, double lnX, double lnQ2) {
  return 0.5 + 0.1 * table + 0.01 * lnX + 0.02 * lnQ2 + 0.001 * lnX * lnQ2;
}

inline const char* kBuiltinFractalRecord =
    "  0.67558497E+00  0.55442099E-01  0.10800000E+01 -0.11988580E+01  0.11159890E+00  0.58655488E+00\n";

// The nine members, four reference tables and the fractal parameter file.
inline std::filesystem::path writeSyntheticTables(const std::string& name) {
  const std::filesystem::path dir = freshDirectory(name);
  for (int k = 0; k < kExpansionCount; ++k) {
    std::vector<std::vector<double>> series;
    for (double q : kExpansionNodes) {
      const double c0 = kAmplitude[static_cast<std::size_t>(k)] * std::pow(q / 100.0, kPower);
      series.push_back({c0, 0.5 * c0});
    }
    writeText(dir / expansionFileName(static_cast<Expansion>(k)), expansionText(kExpansionNodes, series));
  }
  for (int t = 0; t < kReferenceTableCount; ++t) {
    writeText(dir / referenceFileName(static_cast<ReferenceTable>(t)),
              referenceText(kReferenceLnX, kReferenceQ2,
                            [t](double lx, double lq) { return syntheticReference(t, lx, lq); }));
  }
  writeText(dir / "fractout.dat", kBuiltinFractalRecord);
  return dir;
}

// Reduced tables: central value of process k at energy e is a + b x + c Q2 (exact under
// the interpolation, linear in x and Q2); up = central + 0.1, down = central - 0.1.
inline double reducedCentral(int k, int energy, double x, double q2) {
  return 0.2 * k + 0.05 * energy + 0.3 * x + 1.0e-6 * q2;
}

inline void writeReducedTables(const std::filesystem::path& dir) {
  const ReducedGrid& grid = reducedGrid();
  for (int energy = 1; energy <= 2; ++energy) {
    for (int k = 1; k <= 4; ++k) {
      std::string text;
      text.reserve(1500000);
      for (int iq = 0; iq < kReducedNodes; ++iq) {
        for (int ix = 0; ix < kReducedNodes; ++ix) {
          const double c = reducedCentral(k, energy, grid.x[static_cast<std::size_t>(ix)],
                                          grid.q2[static_cast<std::size_t>(iq)]);
          text += number(c) + " " + number(c + 0.1) + "," + number(c - 0.1) + "\n";
        }
      }
      writeText(dir / reducedFileName(k, energy), text);
    }
  }
}

// A store, a captured output and tables from `dir`.
struct TheoryBench {
  explicit TheoryBench(const std::filesystem::path& dir) : tables(dir) {}
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::ostringstream text;
  Printer out{text};
  TheoryTables tables;
  Theory theory() { return Theory{tables, *store, out}; }
  std::string output() const { return text.str(); }
};

inline int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace corvane::theory_testing
