#include "run/table.hpp"

#include <gtest/gtest.h>

#include "run/fixed_text.hpp"
#include "run/store.hpp"

namespace corvane {
namespace {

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

TEST(FixedText, CutsPadsAndSplitsAtBlanks) {
  FixedText<10> name("set a.dat and more");
  EXPECT_EQ(name.full(), "set a.dat ");
  EXPECT_EQ(name.trimmed(), "set a.dat");
  EXPECT_EQ(name.beforeFirstBlank(), "set");
  EXPECT_EQ(name.throughFirstBlank(), "set ");
  FixedText<4> full("abcd");
  EXPECT_EQ(full.beforeFirstBlank(), "abcd");
  EXPECT_EQ(full.throughFirstBlank(), "abcd");
}

TEST(Store, DecimalDigits) {
  EXPECT_EQ(decimalDigit(1101, 0), 1);
  EXPECT_EQ(decimalDigit(1101, 1), 0);
  EXPECT_EQ(decimalDigit(1101, 2), 1);
  EXPECT_EQ(decimalDigit(1101, 3), 1);
  EXPECT_EQ(decimalDigit(1101, 4), 0);
}

}  // namespace
}  // namespace corvane
