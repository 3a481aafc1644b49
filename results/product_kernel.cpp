#include "results/product_kernel.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace corvane {
namespace {

// One tile: kProductRowTile rows by two vectors of columns, held in twelve
// registers over one sweep of the sources (twelve accumulators, two loads of
// the column panel and six broadcasts of the row panel per source, so the
// multiplies and adds rather than the loads set the pace). Every element is
// its sum over the sources in order from 0, one multiply then one add per
// term, whatever the width.
template <class V>
[[gnu::always_inline]] inline void tileOf(const double* ut, const double* vc, int sources, double* o, int stride) {
  constexpr int kL = simd::kLanes<V>;
  constexpr int kR = kProductRowTile;
  V acc[kR][2] = {};
  for (int s = 0; s < sources; ++s) {
    const double* us = ut + kR * s;
    V x0, x1;
    simd::load(x0, vc + kProductColumnTile * s);
    simd::load(x1, vc + kProductColumnTile * s + kL);
    for (int r = 0; r < kR; ++r) {
      const double ur = us[r];
      acc[r][0] += ur * x0;
      acc[r][1] += ur * x1;
    }
  }
  for (int r = 0; r < kR; ++r) {
    simd::store(o + static_cast<long>(r) * stride, acc[r][0]);
    simd::store(o + static_cast<long>(r) * stride + kL, acc[r][1]);
  }
}

// The rows of rowTiles tiles; the column panel stays in cache while every
// row tile of the block passes over it.
template <class V>
[[gnu::always_inline]] inline void rowsOf(const double* u, int rowTiles, const double* v, int sources,
                                          int columnPanels, double* out, int stride) {
  constexpr int kL = simd::kLanes<V>;
  constexpr int kR = kProductRowTile;
  if (sources <= 0) {
    for (int r = 0; r < rowTiles * kR; ++r) {
      for (int b = 0; b < columnPanels * kProductColumnTile; ++b) out[static_cast<long>(r) * stride + b] = 0.0;
    }
    return;
  }
  for (int panel = 0; panel < columnPanels; ++panel) {
    const double* vp = v + static_cast<long>(panel) * kProductColumnTile * sources;
    for (int tile = 0; tile < rowTiles; ++tile) {
      const double* ut = u + static_cast<long>(tile) * kR * sources;
      double* ot = out + static_cast<long>(tile) * kR * stride + panel * kProductColumnTile;
      for (int c0 = 0; c0 < kProductColumnTile; c0 += 2 * kL) tileOf<V>(ut, vp + c0, sources, ot + c0, stride);
    }
  }
}

// The target attribute lets the inlined rowsOf use AVX-512 instructions, so this may run only on a
// processor that has them; the default `level` comes from simd::cpuLevel().
__attribute__((target("avx512f"))) void rowsAvx512(const double* u, int tiles, const double* v,
                                                   int sources, int panels, double* out, int stride) {
  rowsOf<simd::V8>(u, tiles, v, sources, panels, out, stride);
}

__attribute__((target("avx2"))) void rowsAvx2(const double* u, int tiles, const double* v,
                                              int sources, int panels, double* out, int stride) {
  rowsOf<simd::V4>(u, tiles, v, sources, panels, out, stride);
}

void rowsSse2(const double* u, int tiles, const double* v, int sources, int panels, double* out,
              int stride) {
  rowsOf<simd::V2>(u, tiles, v, sources, panels, out, stride);
}

// Float tiles of kProductRowTile rows by kProductColumnTile columns. Each
// lane sums its element over a run of kApproximateRun sources from 0, and the
// runs' sums are added to the element in order, so that a term goes through
// at most kApproximateRun + runs roundings. At SSE2 the tile keeps some
// accumulators in memory: the width decides only which elements the caller
// recomputes, not the bytes, so its speed matters little.
using F4 = float __attribute__((vector_size(16)));

void approximateSse2(const float* u, int rowTiles, const float* v, int sources, int columnPanels, float* out,
                     int stride) {
  constexpr int kR = kProductRowTile;
  constexpr int kVectors = kProductColumnTile / 4;
  for (int panel = 0; panel < columnPanels; ++panel) {
    const float* vp = v + static_cast<long>(panel) * kProductColumnTile * sources;
    for (int tile = 0; tile < rowTiles; ++tile) {
      const float* ut = u + static_cast<long>(tile) * kR * sources;
      F4 sum[kR][kVectors] = {};
      for (int s0 = 0; s0 < sources; s0 += kApproximateRun) {
        F4 acc[kR][kVectors] = {};
        for (int s = s0; s < std::min(sources, s0 + kApproximateRun); ++s) {
          F4 x[kVectors];
          std::memcpy(&x, vp + kProductColumnTile * s, sizeof x);
          for (int r = 0; r < kR; ++r) {
            const float ur = ut[kR * s + r];
            for (int c = 0; c < kVectors; ++c) acc[r][c] += ur * x[c];
          }
        }
        for (int r = 0; r < kR; ++r) {
          for (int c = 0; c < kVectors; ++c) sum[r][c] += acc[r][c];
        }
      }
      float* ot = out + static_cast<long>(tile) * kR * stride + panel * kProductColumnTile;
      for (int r = 0; r < kR; ++r) std::memcpy(ot + static_cast<long>(r) * stride, &sum[r], sizeof sum[r]);
    }
  }
}

// Twelve accumulators of eight floats, one fused multiply-add per term; the
// runs' sums are added in the output.
__attribute__((target("avx2,fma"))) void approximateAvx2(const float* u, int rowTiles, const float* v, int sources,
                                                          int columnPanels, float* out, int stride) {
  constexpr int kR = kProductRowTile;
  static_assert(kProductColumnTile == 16);
  for (int panel = 0; panel < columnPanels; ++panel) {
    const float* vp = v + static_cast<long>(panel) * kProductColumnTile * sources;
    for (int tile = 0; tile < rowTiles; ++tile) {
      const float* ut = u + static_cast<long>(tile) * kR * sources;
      float* ot = out + static_cast<long>(tile) * kR * stride + panel * kProductColumnTile;
      for (int r = 0; r < kR && sources <= 0; ++r) {
        _mm256_storeu_ps(ot + static_cast<long>(r) * stride, _mm256_setzero_ps());
        _mm256_storeu_ps(ot + static_cast<long>(r) * stride + 8, _mm256_setzero_ps());
      }
      for (int s0 = 0; s0 < sources; s0 += kApproximateRun) {
        __m256 acc[kR][2];
        for (int r = 0; r < kR; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
        const int end = std::min(sources, s0 + kApproximateRun);
        for (int s = s0; s < end; ++s) {
          const __m256 x0 = _mm256_loadu_ps(vp + kProductColumnTile * s);
          const __m256 x1 = _mm256_loadu_ps(vp + kProductColumnTile * s + 8);
          for (int r = 0; r < kR; ++r) {
            const __m256 ur = _mm256_broadcast_ss(ut + kR * s + r);
            acc[r][0] = _mm256_fmadd_ps(ur, x0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(ur, x1, acc[r][1]);
          }
        }
        for (int r = 0; r < kR; ++r) {
          float* o = ot + static_cast<long>(r) * stride;
          if (s0 > 0) {
            acc[r][0] = _mm256_add_ps(_mm256_loadu_ps(o), acc[r][0]);
            acc[r][1] = _mm256_add_ps(_mm256_loadu_ps(o + 8), acc[r][1]);
          }
          _mm256_storeu_ps(o, acc[r][0]);
          _mm256_storeu_ps(o + 8, acc[r][1]);
        }
      }
    }
  }
}

int settleSixTwosPlain(const float* approximate, double factor, const float* bounds, int count, double* values,
                       int* unsettled) {
  int found = 0;
  for (int k = 0; k < count; ++k) {
    values[k] = approximate[k];
    if (!sixTwosTextSettled(values[k], factor * double(bounds[k]))) unsettled[found++] = k;
  }
  return found;
}

// sixTwosTextSettled four values at a time, operation for operation.
__attribute__((target("avx2"))) int settleSixTwosAvx2(const float* approximate, double factor, const float* bounds,
                                                      int count, double* values, int* unsettled) {
  const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFFLL));
  const __m256d hundred = _mm256_set1_pd(100.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d bias = _mm256_set1_pd(0x1.8p52);
  const __m256d margin = _mm256_set1_pd(0x1p-46);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d largest = _mm256_set1_pd(1e8);
  const __m256d factors = _mm256_set1_pd(factor);
  int found = 0;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d value = _mm256_cvtps_pd(_mm_loadu_ps(approximate + k));
    _mm256_storeu_pd(values + k, value);
    const __m256d bound = _mm256_mul_pd(factors, _mm256_cvtps_pd(_mm_loadu_ps(bounds + k)));
    const __m256d y = _mm256_mul_pd(_mm256_and_pd(value, magnitudeMask), hundred);
    const __m256d z = _mm256_sub_pd(y, half);
    const __m256d nearest = _mm256_sub_pd(_mm256_add_pd(z, bias), bias);
    const __m256d distance = _mm256_min_pd(_mm256_and_pd(_mm256_sub_pd(z, nearest), magnitudeMask), y);
    const __m256d threshold =
        _mm256_add_pd(_mm256_mul_pd(hundred, bound), _mm256_mul_pd(margin, _mm256_add_pd(y, one)));
    // Ordered comparisons: NaN is never settled.
    const __m256d settled =
        _mm256_and_pd(_mm256_cmp_pd(y, largest, _CMP_LT_OQ), _mm256_cmp_pd(distance, threshold, _CMP_GT_OQ));
    const int lanes = _mm256_movemask_pd(settled);
    if (lanes != 0xF) [[unlikely]] {
      for (int j = 0; j < 4; ++j) {
        if (((lanes >> j) & 1) == 0) unsettled[found++] = k + j;
      }
    }
  }
  const int rest = settleSixTwosPlain(approximate + k, factor, bounds + k, count - k, values + k, unsettled + found);
  for (int j = found; j < found + rest; ++j) unsettled[j] += k;
  return found + rest;
}

// subtractCouplings for the parameters firstParameter..lastParameter on a
// tile of S: rows row..row+4*kRowVectors-1, columns first..first+kColumns-1.
// The tile stays in registers across the parameters; each lane is one
// element's chain of multiplies and subtractions.
template <int kRowVectors, int kColumns>
[[gnu::always_inline]] inline void subtractTile(const SchurTerms& t, double* s, int row, int first,
                                                int firstParameter, int lastParameter) {
  simd::V4 sum[kColumns][kRowVectors];
  const std::size_t n = std::size_t(t.n);
  double* const corner = s + std::size_t(first - 1) * n + std::size_t(row - 1);
#pragma GCC unroll 4
  for (int k = 0; k < kColumns; ++k) {
#pragma GCC unroll 2
    for (int v = 0; v < kRowVectors; ++v) simd::load(sum[k][v], corner + std::size_t(k) * n + 4 * v);
  }
  for (int p = firstParameter; p <= lastParameter; ++p) {
    const double* w = t.w + std::size_t(p - 1) * n + std::size_t(row - 1);
    const double* c = t.c + std::size_t(p - 1) * t.cStride + std::size_t(first - 1);
    simd::V4 wv[kRowVectors];
#pragma GCC unroll 2
    for (int v = 0; v < kRowVectors; ++v) simd::load(wv[v], w + 4 * v);
#pragma GCC unroll 4
    for (int k = 0; k < kColumns; ++k) {
      const double ck = c[k];
      if (ck != 0.0) {
#pragma GCC unroll 2
        for (int v = 0; v < kRowVectors; ++v) sum[k][v] -= wv[v] * ck;
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < kColumns; ++k) {
#pragma GCC unroll 2
    for (int v = 0; v < kRowVectors; ++v) simd::store(corner + std::size_t(k) * n + 4 * v, sum[k][v]);
  }
}

// A tile of `columns` (1 to 4) columns.
template <int kRowVectors>
[[gnu::always_inline]] inline void subtractTile(const SchurTerms& t, double* s, int row, int first, int columns,
                                                int firstParameter, int lastParameter) {
  switch (columns) {
    case 4: return subtractTile<kRowVectors, 4>(t, s, row, first, firstParameter, lastParameter);
    case 3: return subtractTile<kRowVectors, 3>(t, s, row, first, firstParameter, lastParameter);
    case 2: return subtractTile<kRowVectors, 2>(t, s, row, first, firstParameter, lastParameter);
    default: return subtractTile<kRowVectors, 1>(t, s, row, first, firstParameter, lastParameter);
  }
}

// The rows beyond the last whole block of four, element by element.
inline void subtractRows(const SchurTerms& t, double* s, int fromRow, int first, int last, int firstParameter,
                         int lastParameter) {
  const std::size_t n = std::size_t(t.n);
  for (int j = first; j <= last; ++j) {
    for (int i = fromRow; i <= t.n; ++i) {
      double sum = s[std::size_t(j - 1) * n + std::size_t(i - 1)];
      for (int p = firstParameter; p <= lastParameter; ++p) {
        const double c = t.c[std::size_t(p - 1) * t.cStride + std::size_t(j - 1)];
        if (c == 0.0) continue;
        sum -= t.w[std::size_t(p - 1) * n + std::size_t(i - 1)] * c;
      }
      s[std::size_t(j - 1) * n + std::size_t(i - 1)] = sum;
    }
  }
}

// Columns first..last of S: tiles of 8 rows by 4 columns, then 4 rows, then
// the rest of the rows one by one; the parameters in blocks whose terms stay
// in the cache while every tile takes them.
[[gnu::always_inline]] inline void subtractCouplingsIn(const SchurTerms& t, double* s, int first, int last) {
  constexpr int kParameterBlock = 96;
  for (int p0 = 1; p0 <= t.parameters; p0 += kParameterBlock) {
    const int p1 = std::min(t.parameters, p0 + kParameterBlock - 1);
    for (int j = first; j <= last; j += 4) {
      const int columns = std::min(4, last - j + 1);
      int i = 1;
      for (; i + 7 <= t.n; i += 8) subtractTile<2>(t, s, i, j, columns, p0, p1);
      for (; i + 3 <= t.n; i += 4) subtractTile<1>(t, s, i, j, columns, p0, p1);
      if (i <= t.n) subtractRows(t, s, i, j, j + columns - 1, p0, p1);
    }
  }
}

void subtractCouplingsSse2(const SchurTerms& t, double* s, int first, int last) { subtractCouplingsIn(t, s, first, last); }

__attribute__((target("avx2"))) void subtractCouplingsAvx2(const SchurTerms& t, double* s, int first, int last) {
  subtractCouplingsIn(t, s, first, last);
}

}  // namespace

int settleSixTwos(const float* approximate, double factor, const float* bounds, int count, double* values,
                  int* unsettled, simd::Level level) {
  if (level == simd::Level::kSse2) return settleSixTwosPlain(approximate, factor, bounds, count, values, unsettled);
  return settleSixTwosAvx2(approximate, factor, bounds, count, values, unsettled);
}

void approximateRows(const float* u, int rowTiles, const float* v, int sources, int columnPanels, float* out,
                     int stride, simd::Level level) {
  // Fused multiply-adds need a CPU flag of their own.
  if (level == simd::Level::kSse2 || !__builtin_cpu_supports("fma")) return approximateSse2(u, rowTiles, v, sources, columnPanels, out, stride);
  approximateAvx2(u, rowTiles, v, sources, columnPanels, out, stride);
}

void productRows(const double* u, int rowTiles, const double* v, int sources, int columnPanels,
                 double* out, int stride, simd::Level level) {
  switch (level) {
    case simd::Level::kAvx512: rowsAvx512(u, rowTiles, v, sources, columnPanels, out, stride); break;
    case simd::Level::kAvx2: rowsAvx2(u, rowTiles, v, sources, columnPanels, out, stride); break;
    case simd::Level::kSse2: rowsSse2(u, rowTiles, v, sources, columnPanels, out, stride); break;
  }
}

void subtractCouplings(const SchurTerms& terms, double* s, int first, int last, simd::Level level) {
  if (level == simd::Level::kSse2) return subtractCouplingsSse2(terms, s, first, last);
  subtractCouplingsAvx2(terms, s, first, last);
}

}  // namespace corvane
