/*
 * Checks readGroup, which finds a named group such as &INPUT in a stream and stores its values in
 * the variables that a Group lists. The tests work on a State through inputGroup. Valid texts are
 * compared with a second State changed by hand, faulty ones by error kind and message. Further
 * tests cover where the stream stands after a group, what stays assigned after an error, and
 * random damage to valid input.
 */
#include "run/group_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/fixed_text.hpp"
#include "run/table.hpp"

namespace corvane {
namespace {

using Kind = GroupReadError::Kind;

// Variables of the test group INPUT with distinct defaults. Arrays live on the
// heap so that the sanitizers see any write past their ends.
struct State {
  // Within the integer, real and text arrays no two elements share a default, so a value stored in
  // the wrong place, or a null that changes something, shows up in the comparison.
  State() {
    for (int i = 1; i <= 5; ++i) ia(i) = 10 * i;
    for (int i = 0; i <= 5; ++i) ra(i) = static_cast<float>(i) + 0.5f;
    for (int i = 1; i <= 4; ++i) la(i) = i % 2 == 1;
    sa(1).assign("ab");
    sa(2).assign("cd");
    sa(3).assign("ef");
  }

  int n = -7;
  int t = 0;  // a key named like a logical value
  Table<int, 1> ia{{5}};
  float r = 0.25f;
  Table<float, 1> ra{{6}, {0}};  // RA(0:5)
  bool l = true;
  Table<bool, 1> la{{4}};
  FixedText<8> s{"default"};
  Table<FixedText<5>, 1> sa{{3}};
};

Group inputGroup(State& st) {
  Group g("INPUT");
  g.scalar("N", st.n)
      .scalar("T", st.t)
      .array("IA", st.ia.view())
      .scalar("R", st.r)
      .array("RA", st.ra.view())
      .scalar("L", st.l)
      .array("LA", st.la.view())
      .scalar("S", st.s)
      .array("SA", st.sa.view());
  return g;
}

std::string render(const State& st) {
  std::ostringstream out;
  // Nine significant digits tell any two different float values apart. Negative zero prints as -0,
  // which the case reals_tiny relies on to see that -1e-60 keeps its sign.
  out << std::setprecision(9) << "N=" << st.n << " T=" << st.t << " IA=";
  for (int v : st.ia) out << v << ' ';
  out << "R=" << st.r << " RA=";
  for (float v : st.ra) out << v << ' ';
  out << "L=" << st.l << " LA=";
  for (bool v : st.la) out << v;
  out << " S=[" << st.s.full() << "] SA=";
  for (const auto& v : st.sa) out << '[' << v.full() << ']';
  return out.str();
}

// One readable group. Its name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct ValidCase {
  const char* name;
  std::string text;
  std::function<void(State&)> expect;  // changes to the defaults
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidGroup : public testing::TestWithParam<ValidCase> {};

// The reader changes one State and the expect function another. Comparing everything means that a
// variable the text does not name must have kept its default.
TEST_P(ValidGroup, AssignsTheGivenValuesAndKeepsTheRest) {
  const ValidCase& c = GetParam();
  State actual;
  std::istringstream in(c.text);
  ASSERT_NO_THROW(readGroup(in, inputGroup(actual))) << c.text;
  State expected;
  c.expect(expected);
  EXPECT_EQ(render(actual), render(expected)) << c.text;
}

// 300 zeros and then 15 make 1.5e-301, and e301 brings that back to 1.5. Neither part fits in a
// float alone, so handling them apart in that type would miss the value.
const std::string kLongRealText = "0." + std::string(300, '0') + "15e301";  // 1.5

// Two null rows traced: IA=1,,3 , ,5 sets elements 1, 3 and 5 and leaves 20 and 40 in the others;
// IA=2*,8 skips two elements and puts 8 in the third. A line end followed by a comma is one
// separator, so no null arises there. Nulls past the last element are accepted, while values there
// are errors.
INSTANTIATE_TEST_SUITE_P(
    GroupReader, ValidGroup,
    testing::Values(
        ValidCase{"integers", "&INPUT N=5 T=+3 /", [](State& s) { s.n = 5; s.t = 3; }},
        ValidCase{"integer_limits", "&INPUT N=2147483647 T=-2147483648 /",
                  [](State& s) { s.n = 2147483647; s.t = -2147483647 - 1; }},
        ValidCase{"reals_decimal", "&INPUT R=-1.5 RA=2. .25 -3 007 /",
                  [](State& s) { s.r = -1.5f; s.ra(0) = 2; s.ra(1) = 0.25f; s.ra(2) = -3; s.ra(3) = 7; }},
        ValidCase{"reals_exponent", "&INPUT RA=1e3 1.5E-2 -2.5d+1 4D2 1.5-3 +2.5+1 /",
                  [](State& s) {
                    // A d may stand for e, and the letter may be left out before a sign: 1.5-3 is
                    // 0.0015 and +2.5+1 is 25. RA starts at index 0, so the six values fill it
                    // exactly.
                    s.ra(0) = 1e3f; s.ra(1) = 1.5e-2f; s.ra(2) = -25; s.ra(3) = 400; s.ra(4) = 1.5e-3f;
                    s.ra(5) = 25;
                  }},
        ValidCase{"reals_tiny", "&INPUT R=-1e-60 RA=1e-40 1e-99999999999 /",
                  [](State& s) { s.r = -0.0f; s.ra(0) = 1e-40f; s.ra(1) = 0; }},
        ValidCase{"real_long_mantissa", "&INPUT R=" + kLongRealText + " /", [](State& s) { s.r = 1.5f; }},
        ValidCase{"logicals", "&INPUT L=F LA=F .TRUE. .FALSE. T /",
                  [](State& s) {
                    s.l = false;
                    // The last T stands before the slash and not before an equals sign, so it is a
                    // value for LA(4), although the group also has a key T.
                    s.la(1) = false; s.la(2) = true; s.la(3) = false; s.la(4) = true;
                  }},
        ValidCase{"logical_spellings", "&INPUT LA=.t. f. true .False /",
                  [](State& s) { s.la(1) = true; s.la(2) = false; s.la(3) = true; s.la(4) = false; }},
        ValidCase{"texts", "&INPUT S='it''s' SA=\"a\"\"b\" 'x y' '' /",
                  [](State& s) {
                    // A doubled quote inside a text stands for one. The pair '' alone is an empty
                    // text and replaces the default of SA(3); a null would have kept ef.
                    s.s.assign("it's");
                    s.sa(1).assign("a\"b"); s.sa(2).assign("x y"); s.sa(3).assign("");
                  }},
        ValidCase{"text_cut_to_length", "&INPUT S='abcdefghij' SA(3)=\"123456\" /",
                  [](State& s) { s.s.assign("abcdefgh"); s.sa(3).assign("12345"); }},
        ValidCase{"text_keeps_separators", "&INPUT S='a,b/c!&END' /",
                  [](State& s) { s.s.assign("a,b/c!&E"); }},
        ValidCase{"array_from_first_element", "&INPUT IA=1 2 RA=7 /",
                  [](State& s) { s.ia(1) = 1; s.ia(2) = 2; s.ra(0) = 7; }},
        ValidCase{"array_from_element", "&INPUT IA(4)=8 9 RA(0)=1 RA( 5 )=6 LA(4)=F /",
                  [](State& s) { s.ia(4) = 8; s.ia(5) = 9; s.ra(0) = 1; s.ra(5) = 6; s.la(4) = false; }},
        ValidCase{"repeat_counts", "&INPUT IA=2*7 3*-1 LA(2)=3*F SA(2)=2*'zz' /",
                  [](State& s) {
                    // 2*7 fills elements 1 and 2, and 3*-1 the remaining three; the sign belongs
                    // to the value and not to the count. LA(2) and SA(2) show repeats that start
                    // inside an array and end exactly at its last element.
                    s.ia(1) = s.ia(2) = 7; s.ia(3) = s.ia(4) = s.ia(5) = -1;
                    s.la(2) = s.la(3) = s.la(4) = false; s.sa(2).assign("zz"); s.sa(3).assign("zz");
                  }},
        ValidCase{"null_values", "&INPUT IA=1,,3 , ,5 RA=,2 /",
                  [](State& s) { s.ia(1) = 1; s.ia(3) = 3; s.ia(5) = 5; s.ra(1) = 2; }},
        ValidCase{"null_repeats", "&INPUT IA=2*,8 RA=3* 9 /", [](State& s) { s.ia(3) = 8; s.ra(3) = 9; }},
        ValidCase{"nulls_past_the_end_ignored", "&INPUT N=1,, IA(5)=2,3*, /",
                  [](State& s) { s.n = 1; s.ia(5) = 2; }},
        ValidCase{"empty_value_list", "&INPUT N= T=4 /", [](State& s) { s.t = 4; }},
        ValidCase{"case_insensitive", "&input n=3 iA(2)=4 Sa(1)='q' &End",
                  [](State& s) { s.n = 3; s.ia(2) = 4; s.sa(1).assign("q"); }},
        ValidCase{"closed_by_end", "&INPUT N=1 &END", [](State& s) { s.n = 1; }},
        ValidCase{"closed_by_slash_after_value", "&INPUT N=1/", [](State& s) { s.n = 1; }},
        ValidCase{"empty_groups", "&INPUT /", [](State&) {}},
        ValidCase{"empty_group_slash_after_name", "&INPUT/", [](State&) {}},
        ValidCase{"comma_after_name", "&INPUT, N=2 /", [](State& s) { s.n = 2; }},
        ValidCase{"text_before_marker", "header N=99\n x &INPUTX N=9 /\n&OTHER N=8 /\ntitle &INPUT N=1 /",
                  [](State& s) { s.n = 1; }},
        ValidCase{"multi_line_with_comments", "&INPUT\n  N = 4 ! N=5 /\n  IA =\n 1,\n 2\n! /\n/",
                  [](State& s) { s.n = 4; s.ia(1) = 1; s.ia(2) = 2; }},
        ValidCase{"line_end_then_comma_is_one_separator", "&INPUT IA=1\n,2 /",
                  [](State& s) { s.ia(1) = 1; s.ia(2) = 2; }},
        ValidCase{"line_ends_around_equals", "&INPUT N\n= 4 IA (2)\n=5 /",
                  [](State& s) { s.n = 4; s.ia(2) = 5; }},
        ValidCase{"logical_values_and_key_t", "&INPUT LA=F T T=5 L=F /",
                  [](State& s) { s.la(1) = false; s.la(2) = true; s.t = 5; s.l = false; }},
        ValidCase{"tabs_and_carriage_returns", "&INPUT\tN=2\r\n IA=3\t4\r\n/\r\n",
                  [](State& s) { s.n = 2; s.ia(1) = 3; s.ia(2) = 4; }},
        ValidCase{"key_given_twice", "&INPUT N=1 N=2 /", [](State& s) { s.n = 2; }},
        ValidCase{"long_line", "&INPUT" + std::string(100000, ' ') + "N=3" + std::string(100000, ',') + "/",
                  [](State& s) { s.n = 3; }}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  Kind kind;
  std::vector<std::string> inMessage;  // key and offending text
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class BadGroup : public testing::TestWithParam<ErrorCase> {};

TEST_P(BadGroup, ThrowsWithKindAndMessage) {
  const ErrorCase& c = GetParam();
  State st;
  std::istringstream in(c.text);
  try {
    readGroup(in, inputGroup(st));
    ADD_FAILURE() << "no error for: " << c.text;
  } catch (const GroupReadError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    for (const std::string& part : c.inMessage)
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// Malformed is for a group whose text is wrong, EndOfInput for a stream that ends before the group
// is found or closed. In the second case the message has to name the group.
const Kind kMalformed = Kind::Malformed;
const Kind kEnd = Kind::EndOfInput;

// Some rows sit at limits: 2147483648 is one more than a 32-bit int holds, and 1e39 exceeds the
// largest float, near 3.4e38. IA(4)=3*0 would need elements 4 to 6 of an array that ends at 5, and
// a count of 2147483647 would overflow an int if added to an index. A slash in quotes or after !
// does not close a group, so those inputs end too early.
INSTANTIATE_TEST_SUITE_P(
    GroupReader, BadGroup,
    testing::Values(
        ErrorCase{"two_decimal_points", "&INPUT R=1.2.3 /", kMalformed, {"R", "'1.2.3'"}},
        ErrorCase{"letters_for_integer", "&INPUT N=abc /", kMalformed, {"N", "'abc'"}},
        ErrorCase{"real_for_integer", "&INPUT N=1.5 /", kMalformed, {"N", "'1.5'"}},
        ErrorCase{"integer_overflow", "&INPUT T=2147483648 /", kMalformed, {"T", "'2147483648'"}},
        ErrorCase{"sign_only", "&INPUT N=- /", kMalformed, {"N", "'-'"}},
        ErrorCase{"real_overflow", "&INPUT R=1e39 /", kMalformed, {"R", "'1e39'"}},
        ErrorCase{"real_infinity", "&INPUT R=inf /", kMalformed, {"R", "'inf'"}},
        ErrorCase{"real_exponent_without_digits", "&INPUT RA=1.5e /", kMalformed, {"RA", "'1.5e'"}},
        ErrorCase{"real_hex", "&INPUT R=0x1p3 /", kMalformed, {"R", "'0x1p3'"}},
        ErrorCase{"logical_digit", "&INPUT L=1 /", kMalformed, {"L", "'1'"}},
        ErrorCase{"logical_word", "&INPUT LA=T TX /", kMalformed, {"LA", "'TX'"}},
        ErrorCase{"unquoted_text", "&INPUT S=abc /", kMalformed, {"S", "'abc'"}},
        ErrorCase{"unterminated_quote", "&INPUT S='abc\n/\n", kMalformed, {"S", "abc"}},
        ErrorCase{"text_after_quote", "&INPUT S='a'b /", kMalformed, {"S", "'b'"}},
        ErrorCase{"text_for_integer", "&INPUT N='5' /", kMalformed, {"N", "'5'"}},
        ErrorCase{"unknown_key", "&INPUT N=1 NX=1 /", kMalformed, {"'NX'"}},
        ErrorCase{"missing_equals", "&INPUT N 5 /", kMalformed, {"N", "'5'"}},
        ErrorCase{"value_without_key", "&INPUT =5 /", kMalformed, {"'=5'"}},
        ErrorCase{"index_above_range", "&INPUT IA(6)=1 /", kMalformed, {"IA", "6"}},
        ErrorCase{"index_below_lower_bound_0", "&INPUT RA(-1)=1 /", kMalformed, {"RA", "-1"}},
        ErrorCase{"index_below_lower_bound_1", "&INPUT IA(0)=1 /", kMalformed, {"IA", "0"}},
        ErrorCase{"index_overflow", "&INPUT IA(99999999999)=1 /", kMalformed, {"IA", "99999999999"}},
        ErrorCase{"index_on_scalar", "&INPUT N(1)=1 /", kMalformed, {"N"}},
        ErrorCase{"index_range", "&INPUT IA(1:2)=1 /", kMalformed, {"IA", "1:2"}},
        ErrorCase{"too_many_values_array", "&INPUT IA=1 2 3 4 5 6 /", kMalformed, {"IA", "'6'"}},
        ErrorCase{"too_many_values_from_element", "&INPUT RA(4)=1 2 3 /", kMalformed, {"RA", "'3'"}},
        ErrorCase{"too_many_values_scalar", "&INPUT N=1 2 /", kMalformed, {"N", "'2'"}},
        ErrorCase{"too_many_values_text", "&INPUT S='a' 'b' /", kMalformed, {"S", "'b'"}},
        ErrorCase{"repeat_past_the_end", "&INPUT IA(4)=3*0 /", kMalformed, {"IA", "'3*0'"}},
        ErrorCase{"huge_repeat", "&INPUT IA=2147483647*0 /", kMalformed, {"IA", "2147483647*0"}},
        ErrorCase{"zero_repeat", "&INPUT IA=0*1 /", kMalformed, {"IA", "0*"}},
        ErrorCase{"repeat_overflow", "&INPUT IA=99999999999*1 /", kMalformed, {"IA", "99999999999*"}},
        ErrorCase{"ampersand_not_end", "&INPUT N=1 &ENDX", kMalformed, {"&ENDX"}},
        ErrorCase{"next_group_inside", "&INPUT N=1\n&SYST /", kMalformed, {"&SYST"}},
        ErrorCase{"empty_input", "", kEnd, {"INPUT"}},
        ErrorCase{"no_marker", "INPUT N=1 /\n", kEnd, {"INPUT"}},
        ErrorCase{"only_longer_name", "&INPUTX N=1 /\n", kEnd, {"INPUT"}},
        ErrorCase{"only_other_group", "&SYST N=1 /\n", kEnd, {"INPUT"}},
        ErrorCase{"not_closed", "&INPUT N=1\n IA=2,\n", kEnd, {"INPUT"}},
        ErrorCase{"closing_only_in_quotes", "&INPUT S='/' SA='&END'", kEnd, {"INPUT"}},
        ErrorCase{"closing_only_in_comment", "&INPUT N=1 ! /", kEnd, {"INPUT"}},
        ErrorCase{"input_ends_after_key", "&INPUT N", kEnd, {"INPUT"}},
        ErrorCase{"input_ends_after_equals", "&INPUT N=\n", kEnd, {"INPUT"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Reading is not undone on failure: N and IA(1) are stored before x is refused as the next value.
// A caller that needs the old values has to keep a copy.
TEST(GroupReader, ValuesBeforeAnErrorStayAssigned) {
  State st;
  std::istringstream in("&INPUT N=4 IA=1 x /");
  EXPECT_THROW(readGroup(in, inputGroup(st)), GroupReadError);
  EXPECT_EQ(st.n, 4);
  EXPECT_EQ(st.ia(1), 1);
}

// The caller reads on from the line after the closing marker: the second
// group of the steering, or the table of a measurement file.
TEST(GroupReader, StreamContinuesOnTheLineAfterTheClosingMarker) {
  State st;
  int ns = 0;
  Group syst("SYST");
  syst.scalar("NS", ns);
  // Both closing markers are followed by text on their own line, which has to be skipped, and a
  // title line comes before the first group. The row of numbers is data that the caller reads
  // itself.
  std::istringstream in(
      "steering\n&INPUT N=1 / rest of line\n&SYST NS=2\n&END trailing text\n1.0 2.0 3.0\n"
      "&INPUT LA=T\n\n / \nnext line\n");
  std::string line;

  readGroup(in, inputGroup(st));
  readGroup(in, syst);
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "1.0 2.0 3.0");
  EXPECT_EQ(st.n, 1);
  EXPECT_EQ(ns, 2);

  // A logical value at a line end makes the reader look ahead for '=':
  // the lines it looked at still belong to the group.
  readGroup(in, inputGroup(st));
  // After LA=T come an empty line and one with the slash, with no equals sign on the way. T is
  // thus a value, the group closes, and the stream stands after the line with the slash, not after
  // the one with T.
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "next line");
}

TEST(GroupReader, GroupClosedOnTheLastLineWithoutLineEnd) {
  State st;
  std::istringstream in("&INPUT N=6 /");
  readGroup(in, inputGroup(st));
  EXPECT_EQ(st.n, 6);
  // The first group was complete without a line end, but now nothing is left, and a call that
  // finds no group has to throw.
  EXPECT_THROW(readGroup(in, inputGroup(st)), GroupReadError);
}

// Wrong definitions come from the calling code and raise std::invalid_argument, apart from the
// GroupReadError used for bad input. Keys ignore case, so a duplicates A; a key cannot start with
// a digit, nor a group name with an ampersand.
TEST(GroupReader, BadKeyDefinitionsAreRejected) {
  int a = 0;
  int b = 0;
  Group g("G");
  g.scalar("A", a);
  EXPECT_THROW(g.scalar("a", b), std::invalid_argument);
  EXPECT_THROW(g.scalar("1B", b), std::invalid_argument);
  EXPECT_THROW(Group("&G"), std::invalid_argument);
}

// Damaged copies of valid groups: every one is read or rejected with a
// GroupReadError, never anything else. Under the sanitizers this also proves
// that no input makes the reader touch memory outside the variables.
TEST(GroupReader, DamagedInputIsReadOrRejected) {
  const std::vector<std::string> seeds = {
      "&INPUT N=5 T=+3 IA(2)=2*7, ,1 /\n", "&INPUT R=-1.5e3 RA(0)=.25 1d-2 3*4.5 &END\n",
      "x &INPUT LA=T .FALSE. L=F S='it''s' SA(2)=\"a\" 'b' /\n",
      "&INPUT\n N = 1 ! c\n IA =\n 1,\n 2\n/\nnext\n"};
  const std::string specials = "&/=,'\"*().!-+eEdD0123456789 \n\tTF";
  std::mt19937 rng(20240611);
  int rejected = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    // Applies one to four edits. An earlier edit may empty the text, and the loop must then stop,
    // because the next position is taken modulo the size.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.insert(at, 1, specials[rng() % specials.size()]); break;
        // Asks for up to four characters; erase takes fewer when the text ends sooner.
        case 2: text.erase(at, 1 + rng() % 4); break;
        case 3: text.resize(at); break;
      }
    }
    State st;
    std::istringstream in(text);
    // An exception of another type leaves the try block and fails the test, while a damaged text
    // that still reads is accepted.
    try {
      readGroup(in, inputGroup(st));
    } catch (const GroupReadError&) {
      ++rejected;
    }
  }
  // Guards against edits so mild that no error path is ever reached.
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace corvane
