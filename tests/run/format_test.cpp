/*
 * Checks Format and appendFree by the exact text they write. Record layouts come from a table of
 * literal, items and expected text; each entry is applied once to a string and once to a
 * RecordText, behind the same prefix, so both outputs must append and must agree. Other tests
 * cover literals refused at construction, items refused by apply with the output left as it was,
 * and runs of reals or integers, whose text is compared with that of the same values given in
 * another form. The one-letter makers turn plain values into the OutItems that the tables hold.
 */
#include "run/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

OutItem i(long long v) { return OutItem::of(v); }
OutItem d(double v) { return OutItem::of(v); }
// Kept apart from d because precision shows in the text: under F8.3 the float 9.9995f prints
// 10.000, while the double 9.9995 lies just below the tie and prints 9.999.
OutItem f(float v) { return OutItem::of(v); }
OutItem t(std::string_view v) { return OutItem::of(v); }
OutItem b(bool v) { return OutItem::of(v); }

// Both ends are included, so ints(1, 6) gives six items; from > to gives an empty list.
std::vector<OutItem> ints(int from, int to) {
  std::vector<OutItem> items;
  for (int k = from; k <= to; ++k) items.push_back(i(k));
  return items;
}

// Negated in the table as well: a NaN is written without a sign, while -kInf keeps its minus or,
// where the field has no room for it, turns into asterisks.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kLongText(300, 'a');
// Must stay below kLongText, which it is built from. The static table in cases() keeps a c_str()
// pointer into this string, so it has to live as long as the table and must not be changed.
const std::string kLongTextThenB = kLongText + "  b\n";

// One WRITE: expected includes the newline that closes each record, so more than one newline means
// that format control reverted and began a new record. The two pointers are not owned and must
// outlive the table.
struct Case {
  const char* literal;
  std::vector<OutItem> items;
  const char* expected;
};

