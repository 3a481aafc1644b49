// Averaging problems for the engine tests: stores filled by hand (random or
// small hand-made problems) and an independent dense solution of the full
// normal equations, all parameters and sources at once.
#pragma once

#include <gtest/gtest.h>

#include "common/scratch_directory.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/lapack.hpp"
#include "run/store.hpp"

namespace corvane::testing {

// A problem's shape: a random store is drawn from it.
struct ProblemShape {
  const char* name;
  unsigned seed;
  int dataSets;
  int points;
  int sources;          // the last one is used by no data set when there are 3 or more
  double coverage;      // probability that a data set measures a grid point
  bool flBlock;         // IAVMETH = 1 with the soft FL limits
  bool logave;          // values are logarithms
};

inline std::ostream& operator<<(std::ostream& os, const ProblemShape& s) { return os << s.name; }

// Fills `store` with a random averaging problem of the given shape.
inline void fillRandomProblem(Store& store, const ProblemShape& shape) {
  std::mt19937 rng(shape.seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  i.NF2 = shape.points;
  i.NDATASET = shape.dataSets;
  i.NSYSTOT = shape.sources;
  i.IAVMETH = shape.flBlock ? 1 : 0;
  i.NREACT = 1;
  i.RLIST(1) = 615;
  i.YMAXAVE(1) = 0;  // FL is fitted wherever the measurements determine it
  store.cflconst.LFLLIMITS = shape.flBlock;
  store.cflconst.RAVERAGE = 0.5f;
  store.cflconst.RERROR = 0.5f;
  store.cstat.LOGAVE = shape.logave;
  const int usable = shape.sources >= 3 ? shape.sources - 1 : shape.sources;
  for (int j = 1; j <= shape.sources; ++j) store.cn.SYSNAM(j).assign("src" + std::to_string(j) + " extra words");

  std::vector<std::vector<int>> sourcesOf(static_cast<std::size_t>(shape.dataSets) + 1);
  for (int ds = 1; ds <= shape.dataSets; ++ds) {
    for (int j = 1; j <= usable; ++j) {
      if (uniform(rng) < 0.4) sourcesOf[ds].push_back(j);
    }
  }
  for (int pt = 1; pt <= shape.points; ++pt) {
    f.XF2(pt) = static_cast<float>(0.001 * pt);
    f.Q2F2(pt) = static_cast<float>(10 + pt);
    i.IREAF2(pt) = 615;
    int measured = 0;
    for (int ds = 1; ds <= shape.dataSets; ++ds) {
      const bool last = ds == shape.dataSets && measured == 0;
      if (!last && uniform(rng) >= shape.coverage) continue;
      ++measured;
      const double value = shape.logave ? std::log(0.8 + 0.4 * uniform(rng)) - 0.5 : 1 + 0.3 * uniform(rng);
      const double scale = shape.logave ? 1.0 : value;
      const double sigma = scale * (0.02 + 0.05 * uniform(rng));
      f.F2EXP(pt, ds) = static_cast<float>(value);
      f.TOTUCEXP(pt, ds) = static_cast<float>(sigma);
      f.STAEXP(pt, ds) = static_cast<float>(sigma * (0.3 + 0.6 * uniform(rng)));
      f.FLCOEXP(pt, ds) = static_cast<float>(0.05 + 0.7 * uniform(rng));
      for (int j : sourcesOf[ds]) {
        if (uniform(rng) < 0.1) continue;  // a source may skip single points
        f.SYSEXP(j, pt, ds) = static_cast<float>(scale * 0.03 * normal(rng));
      }
    }
    f.NMEASF2(pt) = measured;
  }
}

inline int measurementCount(const Store& store) {
  int n = 0;
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= store.cf2i.NF2; ++pt) n += store.cf2.F2EXP(pt, ds) != 0;
  }
  return n;
}

// The expected results, from the full normal matrix.
struct DenseSolution {
  std::vector<double> ave, eunc, ecor, etot, estat, shift, shiftErr;
  double chi2Data = 0;  // without the source penalty
  double chi2Total = 0;
};

// Square matrix, column-major, 0-based.
struct Dense {
  explicit Dense(int n) : n(n), a(static_cast<std::size_t>(n) * n) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(j) * n + i]; }
  int n;
  std::vector<double> a;
};

// Adds the chi2 term weight·(y - g.x)^2 with sparse g given as (index, value).
inline void addTerm(Dense& normal, std::vector<double>& rhs,
                    const std::vector<std::pair<int, double>>& g, double y, double weight) {
  for (auto [i, gi] : g) {
    rhs[static_cast<std::size_t>(i)] += gi * y * weight;
    for (auto [j, gj] : g) normal(i, j) += gi * gj * weight;
  }
}

inline void invertInPlace(Dense& m) {
  int info = 0;
  const int n = m.n;
  if (n == 0) return;
  dpotrf_("L", &n, m.a.data(), &n, &info, 1);
  ASSERT_EQ(info, 0);
  dpotri_("L", &n, m.a.data(), &n, &info, 1);
  ASSERT_EQ(info, 0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) m(i, j) = m(j, i);
  }
}

