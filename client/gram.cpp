#include "client/gram.hpp"

#include <algorithm>

#include "run/simd.hpp"

namespace corvane::client {
namespace {

using simd::kLanes;
using simd::load;
using simd::store;
using simd::V2;
using simd::V4;
using simd::V8;

// One tile of kRows rows × kVectors vectors of a, at row k0 and column l0,
// held in registers while the rows of g pass.
template <class V, int kRows, int kVectors>
[[gnu::always_inline]] inline void tileOf(double* a, const double* g, int count, long stride, int k0, int l0) {
  double* tile = a + k0 * stride + l0;
  V acc[kRows][kVectors];
  for (int r = 0; r < kRows; ++r) {
    for (int v = 0; v < kVectors; ++v) load(acc[r][v], tile + r * stride + v * kLanes<V>);
  }
  const double* gj = g;
  for (int j = 0; j < count; ++j, gj += stride) {
    V x[kVectors];
    for (int v = 0; v < kVectors; ++v) load(x[v], gj + l0 + v * kLanes<V>);
    for (int r = 0; r < kRows; ++r) {
      const double s = gj[k0 + r];
      for (int v = 0; v < kVectors; ++v) acc[r][v] += s * x[v];
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int v = 0; v < kVectors; ++v) store(tile + r * stride + v * kLanes<V>, acc[r][v]);
  }
}

// Column slabs of kVectors vectors, each cut into row tiles of kRows rows
// down to the diagonal; the slab of g that a slab reads stays in cache for all
// its row tiles. The rows a slab covers are a multiple of kTail, and kRows a
// multiple of kTail: the rows left below the last full tile go in tiles of
// kTail rows. Every element gets the same products in the same order
// whatever the tile that holds it.
template <class V, int kRows, int kVectors, int kTail = kRows>
[[gnu::always_inline]] inline void gramOf(double* a, const double* g, int count, int width) {
  constexpr int kColumns = kVectors * kLanes<V>;
  static_assert(kGramTile % kColumns == 0 && kColumns % kTail == 0 && kRows % kTail == 0);
  const auto stride = static_cast<long>(width);
  for (int l0 = 0; l0 < width; l0 += kColumns) {
    const int rows = std::min(width, l0 + kColumns);  // the row tiles that reach the upper triangle
    int k0 = 0;
    for (; k0 + kRows <= rows; k0 += kRows) tileOf<V, kRows, kVectors>(a, g, count, stride, k0, l0);
    for (; k0 < rows; k0 += kTail) tileOf<V, kTail, kVectors>(a, g, count, stride, k0, l0);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Needs a CPU with AVX-512F, which addGram checks before the call.
__attribute__((target("avx512f"))) void gramAvx512(double* a, const double* g, int count, int width) {
  gramOf<V8, 8, 2>(a, g, count, width);
}

__attribute__((target("avx2"))) void gramAvx2(double* a, const double* g, int count, int width) {
  gramOf<V4, 6, 2, 2>(a, g, count, width);
}
#endif

void gramBaseline(double* a, const double* g, int count, int width) { gramOf<V2, 4, 2>(a, g, count, width); }

}  // namespace

VectorWidth cpuVectorWidth() {
#if defined(__x86_64__) || defined(__i386__)
  static const VectorWidth supported = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return VectorWidth::kAvx512;
    return __builtin_cpu_supports("avx2") ? VectorWidth::kAvx2 : VectorWidth::kBaseline;
  }();
  return supported;
#else
  return VectorWidth::kBaseline;
#endif
}

// The level is an upper bound: kAvx512 on a CPU with AVX2 but no AVX-512F ends in gramAvx2.
void addGram(double* a, const double* g, int count, int width, VectorWidth level) {
#if defined(__x86_64__) || defined(__i386__)
  if (level == VectorWidth::kAvx512 && cpuVectorWidth() == VectorWidth::kAvx512) {
    return gramAvx512(a, g, count, width);
  }
  if (level != VectorWidth::kBaseline && cpuVectorWidth() != VectorWidth::kBaseline) {
    return gramAvx2(a, g, count, width);
  }
#endif
  (void)level;
  gramBaseline(a, g, count, width);
}

}  // namespace corvane::client
