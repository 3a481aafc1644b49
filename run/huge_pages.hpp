// Memory for the large tables of the reading, in whole huge pages: the
// kernel can back each 2 MB by one page fault where there would be 512, and
// on this kind of machine a page touched for the first time costs far more
// than writing it. Marking the memory is a hint the kernel may decline.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvane {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;  // bytes

// `bytes` of memory, released by std::free: from one huge page on, aligned
// to huge pages and marked for them, below that plain. Throws std::bad_alloc.
inline void* allocateInHugePages(std::size_t bytes) {
  void* memory = nullptr;
  if (bytes >= kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    memory = std::aligned_alloc(kHugePage, rounded);
#if defined(MADV_HUGEPAGE)
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);  // only a hint: no failure to handle
#endif
  } else {
    memory = std::malloc(bytes);
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// An allocator for std::vector that takes its memory so.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateInHugePages(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  bool operator==(const HugePageAllocator&) const = default;
};

}  // namespace corvane
