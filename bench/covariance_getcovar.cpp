// Cost of the covariance output at capacity: NPAR 5000, NSYSTOT 150, against
// the dense procedure (the 5150 x 5150 normal matrix inverted by LAPACK, then
// its 5000 x 5000 parameter block inverted again) in the same run, plus the
// rates of the formatted writing.
//
//   bench_covariance_getcovar [extraction] [plain] [repeat N]
//
// With "extraction" the 5000 parameters are F2 and FL of 2500 grid points
// (a tenth of them with FL frozen). With "repeat N", getcovar alone is run N
// times (fastest and slowest printed), without the dense procedure. With
// "plain", var.dat's rows are all computed and formatted in full instead of
// the lower triangle being copied from the upper (the same bytes). Run it from a directory that has (or may
// get) output/; the files written there take about 600 MB. One library thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/arrays.hpp"
#include "engine/lapack.hpp"
#include "engine/linear_algebra.hpp"
#include "results/getcovar.hpp"
#include "run/format.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace {

using namespace corvane;

constexpr int kParameters = 5000;
constexpr int kSources = 150;
constexpr int kDataSets = 50;  // data set d owns sources 3d-2 .. 3d

struct Copies {
  Table<double, 1> diags{{kMaxParameters}};
  Table<double, 1> lasts{{kMaxParameters}};
  Table<double, 2> corrs{{kMaxSources, kMaxParameters}};
  Table<double, 2> boxs{{kMaxSources, kMaxSources}};
  Table<double, 1> dfl{{kMaxGridPoints}};
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Normal equations of two to three measurements per grid point, each from a
// data set with its three sources.
void fillProblem(bool extraction, Store& store, Copies& c) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Cf2i& i = store.cf2i;
  const int nf2 = extraction ? kParameters / 2 : kParameters;
  i.NF2 = nf2;
  i.NPAR = kParameters;
  i.NSYSTOT = kSources;
  i.IAVMETH = extraction ? 1 : 0;
  for (int pt = 1; pt <= nf2; ++pt) {
    i.IREAF2(pt) = 615;
    store.cf2.Q2F2(pt) = static_cast<float>(1 + pt % 100);
    store.cf2.XF2(pt) = static_cast<float>(1e-4 * (1 + pt / 100));
    const int measurements = 2 + pt % 2;
    for (int m = 0; m < measurements; ++m) {
      const int ds = 1 + (pt * (m + 3)) % kDataSets;
      const double sigma = 0.02 + 0.05 * uniform(rng);
      const double w = 1 / (sigma * sigma);
      const double f = 0.1 + 0.25 * m + 0.1 * uniform(rng);
      double gamma[3];
      for (double& g : gamma) g = 0.05 * (uniform(rng) - 0.5);
      c.diags(pt) += w;
      if (extraction) {
        c.diags(nf2 + pt) += f * f * w;
        c.dfl(pt) -= f * w;
      }
      for (int a = 0; a < 3; ++a) {
        const int j = 3 * ds - 2 + a;
        c.corrs(j, pt) -= gamma[a] * w;
        if (extraction) c.corrs(j, nf2 + pt) += gamma[a] * f * w;
        for (int b = 0; b < 3; ++b) c.boxs(j, 3 * ds - 2 + b) += gamma[a] * gamma[b] * w;
      }
    }
    if (extraction && pt % 10 == 0) c.dfl(pt) = 0;  // FL frozen
  }
  for (int j = 1; j <= kSources; ++j) c.boxs(j, j) += 1;
  for (int p = 1; p <= kParameters; ++p) {
    store.cf2out.AVE(p) = static_cast<float>(1 + uniform(rng));
    store.cf2out.ETOT(p) = static_cast<float>(0.05 * uniform(rng));
  }
}

// The dense procedure: both inversions in place, each timed.
// Fields 2.. of record `record` of a file.
std::vector<double> recordValues(const char* path, int record) {
  std::ifstream in(path);
  std::string line;
  for (int r = 0; r < record; ++r) std::getline(in, line);
  std::istringstream fields(line);
  std::vector<double> values;
  double v = 0;
  fields >> v;  // the row number
  while (fields >> v) values.push_back(v);
  return values;
}

// Largest difference between a matrix row of a file and the dense result.
double rowDifference(const char* path, int record, const std::vector<double>& dense) {
  const std::vector<double> written = recordValues(path, record);
  if (written.size() != dense.size()) return INFINITY;
  double worst = 0;
  for (std::size_t k = 0; k < dense.size(); ++k) worst = std::max(worst, std::fabs(written[k] - dense[k]));
  return worst;
}

// In-place inverse of the leading n x n part by LAPACK (LU), the dense reference.
int lapackInverse(int n, Table<double, 2>& a, Table<double, 1>& work, Table<int, 1>& ipiv) {
  const int lda = a.extent(0);
  const int lwork = work.extent(0);
  int info = 0;
  dgetrf_(&n, &n, a.data(), &lda, ipiv.data(), &info);
  if (info != 0) return info;
  dgetri_(&n, a.data(), &lda, ipiv.data(), work.data(), &lwork, &info);
  return info;
}