// Expected texts are what gfortran 12 writes for the same WRITE (the numeric
// conversions at the end excepted: gfortran refuses mismatched items).
const std::vector<Case>& cases() {
  // Built on the first call, which comes from a test body, so the namespace-scope strings above
  // are ready by then. Ties are decided on the exact decimal digits after the scale factor has
  // moved the point: under -3PF10.1, 1450 becomes 1.45 and goes to the even digit, 1.4, while 1550
  // becomes 1.55 and goes to 1.6. Under 5PE12.4 all five digits of 12.5 stand before the point,
  // 12500.E-03.
  static const std::vector<Case> table = {
      // Iw
      {"(I5)", {i(42)}, "   42\n"},
      {"(I3)", {i(-99)}, "-99\n"},
      {"(I3)", {i(-100)}, "***\n"},
      {"(I3)", {i(1000)}, "***\n"},
      {"(I1)", {i(0)}, "0\n"},
      {"(I20)", {i(std::numeric_limits<long long>::min())}, "-9223372036854775808\n"},
      // Fw.d: exact rounding half to even, tight fields, negative zero
      {"(F12.0)", {d(12345.0)}, "      12345.\n"},
      {"(F5.0)", {d(-0.3)}, "  -0.\n"},
      {"(F2.0)", {d(0.3)}, "0.\n"},
      {"(F2.0)", {d(-0.3)}, "**\n"},
      {"(F2.0)", {d(2.5)}, "2.\n"},
      {"(F2.0)", {d(9.5)}, "**\n"},
      {"(F4.2)", {d(-0.5)}, "-.50\n"},
      {"(F3.2)", {d(0.5)}, ".50\n"},
      {"(F3.2)", {d(-0.5)}, "***\n"},
      {"(F4.2)", {d(-0.001)}, "-.00\n"},
      {"(F6.2)", {d(-0.0)}, " -0.00\n"},
      {"(F6.2)", {d(-0.001)}, " -0.00\n"},
      {"(F5.2)", {d(0.125)}, " 0.12\n"},
      {"(F5.2)", {d(0.375)}, " 0.38\n"},
      {"(F8.3)", {d(9.9995)}, "   9.999\n"},
      {"(F8.3)", {f(9.9995f)}, "  10.000\n"},
      {"(F6.2)", {d(999.995)}, "******\n"},
      {"(F6.2)", {d(-99.994)}, "-99.99\n"},
      {"(F40.30)", {f(0.1f)}, "        0.100000001490116119384765625000\n"},
      {"(F40.1)", {f(1e30f)}, "       1000000015047466219876688855040.0\n"},
      // x * 10^d rounds to a tie in double arithmetic, the binary value does not
      {"(F5.2,F5.2)", {d(0.015), d(0.025)}, " 0.01 0.03\n"},
      // Ew.d: exponent beyond 99 without the letter, leading zero dropped when tight
      {"(E13.5)", {d(12.5)}, "  0.12500E+02\n"},
      {"(E13.5)", {d(1.234e100)}, "  0.12340+101\n"},
      {"(E13.5)", {d(-1.234e-100)}, " -0.12340E-99\n"},
      {"(E10.4)", {d(0.1234)}, "0.1234E+00\n"},
      {"(E9.4)", {d(0.1234)}, ".1234E+00\n"},
      {"(E10.4)", {d(-0.1234)}, "-.1234E+00\n"},
      {"(E9.4)", {d(-0.1234)}, "*********\n"},
      {"(E10.4)", {d(-1.234e99)}, "-.1234+100\n"},
      {"(E13.5)", {d(-0.0)}, " -0.00000E+00\n"},
      {"(E12.1)", {d(0.25)}, "     0.2E+00\n"},
      {"(E12.4)", {d(0.99995e100)}, "  0.1000+101\n"},
      {"(E12.4)", {d(std::numeric_limits<double>::max())}, "  0.1798+309\n"},
      {"(E12.4)", {d(std::numeric_limits<double>::denorm_min())}, "  0.4941-323\n"},
      {"(E12.4)", {f(-std::numeric_limits<float>::min())}, " -0.1175E-37\n"},
      {"(E30.20)", {f(0.1f)}, "    0.10000000149011611938E+00\n"},
      {"(E9.1,E9.1)", {d(0.015), d(0.025)}, "  0.1E-01  0.3E-01\n"},
      // kP on E and F
      {"(1PE14.5)", {d(12.5)}, "   1.25000E+01\n"},
      {"(1PE12.4)", {d(9.99995e99)}, "  1.0000+100\n"},
      {"(1PE9.4)", {d(12.5)}, "*********\n"},
      {"(1PE7.0)", {d(-0.5)}, "-5.E-01\n"},
      {"(-2PE12.4)", {d(12.5)}, "  0.0012E+04\n"},
      {"(5PE12.4)", {d(12.5)}, "  12500.E-03\n"},
      {"(2PE12.4)", {d(0.0)}, "  00.000E+00\n"},
      {"(3PE12.4)", {d(-0.0)}, " -000.00E+00\n"},
      {"(-2PE12.4)", {d(0.0)}, "  0.0000E+00\n"},
      {"(6PE12.4)", {d(12.5)}, "************\n"},
      {"(E12.0)", {d(0.35)}, "************\n"},
      {"(1PF10.4)", {d(-12.5)}, " -125.0000\n"},
      {"(-1PF10.4)", {d(-12.5)}, "   -1.2500\n"},
      {"(-2PF4.2)", {d(-1.0)}, "-.01\n"},
      {"(-3PF10.1,-3PF10.1,-3PF10.1,-3PF10.1)", {d(1450), d(1550), d(150), d(50)},
       "       1.4       1.6       0.2       0.0\n"},
      // The scale factor holds across groups and reversion, and acts on F.
      {"(1P,E12.4,(E12.4,F8.3))", {d(1.5), d(2.5), d(3.5), d(4.5), d(5.5)},
       "  1.5000E+00  2.5000E+00  35.000\n  4.5000E+00  55.000\n"},
      {"(E12.4,3(1P,E12.4),F8.3)", {d(1.5), d(2.5), d(3.5), d(4.5), d(5.5), d(6.5), d(7.5)},
       "  0.1500E+01  2.5000E+00  3.5000E+00  4.5000E+00  55.000\n  6.5000E+00  7.5000E+00\n"},
      {"(3X,1(1P,E14.5),2X,1(1P,E14.5),2X,1(1P,E14.5),2X,1(1P,E14.5))",
       {d(1.5), d(3.0), d(4.5), d(6.0), d(7.5), d(9.0)},
       "      1.50000E+00     3.00000E+00     4.50000E+00     6.00000E+00\n"
       "   7.50000E+00\n   9.00000E+00\n"},
      // NaN and infinities
      {"(F10.3)", {d(kNaN)}, "       NaN\n"},
      {"(F10.3)", {d(-kNaN)}, "       NaN\n"},
      {"(F10.3)", {d(kInf)}, "  Infinity\n"},
      {"(F10.3)", {d(-kInf)}, " -Infinity\n"},
      {"(F8.3)", {d(-kInf)}, "    -Inf\n"},
      {"(F3.1)", {d(kInf)}, "Inf\n"},
      {"(F3.1)", {d(-kInf)}, "***\n"},
      {"(F2.1)", {d(kNaN)}, "**\n"},
      {"(E14.5)", {f(-std::numeric_limits<float>::infinity())}, "     -Infinity\n"},
      // ... amid the values of a run, each field in its own place
      {"(4E18.10)", {d(1.5), d(kNaN), d(-kInf), d(-0.25)},
       "  0.1500000000E+01               NaN         -Infinity -0.2500000000E+00\n"},
      {"(4F6.2)", {d(0.5), d(kNaN), d(-kInf), d(-12.345)}, "  0.50   NaN  -Inf-12.35\n"},
      // Aw, A, Lw
      {"(A3)", {t("abcdef")}, "abc\n"},
      {"(A8)", {t("abcdef")}, "  abcdef\n"},
      {"(A)", {t(" a b ")}, " a b \n"},
      {"(L4,L1)", {b(true), b(false)}, "   TF\n"},
      // X, literals, and what happens when the items run out
      {"(F8.2,5X)", {d(0.35)}, "    0.35\n"},
      {"(F8.2,5X,'x')", {d(0.35), d(1.5)}, "    0.35     x\n    1.50     x\n"},
      {"(I3,1X,A1,2X)", {i(5)}, "  5\n"},
      {"(I3,1X,A1,2X)", {i(5), t("b")}, "  5 b\n"},
      {"(I3,2X,A)", {i(5), t("")}, "  5  \n"},
      {"(A,2X,A1)", {t(kLongText), t("b")}, kLongTextThenB.c_str()},
      {"(2X,'')", {}, "  \n"},
      {"(3X,'a',2X,I5)", {}, "   a\n"},
      {"(3X,I5)", {}, "\n"},
      {"(I2,3X,2E14.5)", {i(1)}, " 1\n"},
      {"(I2,3X,2F6.2)", {i(1)}, " 1\n"},
      {"(F8.2,'.dat')", {d(0.35)}, "    0.35.dat\n"},
      {"(F8.2,i4)", {d(0.35)}, "    0.35\n"},
      {"(100(I5,':',I5))", {i(1), i(2), i(3)}, "    1:    2    3:\n"},
      {"(' Reaction = ',i5)", {}, " Reaction = \n"},
      {"(I5)", {}, "\n"},
      {"()", {}, "\n"},
      {"(94('-'))", {}, "----------------------------------------------------------------------------------------------\n"},
      {"('it''s',\"a\"\"b\",I2)", {i(7)}, "it'sa\"b 7\n"},
      // Reversion: to the last top-level group with its repeat count, or to the start
      {"(I2,I3)", {i(1), i(2), i(3)}, " 1  2\n 3\n"},
      {"(I1,2(I2))", ints(1, 6), "1 2 3\n 4 5\n 6\n"},
      {"(2(I3,2(I2)),2X)", ints(1, 13), "  1 2 3  4 5 6\n  7 8 9 101112\n 13\n"},
      {"(A2,(I2),'|')", {t("ab"), i(1), i(2)}, "ab 1|\n 2|\n"},
      // Case, blanks and numeric conversions
      {" ( i3 , 2 x , f6.2 , e10.3 , 1p e10.3 , l2 , a ) ", {i(1), d(2), d(3), d(4), b(true), t("z")},
       "  1    2.00 0.300E+01 4.000E+00 Tz\n"},
      {"(F6.2,E10.3)", {i(3), i(-40)}, "  3.00-0.400E+02\n"},
      {"(I4,I4,I4)", {d(2.7), d(-2.7), d(kNaN)}, "   2  -2****\n"},
  };
  return table;
}