// The average as the minimum of its chi2, solved densely. With FL extracted,
// frozen[pt-1] holds the FL of grid point pt at 0 (unit diagonal, no terms).
inline DenseSolution denseSolution(const Store& store, const std::vector<bool>& frozen = {}) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const int nsys = store.cf2i.NSYSTOT;
  const bool fl = store.cf2i.IAVMETH % 10 == 1;
  const int npar = fl ? 2 * nf2 : nf2;
  const int n = npar + nsys;
  const auto isFrozen = [&frozen](int pt) { return frozen.size() >= static_cast<std::size_t>(pt) && frozen[pt - 1]; };
  Dense normal(n);
  std::vector<double> rhs(static_cast<std::size_t>(n));
  // Parameters 0..npar-1 (F2 then FL), sources npar..n-1.
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      std::vector<std::pair<int, double>> g{{pt - 1, 1.0}};
      if (fl && !isFrozen(pt)) g.push_back({nf2 + pt - 1, -static_cast<double>(f.FLCOEXP(pt, ds))});
      for (int j = 1; j <= nsys; ++j) {
        if (f.SYSEXP(j, pt, ds) != 0) g.push_back({npar + j - 1, -static_cast<double>(f.SYSEXP(j, pt, ds))});
      }
      const double sigma = f.TOTUCEXP(pt, ds);
      addTerm(normal, rhs, g, f.F2EXP(pt, ds), 1 / (sigma * sigma));
    }
  }
  for (int j = 0; j < nsys; ++j) normal(npar + j, npar + j) += 1;
  const double r = store.cflconst.RAVERAGE;
  const double e = store.cflconst.RERROR / (1.0 + store.cflconst.RERROR);
  if (fl && store.cflconst.LFLLIMITS) {
    for (int pt = 0; pt < nf2; ++pt) {
      std::vector<std::pair<int, double>> g{{pt, -r / (1 + r)}};
      if (!isFrozen(pt + 1)) g.push_back({nf2 + pt, 1.0});
      addTerm(normal, rhs, g, 0, 1 / (e * e));
    }
  }
  for (int pt = 1; pt <= nf2 && fl; ++pt) {
    if (isFrozen(pt)) normal(nf2 + pt - 1, nf2 + pt - 1) = 1;
  }

  Dense parameterBlock(npar);
  for (int j = 0; j < npar; ++j) {
    for (int i = 0; i < npar; ++i) parameterBlock(i, j) = normal(i, j);
  }
  invertInPlace(parameterBlock);
  invertInPlace(normal);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(i)] += normal(i, j) * rhs[static_cast<std::size_t>(j)];
  }

  DenseSolution s;
  for (int p = 0; p < npar; ++p) {
    s.ave.push_back(x[static_cast<std::size_t>(p)]);
    s.etot.push_back(std::sqrt(normal(p, p)));
    s.eunc.push_back(std::sqrt(parameterBlock(p, p)));
    s.ecor.push_back(std::sqrt(std::max(0.0, normal(p, p) - parameterBlock(p, p))));
  }
  for (int j = 0; j < nsys; ++j) {
    s.shift.push_back(x[static_cast<std::size_t>(npar + j)]);
    s.shiftErr.push_back(std::sqrt(normal(npar + j, npar + j)));
  }
  // Statistical errors: the statistical part of the covariance of the
  // parameter estimator P^-1 A^T W m (sources held fixed), G N G with
  // G = P^-1 the inverted parameter block and N = sum over measurements of
  // g g^T s^2/sigma^4; the soft FL limits carry no statistical error. A frozen
  // FL keeps the unit error of its fixed equation.
  Dense middle(npar);
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      std::vector<std::pair<int, double>> g{{pt - 1, 1.0}};
      if (fl && !isFrozen(pt)) g.push_back({nf2 + pt - 1, -static_cast<double>(f.FLCOEXP(pt, ds))});
      const double sigma2 = static_cast<double>(f.TOTUCEXP(pt, ds)) * f.TOTUCEXP(pt, ds);
      const double s2 = static_cast<double>(f.STAEXP(pt, ds)) * f.STAEXP(pt, ds);
      for (auto [i, gi] : g) {
        for (auto [j, gj] : g) middle(i, j) += gi * gj * s2 / (sigma2 * sigma2);
      }
    }
  }
  for (int p = 0; p < npar; ++p) {
    double variance = 0;
    for (int i = 0; i < npar; ++i) {
      for (int j = 0; j < npar; ++j) variance += parameterBlock(p, i) * middle(i, j) * parameterBlock(j, p);
    }
    s.estat.push_back(p >= nf2 && isFrozen(p - nf2 + 1) ? 1.0 : std::sqrt(variance));
  }
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      double residual = f.F2EXP(pt, ds) - x[static_cast<std::size_t>(pt - 1)];
      if (fl) residual += f.FLCOEXP(pt, ds) * x[static_cast<std::size_t>(nf2 + pt - 1)];
      for (int j = 1; j <= nsys; ++j) residual += f.SYSEXP(j, pt, ds) * x[static_cast<std::size_t>(npar + j - 1)];
      s.chi2Data += residual * residual / (static_cast<double>(f.TOTUCEXP(pt, ds)) * f.TOTUCEXP(pt, ds));
    }
  }
  s.chi2Total = s.chi2Data;
  for (double b : s.shift) s.chi2Total += b * b;
  return s;
}

class EngineDirectory : public corvane::test_support::InScratchDirectory {};

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline int countLines(const std::string& text, const std::string& piece) {
  int n = 0;
  for (const std::string& line : linesOf(text)) n += line.find(piece) != std::string::npos;
  return n;
}

// The number printed right after `label` on the first line that holds it.
inline double numberAfter(const std::string& text, const std::string& label) {
  for (const std::string& line : linesOf(text)) {
    const std::size_t at = line.find(label);
    if (at != std::string::npos) return std::strtod(line.c_str() + at + label.size(), nullptr);
  }
  ADD_FAILURE() << "no line with " << label;
  return NAN;
}

}  // namespace corvane::testing
