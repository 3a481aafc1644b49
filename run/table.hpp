// Fortran-style arrays: addressed with per-dimension lower bounds (1 unless
// stated), first index fastest. `View` indexes memory it does not own;
// `Table` owns zero-initialised storage. Large numeric tables come from
// calloc, so pages that a run never writes are never made resident.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <new>
#include <type_traits>

namespace corvane {

template <class T, int Rank>
class View {
 public:
  using Index = std::array<int, Rank>;

  View() = default;
  View(T* data, Index extent, Index lower) : data_(data), extent_(extent), lower_(lower) {}

  template <class... I>
  T& operator()(I... index) const {
    static_assert(sizeof...(I) == Rank, "one index per dimension");
    return data_[offset({static_cast<int>(index)...})];
  }

  T* data() const { return data_; }
  int extent(int dim) const { return extent_[dim]; }
  int lower(int dim) const { return lower_[dim]; }
  int upper(int dim) const { return lower_[dim] + extent_[dim] - 1; }
  std::size_t size() const {
    std::size_t n = 1;
    for (int e : extent_) n *= static_cast<std::size_t>(e);
    return n;
  }
  T* begin() const { return data_; }
  T* end() const { return data_ + size(); }

  // Pointer to the element at `index`; the elements with the same higher
  // indices follow contiguously (a column in Fortran terms).
  template <class... I>
  T* at(I... index) const {
    return &(*this)(index...);
  }

 private:
  std::size_t offset(const Index& index) const {
    std::size_t off = 0;
    std::size_t stride = 1;
    for (int d = 0; d < Rank; ++d) {
      const int i = index[d] - lower_[d];
      assert(i >= 0 && i < extent_[d] && "array index out of range");
      off += static_cast<std::size_t>(i) * stride;
      stride *= static_cast<std::size_t>(extent_[d]);
    }
    return off;
  }

  T* data_ = nullptr;
  Index extent_{};
  Index lower_{};
};

namespace detail {
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
constexpr bool kZeroFromCalloc = std::is_arithmetic_v<T>;
}  // namespace detail

// Bytes of all tables asked for so far in the process: when memory runs out,
// the run can say how much it needed at least.
inline std::atomic<std::size_t> tableBytesRequested{0};

template <class T, int Rank>
class Table : public View<T, Rank> {
 public:
  using Index = typename View<T, Rank>::Index;

  explicit Table(Index extent) : Table(extent, ones()) {}
  Table(Index extent, Index lower) : View<T, Rank>(nullptr, extent, lower) {
    const std::size_t n = this->size();
    tableBytesRequested += n * sizeof(T);
    if constexpr (detail::kZeroFromCalloc<T>) {
      void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
      if (p == nullptr) throw std::bad_alloc();
      raw_.reset(p);
      static_cast<View<T, Rank>&>(*this) = View<T, Rank>(static_cast<T*>(p), extent, lower);
    } else {
      owned_ = std::make_unique<T[]>(n);
      static_cast<View<T, Rank>&>(*this) = View<T, Rank>(owned_.get(), extent, lower);
    }
  }

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;

  const View<T, Rank>& view() const { return *this; }

  // Reallocates to `extent` (same lower bounds); the elements inside both the
  // old and the new extent keep their values, the others start at zero.
  void resize(Index extent) {
    Table grown(extent, lowers());
    Index overlap{};
    std::size_t columns = 1;
    for (int d = 0; d < Rank; ++d) {
      overlap[d] = std::min(this->extent(d), extent[d]);
      if (d > 0) columns *= static_cast<std::size_t>(std::max(overlap[d], 0));
    }
    if (overlap[0] > 0) {
      for (std::size_t c = 0; c < columns; ++c) {
        // Offsets of column c (higher indices counted within the overlap) in both tables.
        std::size_t rest = c, from = 0, to = 0, fromStride = 1, toStride = 1;
        for (int d = 0; d < Rank; ++d) {
          if (d > 0) {
            const std::size_t i = rest % static_cast<std::size_t>(overlap[d]);
            rest /= static_cast<std::size_t>(overlap[d]);
            from += i * fromStride;
            to += i * toStride;
          }
          fromStride *= static_cast<std::size_t>(this->extent(d));
          toStride *= static_cast<std::size_t>(extent[d]);
        }
        const T* column = this->data() + from;
        // Columns of zeros are left alone: the new table is zero already, and
        // pages never written stay unused.
        if constexpr (detail::kZeroFromCalloc<T>) {
          if (std::all_of(column, column + overlap[0], [](const T& v) { return v == T{}; })) continue;
        }
        std::copy_n(column, overlap[0], grown.data() + to);
      }
    }
    *this = std::move(grown);
  }

  // Grows every dimension to at least `extent`; never shrinks.
  void growTo(Index extent) {
    bool larger = false;
    for (int d = 0; d < Rank; ++d) {
      if (extent[d] > this->extent(d)) {
        larger = true;
      } else {
        extent[d] = this->extent(d);
      }
    }
    if (larger) resize(extent);
  }

 private:
  Index lowers() const {
    Index lower{};
    for (int d = 0; d < Rank; ++d) lower[d] = this->lower(d);
    return lower;
  }

  static Index ones() {
    Index one{};
    one.fill(1);
    return one;
  }

  std::unique_ptr<void, detail::FreeDeleter> raw_;
  std::unique_ptr<T[]> owned_;
};

}  // namespace corvane