// Records built in place after "prefix|", over room that holds other text,
// so that a column the formatter leaves unwritten shows.
RecordText prefixOverJunk() {
  RecordText text;
  // Longer than anything a test here writes behind the prefix; the longest is 41 fields of 18
  // columns, 738 characters and a newline.
  const std::string junk(2000, '#');
  Format("(A)").apply(text, std::vector<OutItem>{t(junk)});
  // Resets the length before the prefix is written, since apply appends and would otherwise put it
  // after the junk.
  text.clear();
  Format("(A)").apply(text, std::vector<OutItem>{t("prefix|")});
  // The (A) format closes its record with a newline. Dropping that last character leaves the seven
  // of "prefix|", so the next apply goes on in the same line.
  text.truncate(text.size() - 1);
  return text;
}

TEST(Format, WritesRecordsAsFortranDoes) {
  for (const Case& c : cases()) {
    // One Format serves both applies, so a scale factor or position left over from the first would
    // show in the second.
    const Format format(c.literal);
    std::string out = "prefix|";
    format.apply(out, c.items);
    EXPECT_EQ(out, std::string("prefix|") + c.expected) << "literal " << c.literal;
    RecordText text = prefixOverJunk();
    format.apply(text, c.items);
    EXPECT_EQ(text.view(), std::string("prefix|") + c.expected) << "literal " << c.literal << ", in place";
  }
}

