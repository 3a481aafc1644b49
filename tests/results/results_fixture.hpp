// A small solved average filled by hand for the result writers: three data
// sets, reactions 615 (data sets 1, 2; three points), 515 (data set 3; one
// point) and 3615 (no points), three sources. The numbers are chosen so that
// every derived column comes out round (see the derivations next to the
// golden-file tests).
#pragma once

#include <gtest/gtest.h>

#include "common/scratch_directory.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include <sys/resource.h>

#include <csignal>

#include "results/averaged_table.hpp"
#include "run/store.hpp"
#include "run/table.hpp"

namespace corvane::testing {

// Files of this process may grow to `bytes` while it lives: writes beyond
// fail with EFBIG, as a full disk fails them with ENOSPC (SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit small = previous_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*oldHandler_)(int);
};

// The arrays of the block solution that the table writers read.
struct SolutionTables {
  Table<double, 1> diag{{kMaxParameters}};
  Table<double, 2> corr{{kMaxSources, kMaxParameters}};
  Table<double, 2> corr2{{kMaxSources, kMaxParameters}};
  Table<double, 1> lambda{{kMaxSources}};
  Table<double, 2> v{{kMaxSources, kMaxSources}};

  SolvedSources views() const { return {diag, corr, corr2, lambda, v}; }
};

struct PointResult {
  float ave, eunc, estat, ecor, etot;
};

inline void setResult(Store& store, int p, PointResult r) {
  Cf2out& res = store.cf2out;
  res.AVE(p) = r.ave;
  res.EUNC(p) = r.eunc;
  res.ESTAT(p) = r.estat;
  res.ECOR(p) = r.ecor;
  res.ETOT(p) = r.etot;
}

inline void setPoint(Store& store, int pt, int reaction, float q2, float x, float y) {
  store.cf2i.IREAF2(pt) = reaction;
  store.cf2.Q2F2(pt) = q2;
  store.cf2.XF2(pt) = x;
  store.cf2.YF2(pt) = y;
  store.cf2.YMAXF2(pt) = y + 0.05f;
}

inline void setMeasurement(Store& store, int pt, int ds, float m, float sigma, int source, float gamma) {
  store.cf2.F2EXP(pt, ds) = m;
  store.cf2.TOTUCEXP(pt, ds) = sigma;
  store.cf2.SYSEXP(source, pt, ds) = gamma;
}

// Grid points: 1 (615, Q2 10), 2 (515, Q2 20), 3 (615, Q2 30), 4 (615, Q2 10).
inline void fillTwoReactionStore(Store& store, SolutionTables& s) {
  Cf2i& i = store.cf2i;
  i.NF2 = 4;
  i.NPAR = 4;
  i.NDATASET = 3;
  i.NSYSTOT = 3;
  i.NREACT = 3;
  const int reactions[] = {615, 515, 3615};
  const int counts[] = {3, 1, 0};
  for (int k = 1; k <= 3; ++k) {
    i.RLIST(k) = reactions[k - 1];
    i.NF2REA(k) = counts[k - 1];
  }
  i.NSYSREA(1) = 2;  // reaction 615: sources 2 and 1, in that order
  i.ISYSREA(1, 1) = 2;
  i.ISYSREA(2, 1) = 1;
  i.NSYSREA(2) = 1;  // reaction 515: source 3
  i.ISYSREA(1, 2) = 3;
  i.IREASET(1) = 615;
  i.IREASET(2) = 615;
  i.IREASET(3) = 515;
  store.cf2.COMEXP = 101200.f;
  store.cn.SYSNAM(1).assign("lumi_A_long_name of data set A");
  store.cn.SYSNAM(2).assign("escale");
  store.cn.SYSNAM(3).assign("lumi_B");

  setPoint(store, 1, 615, 10.f, 0.001f, 0.1f);
  setPoint(store, 2, 515, 20.f, 0.002f, 0.1f);
  setPoint(store, 3, 615, 30.f, 0.003f, 0.1f);
  setPoint(store, 4, 615, 10.f, 0.0005f, 0.2f);
  store.cf2.NMEASF2(1) = 2;
  store.cf2.NMEASF2(2) = 1;
  store.cf2.NMEASF2(3) = 1;
  store.cf2.NMEASF2(4) = 1;

  // Measurements (value, total uncorrelated error, one source each).
  setMeasurement(store, 1, 1, 1.2f, 0.03f, 1, 0.04f);
  setMeasurement(store, 1, 2, 1.3f, 0.05f, 2, 0.12f);
  setMeasurement(store, 4, 1, 2.1f, 0.06f, 1, 0.08f);
  setMeasurement(store, 3, 2, 0.5f, 0.02f, 2, 0.021f);
  setMeasurement(store, 2, 3, 0.8f, 0.06f, 3, 0.08f);

  // Results: EUNC = 1/sqrt(diag); ESTAT chosen so that sqrt(EUNC^2 - ESTAT^2)
  // is 0.04, 0.08, 0.02, and for point 4 ESTAT exceeds EUNC by rounding.
  setResult(store, 1, {1.25f, 0.05f, 0.03f, 0.12f, 0.13f});
  setResult(store, 2, {0.8f, 0.1f, 0.06f, 0.24f, 0.26f});
  setResult(store, 3, {0.5f, 0.025f, 0.015f, 0.06f, 0.065f});
  setResult(store, 4, {2.0f, 0.05f, 0.0500001f, 0.12f, 0.13f});
  const double diag[] = {400, 100, 1600, 400};
  for (int p = 1; p <= 4; ++p) s.diag(p) = diag[p - 1];

  const float shift[] = {0.5f, -1.0f, 2.0f};
  const double shiftErr[] = {0.5, 0.8, 1.0};
  for (int j = 1; j <= 3; ++j) {
    store.cf2out.SHIFT(j) = shift[j - 1];
    store.cf2outd.SHIFTERR(j) = shiftErr[j - 1];
  }
  // Declared couplings corr(j,p); S = -100 corr SHIFTERR / (diag AVE).
  s.corr(2, 1) = -7.5;
  s.corr(1, 1) = 5;
  s.corr(2, 3) = -20;
  s.corr(1, 3) = 8;
  s.corr(2, 4) = -10;
  s.corr(3, 2) = -2;
  // Rotated couplings corr2(k,p) with eigenvalues 0.25, 1, 4.
  const double rotated[4][3] = {{-2.5, 5, -3}, {0, -1.6, 0.8}, {4, -4, 8}, {-2, 0, -16}};
  for (int p = 1; p <= 4; ++p) {
    for (int k = 1; k <= 3; ++k) s.corr2(k, p) = rotated[p - 1][k - 1];
  }
  s.lambda(1) = 0.25;
  s.lambda(2) = 1;
  s.lambda(3) = 4;
  // V with errors 0.5, 0.8, 1 and correlations rho12 = 0.5, rho23 = -0.25.
  const double v[3][3] = {{0.25, 0.2, 0}, {0.2, 0.64, -0.2}, {0, -0.2, 1}};
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) s.v(a, b) = v[a - 1][b - 1];
  }
}

class OutputDirectory : public corvane::test_support::InScratchDirectory {};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string golden(const std::string& name) {
  return readFile(std::filesystem::path(CORVANE_FIXTURES) / "results" / name);
}

}  // namespace corvane::testing
