// Fortran-style formatted output. A Format is parsed once from its literal
// (e.g. "(i3,'  ',A32,2F10.4)") and then applied to lists of items, producing
// one or more records exactly as a Fortran formatted WRITE would.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "run/fixed_text.hpp"

namespace corvane {

// One value of an output list. Text items point into storage owned by the
// caller for the duration of the write.
struct OutItem {
  enum class Kind { Integer, Real, Text, Logical };
  Kind kind = Kind::Integer;
  long long integer = 0;
  double real = 0.0;
  bool single = false;  // the real came from a 4-byte float
  bool logical = false;
  std::string_view text;

  static OutItem of(long long v) { OutItem it; it.kind = Kind::Integer; it.integer = v; return it; }
  static OutItem of(double v) { OutItem it; it.kind = Kind::Real; it.real = v; return it; }
  static OutItem of(float v) {
    OutItem it; it.kind = Kind::Real; it.real = v; it.single = true; return it;
  }
  static OutItem of(bool v) { OutItem it; it.kind = Kind::Logical; it.logical = v; return it; }
  static OutItem of(std::string_view v) { OutItem it; it.kind = Kind::Text; it.text = v; return it; }
};

namespace detail {
template <class T>
struct IsFixedText : std::false_type {};
template <std::size_t N>
struct IsFixedText<FixedText<N>> : std::true_type {};

template <class T>
constexpr bool kIsScalarItem = std::is_arithmetic_v<T> || IsFixedText<T>::value ||
                               std::is_convertible_v<const T&, std::string_view>;

// Each item is formed in place in the list: a temporary copied in would be
// reloaded in wide pieces over its narrow stores, a stalled load for every
// item of a long list.
template <class T>
void appendItem(std::vector<OutItem>& items, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    OutItem& item = items.emplace_back();
    item.kind = OutItem::Kind::Logical;
    item.logical = value;
  } else if constexpr (std::is_integral_v<T>) {
    OutItem& item = items.emplace_back();
    item.integer = static_cast<long long>(value);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    OutItem& item = items.emplace_back();
    item.kind = OutItem::Kind::Real;
    item.real = value;
    item.single = std::is_same_v<T, float>;
  } else if constexpr (IsFixedText<T>::value) {
    OutItem& item = items.emplace_back();
    item.kind = OutItem::Kind::Text;
    item.text = value.full();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    OutItem& item = items.emplace_back();
    item.kind = OutItem::Kind::Text;
    item.text = std::string_view(value);
  } else {
    // A range of items (std::vector, std::span, View, ...), written in order.
    for (const auto& element : value) appendItem(items, element);
  }
}
}  // namespace detail

// Records built in place, for large blocks of text written once each:
// unlike a std::string, its room beyond the text is not blanked as it is
// reserved or grows, since the formatter writes every column it appends.
class RecordText {
 public:
  RecordText() = default;
  RecordText(RecordText&&) noexcept = default;
  RecordText& operator=(RecordText&&) noexcept = default;

  const char* data() const { return chars_.get(); }
  char* data() { return chars_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {chars_.get(), size_}; }
  void clear() { size_ = 0; }
  // Room for `capacity` characters in all, the text kept.
  void reserve(std::size_t capacity);
  // Drops the characters from `size` (at most size()) on.
  void truncate(std::size_t size) { size_ = size; }

  // Room for `size` characters in all, for a writer that fills them itself
  // (the formatter, or a caller leaving room for text it writes later);
  // setSize(size) then counts them as text. Nothing in the room is
  // initialised.
  char* room(std::size_t size);
  void setSize(std::size_t size) { size_ = size; }

 private:
  std::unique_ptr<char[]> chars_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Format {
 public:
  // Parses `literal`, the format with its enclosing parentheses.
  // Throws std::invalid_argument when the literal is not a valid format.
  explicit Format(std::string_view literal);
  ~Format();
  Format(Format&&) noexcept;
  Format& operator=(Format&&) noexcept;

  // Appends the records for `items` to `out`; every record ends in '\n'.
  // Integer and real items convert to each other's descriptors; any other
  // mismatch, or items left over for a format without data descriptors,
  // throws std::invalid_argument and leaves `out` as it was.
  void apply(std::string& out, std::span<const OutItem> items) const;
  // The same records appended to `out`.
  void apply(RecordText& out, std::span<const OutItem> items) const;
  // The records of real items `reals`, as the items' apply would write them.
  void apply(RecordText& out, std::span<const double> reals) const;

  // Convenience: the records for the given values (scalars, text, ranges).
  template <class... A>
  std::string render(const A&... values) const {
    std::vector<OutItem> items;
    (detail::appendItem(items, values), ...);
    std::string out;
    apply(out, items);
    return out;
  }

  std::string_view literal() const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// Appends one item in free format (integers in full, reals in a short general
// form, logicals as T or F, text as it stands).
void appendFree(std::string& out, const OutItem& item);

}  // namespace corvane
