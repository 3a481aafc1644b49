/*
 * Checks the storage that the run's tables are built on: where an element lies in memory, how
 * lower bounds shift the indices, and what growing keeps. FixedText is tested alone and as a table
 * element, since its empty value is blanks and not zero bytes. The last test covers decimalDigit,
 * which picks one digit out of an integer.
 */
#include "run/table.hpp"

#include <gtest/gtest.h>

#include "run/fixed_text.hpp"
#include "run/store.hpp"

namespace corvane {
namespace {

// With extents 2, 3, 4 the offset is (i-1) + 2*((j-1) + 3*(k-1)), so (1,2,1) lies at 2 and (1,1,2)
// at 6.
TEST(Table, FirstIndexVariesFastest) {
  Table<int, 3> t({2, 3, 4});
  t(2, 1, 1) = 1;
  t(1, 2, 1) = 2;
  t(1, 1, 2) = 3;
  EXPECT_EQ(t.data()[1], 1);
  EXPECT_EQ(t.data()[2], 2);
  EXPECT_EQ(t.data()[6], 3);
  EXPECT_EQ(t.at(1, 1, 2), t.data() + 6);
}

// Extent 151 from lower bound 0 gives indices 0 to 150; the upper bound is lower + extent - 1.
TEST(Table, LowerBoundsShiftTheIndex) {
  Table<bool, 1> relative({151}, {0});
  relative(0) = true;
  relative(150) = true;
  EXPECT_TRUE(relative.data()[0]);
  EXPECT_TRUE(relative.data()[150]);
  EXPECT_EQ(relative.lower(0), 0);
  EXPECT_EQ(relative.upper(0), 150);
}

TEST(Table, StartsZeroAndTextStartsBlank) {
  Table<float, 2> values({5, 7});
  for (float v : values) EXPECT_EQ(v, 0.0f);
  Table<FixedText<8>, 1> names({3});
  EXPECT_EQ(names(3).full(), "        ");
}

// Growing keeps every element at its indices, new ones zero; lower bounds stay.
TEST(Table, GrowingKeepsTheElementsAtTheirIndices) {
  Table<float, 3> t({2, 3, 2}, {1, 0, 1});
  for (int i = 1; i <= 2; ++i)
    for (int j = 0; j <= 2; ++j)
      for (int k = 1; k <= 2; ++k) t(i, j, k) = static_cast<float>(100 * i + 10 * j + k);
  t(1, 1, 1) = 0;  // a zero column part stays zero
  t.growTo({4, 3, 3});
  EXPECT_EQ(t.extent(0), 4);
  EXPECT_EQ(t.extent(1), 3);
  EXPECT_EQ(t.extent(2), 3);
  EXPECT_EQ(t.lower(1), 0);
  for (int i = 1; i <= 4; ++i) {
    for (int j = 0; j <= 2; ++j) {
      for (int k = 1; k <= 3; ++k) {
        // The element zeroed above is left out, so it is expected to be 0 like the new ones.
        const bool old = i <= 2 && k <= 2 && !(i == 1 && j == 1 && k == 1);
        EXPECT_EQ(t(i, j, k), old ? static_cast<float>(100 * i + 10 * j + k) : 0.0f) << i << ' ' << j << ' ' << k;
      }
    }
  }
  t.growTo({1, 1, 1});  // never shrinks
  EXPECT_EQ(t.extent(0), 4);
  Table<FixedText<8>, 1> names({2});
  names(2).assign("kept");
  names.growTo({5});
  EXPECT_EQ(names(2).trimmed(), "kept");
  EXPECT_TRUE(names(5).isBlank());
}

TEST(FixedText, CutsPadsAndSplitsAtBlanks) {
  FixedText<10> name("set a.dat and more");
  EXPECT_EQ(name.full(), "set a.dat ");
  EXPECT_EQ(name.trimmed(), "set a.dat");
  EXPECT_EQ(name.beforeFirstBlank(), "set");
  EXPECT_EQ(name.throughFirstBlank(), "set ");
  // Without a blank, both functions return the whole field.
  FixedText<4> full("abcd");
  EXPECT_EQ(full.beforeFirstBlank(), "abcd");
  EXPECT_EQ(full.throughFirstBlank(), "abcd");
}

// Position 0 is the units digit; positions past the leading digit read 0.
TEST(Store, DecimalDigits) {
  EXPECT_EQ(decimalDigit(1101, 0), 1);
  EXPECT_EQ(decimalDigit(1101, 1), 0);
  EXPECT_EQ(decimalDigit(1101, 2), 1);
  EXPECT_EQ(decimalDigit(1101, 3), 1);
  EXPECT_EQ(decimalDigit(1101, 4), 0);
}

}  // namespace
}  // namespace corvane
