// Reader for groups of settings in the namelist-like group format shared by
// the steering and the measurement-file headers:
//   &NAME KEY=value, ARR(3)=1 2 3, N=3*1.0, TXT='name' &END   (or closed by '/')
// Text before the opening marker is skipped. Keys and group names are
// case-insensitive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "run/fixed_text.hpp"
#include "run/table.hpp"

namespace corvane {

class GroupReadError : public std::runtime_error {
 public:
  enum class Kind {
    EndOfInput,  // input ended before the group was opened or closed
    Malformed,   // bad value, unknown key, index out of range, too many values
  };
  GroupReadError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The keys of one group, each bound to the variable it fills.
class Group {
 public:
  explicit Group(std::string_view name);

  Group& scalar(std::string_view key, int& value);
  Group& scalar(std::string_view key, float& value);
  Group& scalar(std::string_view key, bool& value);
  template <std::size_t N>
  Group& scalar(std::string_view key, FixedText<N>& value) {
    return addText(key, &value, N, sizeof(FixedText<N>), &assignText<N>, 1, 1, false);
  }

  // Arrays: indices run over the view's bounds (RELATIVE(0..150) has lower bound 0).
  Group& array(std::string_view key, View<int, 1> values);
  Group& array(std::string_view key, View<float, 1> values);
  Group& array(std::string_view key, View<bool, 1> values);
  template <std::size_t N>
  Group& array(std::string_view key, View<FixedText<N>, 1> values) {
    return addText(key, values.data(), N, sizeof(FixedText<N>), &assignText<N>, values.lower(0),
                   values.extent(0), true);
  }

  // Growable arrays: the table grows to hold every element given, up to
  // kMaxGrowableElements (a guard against runaway input, not a capacity).
  Group& array(std::string_view key, Table<int, 1>& values);
  Group& array(std::string_view key, Table<float, 1>& values, float fill = 0.0f);  // new elements take `fill`
  Group& array(std::string_view key, Table<bool, 1>& values);
  template <std::size_t N>
  Group& array(std::string_view key, Table<FixedText<N>, 1>& values) {
    array(key, values.view());
    return growable(values);
  }

  // The text key added last must be given whole: a longer text is a read
  // error instead of being cut (file names, where a cut name opens another file).
  Group& whole();

  const std::string& name() const { return name_; }

  struct Binding;
  const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  Group& add(Binding binding);  // checks the key and appends
  Group& addText(std::string_view key, void* first, std::size_t length, std::size_t stride,
                 void (*assign)(void*, std::string_view), int lower, int count, bool isArray);

  template <std::size_t N>
  static void assignText(void* element, std::string_view text) {
    static_cast<FixedText<N>*>(element)->assign(text);
  }

  // Makes the array key added last grow `values` as elements are given.
  template <class T>
  Group& growable(Table<T, 1>& values, T fill = T{});

  std::string name_;
  std::vector<Binding> bindings_;
};


struct Group::Binding {
  enum class Type { Integer, Real, Logical, Text };
  std::string key;  // upper case
  Type type = Type::Integer;
  void* first = nullptr;       // element with index `lower`
  std::size_t stride = 0;      // bytes between elements
  std::size_t textLength = 0;  // for Text
  void (*assignText)(void* element, std::string_view text) = nullptr;  // for Text
  int lower = 1;
  int count = 1;
  bool isArray = false;
  bool wholeText = false;  // for Text: longer than textLength is an error
  // For growable arrays: makes room for `count` elements from `lower` on and
  // returns the element with index `lower`.
  std::function<void*(long long count)> grow;
};

inline constexpr int kMaxGrowableElements = 1'000'000;

template <class T>
Group& Group::growable(Table<T, 1>& values, T fill) {
  bindings_.back().grow = [&values, fill](long long count) -> void* {
    const int before = values.extent(0);
    if (count > before) {
      values.growTo({static_cast<int>(count)});
      std::fill(values.data() + before, values.data() + count, fill);
    }
    return values.data();
  };
  return *this;
}

// Reads `group` from `in`: skips to "&NAME", assigns the values given, and
// consumes the input up to the end of the line that closes the group. Throws
// GroupReadError; variables assigned before the error keep their new values.
void readGroup(std::istream& in, const Group& group);

}  // namespace corvane