void denseProcedure(const Store& store, const Copies& c, double& firstSeconds, double& secondSeconds) {
  const int n = kParameters + kSources;
  const int nf2 = store.cf2i.NF2;
  Table<double, 2> a{{n, n}};
  for (int p = 1; p <= kParameters; ++p) a(p, p) = c.diags(p);
  if (store.cf2i.IAVMETH == 1) {
    for (int p = 1; p <= nf2; ++p) a(p, nf2 + p) = a(nf2 + p, p) = c.dfl(p);
  }
  for (int s = 1; s <= kSources; ++s) {
    for (int p = 1; p <= kParameters; ++p) a(kParameters + s, p) = a(p, kParameters + s) = c.corrs(s, p);
    for (int t = 1; t <= kSources; ++t) a(kParameters + s, kParameters + t) = c.boxs(s, t);
  }
  Table<double, 1> work{{64 * n}};
  Table<int, 1> ipiv{{n}};
  auto start = std::chrono::steady_clock::now();
  const int first = lapackInverse(n, a, work, ipiv);
  firstSeconds = seconds(start);
  // Rows 1 and NPAR of both files against the dense inverses (files: matrix
  // records follow the count and the NPAR list records).
  const int firstRow = 2 + kParameters;
  double covarWorst = 0, varWorst = 0, varScale = 0;
  for (int r : {1, kParameters}) {
    std::vector<double> row;
    for (int b = 1; b <= kParameters; ++b) row.push_back(a(r, b) / std::sqrt(a(r, r) * a(b, b)));
    covarWorst = std::max(covarWorst, rowDifference("output/covar.dat", firstRow + r - 1, row));
  }
  start = std::chrono::steady_clock::now();
  const int second = lapackInverse(kParameters, a, work, ipiv);
  secondSeconds = seconds(start);
  for (int r : {1, kParameters}) {
    std::vector<double> row;
    for (int b = 1; b <= kParameters; ++b) {
      row.push_back(a(r, b));
      varScale = std::max(varScale, std::fabs(a(r, b)));
    }
    varWorst = std::max(varWorst, rowDifference("output/var.dat", firstRow + r - 1, row));
  }
  std::printf("dense status %d %d; rows 1 and NPAR: covar.dat within %.3g, var.dat within %.3g of %.3g\n",
              first, second, covarWorst, varWorst, varScale);
}

// Format::apply of matrix rows into a reused buffer, without any file.
void formattingRate(const char* literal, double value) {
  const Format format(literal);
  std::vector<OutItem> items(kParameters + 1, OutItem::of(value));
  items[0] = OutItem::of(1LL);
  std::string buffer;
  std::size_t bytes = 0;
  constexpr int kRows = 500;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRows; ++r) {
    for (int b = 1; b <= kParameters; ++b) items[std::size_t(b)].real = value * (1 + 1e-4 * b);
    buffer.clear();
    format.apply(buffer, items);
    bytes += buffer.size();
  }
  const double t = seconds(start);
  std::printf("format %-18s %7.1f MB/s  %6.1f M values/s\n", literal, bytes / t / 1e6,
              kRows * double(kParameters) / t / 1e6);
}

// Raw write of `bytes` in 4 MB pieces, flushed to the file system, for scale.
double rawWriteRate(std::size_t bytes) {
  const std::string piece(std::size_t{1} << 22, 'x');
  const auto start = std::chrono::steady_clock::now();
  {
    std::ofstream out("output/raw_write.tmp", std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += piece.size()) out.write(piece.data(), std::streamsize(piece.size()));
  }
  const double t = seconds(start);
  std::filesystem::remove("output/raw_write.tmp");
  return bytes / t / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool extraction = false;
  CovarianceMemory limits;
  int repeat = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "extraction") == 0) extraction = true;
    if (std::strcmp(argv[a], "plain") == 0) limits.mirroredVarBytes = 0;
    if (std::strcmp(argv[a], "repeat") == 0 && a + 1 < argc) repeat = std::atoi(argv[++a]);
  }
  useOneLibraryThread();
  std::filesystem::create_directories("output");
  auto store = std::make_unique<Store>();
  auto copies = std::make_unique<Copies>();
  fillProblem(extraction, *store, *copies);
  std::printf("NPAR %d NSYSTOT %d %s\n", kParameters, kSources, extraction ? "(F2 and FL, 2500 points)" : "(plain average)");

  // getcovar changes corrs only with xF3, so every run sees the same matrix.
  const auto runGetcovar = [&] {
    std::ostringstream console;
    Printer out(console);
    const auto start = std::chrono::steady_clock::now();
    getcovar(*store, out, copies->diags, copies->lasts, copies->corrs, copies->boxs, copies->dfl, {}, limits);
    return seconds(start);
  };
  if (repeat > 0) {
    double fastest = 1e30, slowest = 0;
    for (int r = 0; r < repeat; ++r) {
      const double t = runGetcovar();
      fastest = std::min(fastest, t);
      slowest = std::max(slowest, t);
    }
    std::printf("getcovar            %8.3f s fastest, %.3f s slowest of %d\n", fastest, slowest, repeat);
    return 0;
  }
  const double structured = runGetcovar();
  std::size_t bytes = 0;
  for (const char* file : {"covar.dat", "var.dat", "f2flcor.dat", "f2flcorst.dat"}) {
    const auto path = std::filesystem::path("output") / file;
    if (std::filesystem::exists(path)) bytes += std::filesystem::file_size(path);
  }
  std::printf("getcovar            %8.2f s  (%.0f MB written, %.0f MB/s overall)\n", structured,
              bytes / 1e6, bytes / structured / 1e6);

  double first = 0, second = 0;
  denseProcedure(*store, *copies, first, second);
  std::printf("dense inversions    %8.2f s  (5150^2: %.2f s, 5000^2: %.2f s), files not written\n",
              first + second, first, second);

  formattingRate("(i5,5000F6.2)", 0.123);
  formattingRate("(i5,5000E18.10)", 1234.5678);
  std::printf("raw write          %7.1f MB/s for %.0f MB\n", rawWriteRate(bytes), bytes / 1e6);
  return 0;
}