TEST(Format, RenderFlattensRangesAndFixedText) {
  const Format format("(A4,3I3,F5.1)");
  const FixedText<6> name("ab");
  // The vector supplies two items and the 3 a third, which together fill 3I3; 2.5f goes to F5.1.
  // The name reaches A4 with its trailing blanks, hence "ab" and two blanks: two characters alone
  // would be set to the right, as A8 does with "abcdef" in the table.
  EXPECT_EQ(format.render(name, std::vector<int>{1, 2}, 3, 2.5f), "ab    1  2  3  2.5\n");
  EXPECT_EQ(format.literal(), "(A4,3I3,F5.1)");
}

TEST(Format, RejectsBadLiterals) {
  // Some of these are close to accepted forms: "(I5 F8.2)" lacks a comma that only a scale factor
  // may go without, as in "1p e10.3", and "(())" is refused although "()" writes an empty record.
  for (const char* literal :
       {"", "I5", "(I5", "(I5))", "(I5) x", "(Q5)", "(I)", "(I5.2)", "(F8)", "(F8.)", "(E12)", "(L)",
        "('abc)", "(0I5)", "(I0)", "(A0)", "(5)", "(I5 F8.2)", "(P)", "(-2I5)", "(I5,)", "(,I5)", "(())",
        "(3'ab')", "(E12.4E3)", "(G12.4)", "(F1000.2)", "(200P,E12.4)", "(1000X,'a')"}) {
    // The braces matter: Format(literal) as a statement would declare a variable named literal
    // instead of constructing from it.
    EXPECT_THROW(Format{literal}, std::invalid_argument) << "literal " << literal;
  }
  // Nesting depth is bounded: 40 levels are refused and the 20 below are accepted, so a new limit
  // has to lie between the two.
  const std::string deep = std::string(40, '(') + "I1" + std::string(40, ')');
  EXPECT_THROW(Format{deep}, std::invalid_argument);
  EXPECT_NO_THROW(Format{std::string(20, '(') + "I1" + std::string(20, ')')});
}

TEST(Format, RejectsItemsItCannotWriteAndLeavesOutputAlone) {
  struct Bad {
    const char* literal;
    std::vector<OutItem> items;
  };
  // Besides wrong types, this holds formats that could never use up their items. "('Abort')" has
  // no descriptor for one, and "(I5,(' x'))" reverts to the group (' x'), which takes none, so a
  // second item would repeat it without end.
  std::vector<Bad> bad = {
      {"(I4)", {t("x")}},
      {"(F8.2)", {b(true)}},
      {"(I2,A4)", {i(1), i(2)}},
      {"(L2)", {i(1)}},
      {"('Abort')", {i(1)}},
      {"(I5,(' x'))", {i(1), i(2)}},
      // within runs of reals
      {"(3E18.10)", {d(1.0), t("x"), d(2.0)}},
      {"(3F6.2)", {d(1.0), d(2.0), b(true)}},
  };
  // Long runs (the vector loops), the wrong item deep inside.
  for (const char* literal : {"(40E18.10)", "(40F6.2)", "(40E14.7)"}) {
    std::vector<OutItem> items(40, d(0.5));
    // Item 38 of 40: 37 valid fields come before it, and none of them may be left in the output.
    items[37] = t("x");
    bad.push_back({literal, items});
  }
  for (const Bad& c : bad) {
    std::string out = "kept";
    EXPECT_THROW(Format(c.literal).apply(out, c.items), std::invalid_argument) << "literal " << c.literal;
    // A failed apply gives back the output as it was, even where earlier items, such as the first
    // of "(I2,A4)", could be written.
    EXPECT_EQ(out, "kept") << "literal " << c.literal;
    RecordText text = prefixOverJunk();
    EXPECT_THROW(Format(c.literal).apply(text, c.items), std::invalid_argument) << "literal " << c.literal;
    EXPECT_EQ(text.view(), "prefix|") << "literal " << c.literal << ", in place";
  }
  std::string out;
  // The literal refused above with two items is fine with one: the group prints its text, and
  // control ends at the last parenthesis because nothing is left to write.
  Format("(I5,(' x'))").apply(out, std::vector<OutItem>{i(1)});
  EXPECT_EQ(out, "    1 x\n");
  // The message names the item by its place in the whole write.
  try {
    // I5 takes item 1 and the run takes the rest. The text is third within the run but fourth in
    // the write, and the message has to count from the start of the write.
    Format("(i5,3E18.10)").apply(out, std::vector<OutItem>{i(1), d(1.0), d(2.0), t("x")});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("item 4 is a text"), std::string::npos) << e.what();
  }
}

