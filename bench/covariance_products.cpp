// Rate of the covariance output's row products alone: rows of U^T.V for
// NPAR 5000 and NSYSTOT 150 (or the sizes given), in blocks of 48 rows as
// getcovar computes them, at every vector width the CPU offers. Prints the
// terms (one multiply and one add) per second and a checksum of the bits of
// the product, which must be the same for every width and every tile shape.
// Then the same for the float product that screens covar.dat's fields
// (approximateRows, U and V rounded to float), without a checksum: its bits
// may differ from width to width.
//
//   bench_covariance_products [parameters [sources [repetitions]]]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "results/product_kernel.hpp"

namespace {

using namespace corvane;

int roundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

// A value in [-1, 1) fixed by its matrix position, whatever the layout.
double entry(std::uint64_t seed, int s, int p) {
  std::uint64_t x = seed ^ (std::uint64_t(s) << 32) ^ std::uint64_t(p);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return double(x >> 11) / double(1ULL << 52) - 1.0;
}

// The bits of the product's rows first.. of a block, columns below `columns`.
std::uint64_t bitsChecksum(std::uint64_t sum, const std::vector<double>& out, int rows, int columns, int stride) {
  for (int r = 0; r < rows; ++r) {
    for (int b = 0; b < columns; ++b) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &out[std::size_t(r) * std::size_t(stride) + std::size_t(b)], sizeof bits);
      sum = sum * 1099511628211ULL + bits;
    }
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int parameters = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int sources = argc > 2 ? std::atoi(argv[2]) : 150;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
  constexpr int kBlockTiles = 8;
  const int rows = roundUp(parameters, kProductRowTile);
  const int columns = roundUp(parameters, kProductColumnTile);
  // U(s, r) and V(s, b) in the kernel's panels; the padding stays zero.
  std::vector<double> u(std::size_t(rows) * std::size_t(sources), 0.0);
  std::vector<double> v(std::size_t(columns) * std::size_t(sources), 0.0);
  for (int s = 0; s < sources; ++s) {
    for (int p = 0; p < parameters; ++p) {
      u[std::size_t((p / kProductRowTile * sources + s) * kProductRowTile + p % kProductRowTile)] = entry(1, s, p);
      v[std::size_t((p / kProductColumnTile * sources + s) * kProductColumnTile + p % kProductColumnTile)] =
          entry(2, s, p);
    }
  }
  std::vector<double> out(std::size_t(kBlockTiles) * kProductRowTile * std::size_t(columns));
  std::printf("rows %d, columns %d, sources %d; %d x %d tiles\n", parameters, parameters, sources,
              kProductRowTile, kProductColumnTile);
  const simd::Level top = simd::cpuLevel();
  for (simd::Level level : {simd::Level::kSse2, simd::Level::kAvx2, simd::Level::kAvx512}) {
    if (static_cast<int>(level) > static_cast<int>(top)) break;
    double best = 1e30;
    std::uint64_t checksum = 0;
    // The timed sweeps, then one more for the checksum.
    for (int r = 0; r <= repetitions; ++r) {
      const bool timed = r < repetitions;
      const auto start = std::chrono::steady_clock::now();
      for (int tile = 0; tile < rows / kProductRowTile; tile += kBlockTiles) {
        const int tiles = std::min(kBlockTiles, rows / kProductRowTile - tile);
        productRows(u.data() + std::size_t(tile) * kProductRowTile * std::size_t(sources), tiles, v.data(), sources,
                    columns / kProductColumnTile, out.data(), columns, level);
        if (!timed) {
          const int blockRows = std::min(tiles * kProductRowTile, parameters - tile * kProductRowTile);
          checksum = bitsChecksum(checksum, out, blockRows, parameters, columns);
        }
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (timed) best = std::min(best, t);
    }
    const char* name = level == simd::Level::kSse2 ? "sse2" : level == simd::Level::kAvx2 ? "avx2" : "avx512";
    const double terms = double(parameters) * double(parameters) * double(sources);  // without the padding
    std::printf("%-7s %8.3f s  %6.2f G terms/s  checksum %016llx\n", name, best, terms / best / 1e9,
                static_cast<unsigned long long>(checksum));
  }
  const std::vector<float> uf(u.begin(), u.end()), vf(v.begin(), v.end());
  std::vector<float> outf(out.size());
  for (simd::Level level : {simd::Level::kSse2, simd::Level::kAvx2}) {
    if (static_cast<int>(level) > static_cast<int>(top)) break;
    double best = 1e30;
    for (int r = 0; r < repetitions; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (int tile = 0; tile < rows / kProductRowTile; tile += kBlockTiles) {
        const int tiles = std::min(kBlockTiles, rows / kProductRowTile - tile);
        approximateRows(uf.data() + std::size_t(tile) * kProductRowTile * std::size_t(sources), tiles, vf.data(),
                        sources, columns / kProductColumnTile, outf.data(), columns, level);
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double terms = double(parameters) * double(parameters) * double(sources);
    std::printf("float %-5s %6.3f s  %6.2f G terms/s\n", level == simd::Level::kSse2 ? "sse2" : "avx2", best,
                terms / best / 1e9);
  }
  return 0;
}
