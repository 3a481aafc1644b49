// Vector widths for the cache-blocked kernels. A kernel is compiled once per
// width and picked at run time by what the CPU offers. The arithmetic per
// element is the same in every width (each lane does the scalar operations in
// the scalar order, no contraction into fused multiply-adds: the kernel files
// are compiled with -ffp-contract=off), so the results do not depend on the CPU.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace corvane::simd {

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

template <class V>
inline constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

// Unaligned loads and stores (by reference: no vector crosses a call boundary).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Storage for the kernels' panels, aligned to a cache line: where the
// allocator happens to place a buffer would otherwise decide whether every
// other vector load of a sweep straddles two lines (7 % of the assembly's
// time when a panel sat 16 bytes past a 32-byte boundary).
template <class T>
struct LineAllocator {
  static constexpr std::align_val_t kLine{64};
  using value_type = T;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kLine); }
  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept { return true; }
};

template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

// An array on cache lines left uninitialised, for panels whose pages are
// first touched by the threads that lay them out.
struct LineDelete {
  void operator()(double* p) const noexcept { ::operator delete[](p, LineAllocator<double>::kLine); }
};
using LineArray = std::unique_ptr<double[], LineDelete>;
inline LineArray lineArray(std::size_t n) { return LineArray(new (LineAllocator<double>::kLine) double[n]); }

enum class Level { kSse2, kAvx2, kAvx512 };

// The widest level the CPU supports; CORVANE_SIMD=sse2|avx2 caps it (for
// comparing the widths with one another).
inline Level cpuLevel() {
  static const Level supported = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Level::kAvx512;
    return __builtin_cpu_supports("avx2") ? Level::kAvx2 : Level::kSse2;
  }();
  const char* cap = std::getenv("CORVANE_SIMD");
  if (cap != nullptr && std::strcmp(cap, "sse2") == 0) return Level::kSse2;
  if (cap != nullptr && std::strcmp(cap, "avx2") == 0 && supported == Level::kAvx512) return Level::kAvx2;
  return supported;
}

}  // namespace corvane::simd