// Reals given as such make the records their items would, whether one run
// takes them all or format control goes on (more reals than the run, other
// descriptors).
TEST(Format, RealsWriteAsTheirItems) {
  std::vector<double> reals;
  // Mixes signs and sizes so that some fields overflow: k = 3 gives -1.115, and k = 7 gives 2595,
  // which needs seven columns and fills F6.2 with asterisks. The added 0.005 puts many values next
  // to a tie at two decimals.
  for (int k = 0; k < 41; ++k) reals.push_back((k % 3 == 0 ? -1 : 1) * (k * 0.37 + 0.005) * (k % 7 == 0 ? 1e3 : 1));
  reals[5] = kNaN;
  reals[9] = -kInf;
  // Against 41 reals these are runs longer than the list, runs of just its length, a short run
  // that reverts after every three, and runs behind an I4, a blank skip or a scale factor.
  for (const char* literal : {"(5000F6.2)", "(41E18.10)", "(45F10.4)", "(50E12.4)", "(3F6.2)", "(I4,40F6.2)",
                              "(2X,41F6.2)", "(1P,41E18.10)"}) {
    std::vector<OutItem> items;
    for (const double v : reals) items.push_back(d(v));
    for (const std::size_t count : {reals.size(), std::size_t{1}, std::size_t{0}}) {
      std::string expected = "prefix|";
      // The expected text comes from the item path into a string, so this test compares two paths
      // with each other; the table above is what ties the item path to fixed text.
      Format(literal).apply(expected, std::span(items).first(count));
      RecordText text = prefixOverJunk();
      Format(literal).apply(text, std::span(reals).first(count));
      EXPECT_EQ(text.view(), expected) << literal << ", " << count << " reals";
    }
  }
}

// Integers in long runs of reals print as those reals would, in every loop.
TEST(Format, WritesIntegersInRunsOfRealsAsReals) {
  for (const char* literal : {"(40E18.10)", "(40F6.2)", "(40E14.7)", "(3F6.2)"}) {
    std::vector<OutItem> integers, reals;
    for (int k = 0; k < 40; ++k) {
      // Runs from 0 to -273 at k = 39. These convert to double exactly, so the two lists hold
      // equal values. From k = 15 on the odd ones, such as -105.00, overflow F6.2, and both lists
      // must then give asterisks.
      const int v = (k % 2 == 0 ? 1 : -1) * k * 7;
      integers.push_back(i(v));
      reals.push_back(d(static_cast<double>(v)));
    }
    std::string fromIntegers, fromReals;
    Format(literal).apply(fromIntegers, integers);
    Format(literal).apply(fromReals, reals);
    EXPECT_EQ(fromIntegers, fromReals) << literal;
  }
}

// Reals get just the digits their own precision needs: 0.1f gives 0.1 here, where F40.30 spells
// out 0.100000001490116119384765625000. The ">" shows that the text is appended, with no blank or
// newline added.
TEST(AppendFree, WritesItemsInShortForm) {
  const std::vector<std::pair<OutItem, const char*>> table = {
      {i(-7), "-7"},
      {i(123456789012LL), "123456789012"},
      {f(0.1f), "0.1"},
      {d(0.1), "0.1"},
      {f(1.0e30f), "1e+30"},
      {d(-2.5), "-2.5"},
      {d(kNaN), "NaN"},
      {d(-kInf), "-Infinity"},
      {b(true), "T"},
      {b(false), "F"},
      {t(" as is "), " as is "},
  };
  for (const auto& [item, expected] : table) {
    std::string out = ">";
    appendFree(out, item);
    EXPECT_EQ(out, std::string(">") + expected);
  }
}

}  // namespace
}  // namespace corvane
