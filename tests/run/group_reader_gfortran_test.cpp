// Differential test: generated groups are read by gfortran's namelist input
// and by readGroup, and the resulting variables must agree bit for bit. The
// generator only writes forms on which the two are meant to agree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/fixed_text.hpp"
#include "run/group_reader.hpp"
#include "run/table.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kCases = 3000;

// Reads group ORACLE until the end of the file named by the first argument;
// prints, per group, the variables in a form that compares exactly: integers,
// real bit patterns, T/F, texts with their trailing blanks between brackets.
const char* const kOracleProgram = R"(program read_groups
  implicit none
  integer :: i1, ia(5), ios, k
  real(4) :: r1, ra(0:5)
  logical :: l1, la(4)
  character(len=8) :: s1
  character(len=5) :: sa(3)
  character(len=4096) :: path
  namelist /oracle/ i1, ia, r1, ra, l1, la, s1, sa
  call get_command_argument(1, path)
  open(10, file=trim(path), status='old', action='read')
  do
    i1 = -7
    ia = [(10*k, k=1,5)]
    r1 = 0.25
    ra = [(k + 0.5, k=0,5)]
    l1 = .true.
    la = [.true., .false., .true., .false.]
    s1 = 'default'
    sa = ['ab', 'cd', 'ef']
    read(10, nml=oracle, iostat=ios)
    if (ios < 0) exit
    if (ios > 0) then
      write(*,'(A,I0)') 'ERROR ', ios
      exit
    end if
    write(*,'(A,*(1X,I0))') 'I', i1, ia
    write(*,'(A,*(1X,I0))') 'R', transfer(r1, 0), transfer(ra, [0])
    write(*,'(A,*(1X,L1))') 'L', l1, la
    write(*,'(A,*(:,1X,"[",A,"]"))') 'S', s1, sa
  end do
end program
)";

// The same variables and defaults on our side.
struct Variables {
  // The defaults must equal those the Fortran program sets at the top of its loop, since elements
  // that no group assigns are printed too. LA becomes T F T F and RA 0.5 to 5.5.
  Variables() {
    for (int k = 1; k <= 5; ++k) ia(k) = 10 * k;
    for (int k = 0; k <= 5; ++k) ra(k) = static_cast<float>(k) + 0.5f;
    for (int k = 1; k <= 4; ++k) la(k) = k % 2 == 1;
    sa(1).assign("ab");
    sa(2).assign("cd");
    sa(3).assign("ef");
  }

  int i1 = -7;
  Table<int, 1> ia{{5}};
  float r1 = 0.25f;
  Table<float, 1> ra{{6}, {0}};
  bool l1 = true;
  Table<bool, 1> la{{4}};
  FixedText<8> s1{"default"};
  Table<FixedText<5>, 1> sa{{3}};

  // What is read through the Group lands in this object's members, so the object must outlive it.
  // Keys, types and bounds have to match the oracle namelist.
  Group group() {
    Group g("ORACLE");
    g.scalar("I1", i1)
        .array("IA", ia.view())
        .scalar("R1", r1)
        .array("RA", ra.view())
        .scalar("L1", l1)
        .array("LA", la.view())
        .scalar("S1", s1)
        .array("SA", sa.view());
    return g;
  }

  // Four lines as the oracle program prints them.
  std::string print() const {
    std::ostringstream out;
    out << "I " << i1;
    for (int v : ia) out << ' ' << v;
    // Prints the bits and not a decimal: 0.25 comes out as 1048576000, and -0.0 differs from 0.0.
    // The Fortran side does the same with transfer.
    out << "\nR " << std::bit_cast<std::int32_t>(r1);
    for (float v : ra) out << ' ' << std::bit_cast<std::int32_t>(v);
    out << "\nL " << (l1 ? 'T' : 'F');
    for (bool v : la) out << ' ' << (v ? 'T' : 'F');
    out << "\nS [" << s1.full() << ']';
    for (const auto& v : sa) out << " [" << v.full() << ']';
    return out.str();
  }
};

// Writes random groups of ORACLE. Draws use plain modulo on mt19937 output so
// that the cases are the same with every standard library.
class Generator {
 public:
  // A case is optional junk, an optional foreign group, the ORACLE group with zero to six
  // assignments, and optional junk after the closing marker. Keys may repeat, so a later
  // assignment can overwrite an earlier one.
  std::string nextCase() {
    std::string text;
    if (chance(30)) text += junk() + "\n";
    // The marker name inside a quoted text of another group must not start a read in either
    // reader.
    if (chance(15)) text += "&other x=1, y='a&oracle' /\n";
    if (chance(20)) text += junk() + " ";
    text += "&" + anyCase("oracle") + (chance(50) ? " " : "\n");
    for (int n = below(7); n > 0; --n) text += assignment() + separator();
    text += chance(50) ? "/" : anyCase("&end");
    // This text shares the line of the closing marker, and both readers have to drop it before the
    // next group.
    if (chance(30)) text += " " + junk();
    return text + "\n";
  }

 private:
  // Gives 0 to n - 1; n must be positive, as it is the divisor.
  int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  // Returns a reference into the argument. When that is a braced list, the vector dies at the end
  // of the full expression, so callers must copy the result at once, as the functions returning
  // std::string do.
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }

  char charOf(const std::string& chars) {
    return chars[static_cast<std::size_t>(below(static_cast<int>(chars.size())))];
  }

  std::string anyCase(std::string_view word) {
    std::string out;
    for (char c : word) out += (c >= 'a' && c <= 'z' && chance(50)) ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }

  std::string junk() {
    // No ampersand or quote is among the letters, so junk can never open a group or a text by
    // itself.
    static const std::string letters = "abcxyz 0123456789.";
    std::string out = "header";
    for (int n = below(20); n > 0; --n) out += charOf(letters);
    return out;
  }

  // Between values and assignments. No line end right before a comma:
  // gfortran reads a null value there.
  std::string separator() { return pick<std::string>({" ", ",", ", ", " , ", "\n", ",\n", "  \n  ", "\t"}); }
  // Each choice holds exactly one comma. Blanks alone would not mark a null value, so the
  // neighbours of a plain null need one of these.
  std::string commaSeparator() { return pick<std::string>({",", ", ", " ,", " , ", ",\n"}); }
  std::string equals() { return pick<std::string>({"=", " = ", "= ", " ="}); }

  std::string digits(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
    return out;
  }

  std::string integer() {
    switch (below(5)) {
      case 0: return std::to_string(below(100));
      case 1: return std::to_string(below(2000001) - 1000000);
      case 2: return "+" + std::to_string(below(100000));
      case 3: return pick<std::string>({"2147483647", "-2147483647", "-2147483648", "0", "-0"});
      default: return "00" + std::to_string(below(1000));
    }
  }

  std::string real() {
    std::string out = pick<std::string>({"", "", "-", "+"});
    const int whole = below(7);
    const int fraction = below(9);
    // Each form has at least one digit: with whole and fraction both 0, the second one gives a
    // point and one digit, such as .7, and not a lone point.
    switch (below(4)) {
      case 0: out += digits(whole + 1); break;
      case 1: out += digits(whole) + "." + digits(fraction + 1); break;
      case 2: out += digits(whole + 1) + "."; break;
      default: out += digits(whole + 1) + "." + digits(fraction); break;
    }
    // The ranges keep values finite in real(4): at most 7 whole digits with exponent 29 stay below
    // 1E36, under the limit near 3.4E38. Exponents -40 to -69 go the other way, towards subnormal
    // numbers and zero.
    switch (below(8)) {
      case 0:
      case 1:
      case 2: break;
      case 3: out += pick<std::string>({"-", "+"}) + std::to_string(below(25)); break;  // 1.5-3
      case 4: out += charOf("eEdD") + pick<std::string>({"-4", "-5", "-6"}) + digits(1); break;  // tiny
      default: out += charOf("eEdD") + pick<std::string>({"", "+", "-"}) + std::to_string(below(30));
    }
    return out;
  }

  std::string logical() {
    // Not TRUE/FALSE without dots: gfortran's look-ahead for a following
    // "=" misreads them before a closing '/'.
    return pick<std::string>(
        {"T", "F", "t", "f", ".TRUE.", ".FALSE.", ".true.", ".false.", ".T.", ".F.", ".t", ".f"});
  }

  std::string text() {
    static const std::string chars = "abcXYZ019 ,/&!=*().-'\"";
    const char quote = chance(50) ? '\'' : '"';
    std::string out(1, quote);
    // Up to ten characters go into variables of length 8 or 5, so cutting is tested as well as
    // padding.
    for (int n = below(11); n > 0; --n) {
      const char c = charOf(chars);
      out += c;
      // The enclosing quote is doubled inside the text: the characters a and ' between single
      // quotes become 'a'''. The other quote character stands alone.
      if (c == quote) out += c;
    }
    return out + quote;
  }

  std::string value(char type) {
    switch (type) {
      case 'I': return integer();
      case 'R': return real();
      case 'L': return logical();
      default: return text();
    }
  }

  std::string assignment() {
    struct Key {
      const char* name;
      char type;
      int lower, upper;
      bool isArray;
    };
    static const std::vector<Key> keys = {{"i1", 'I', 1, 1, false}, {"ia", 'I', 1, 5, true},
                                          {"r1", 'R', 1, 1, false}, {"ra", 'R', 0, 5, true},
                                          {"l1", 'L', 1, 1, false}, {"la", 'L', 1, 4, true},
                                          {"s1", 'S', 1, 1, false}, {"sa", 'S', 1, 3, true}};
    const Key& key = pick(keys);
    std::string out = anyCase(key.name);
    int first = key.lower;
    if (key.isArray && chance(50)) {
      // Starting at RA(3) leaves 5 - 3 + 1 = 3 slots, the most that valueList may fill; a scalar
      // has one.
      first = key.lower + below(key.upper - key.lower + 1);
      out += (chance(80) ? "(" : "( ") + std::to_string(first) + (chance(80) ? ")" : " )");
    }
    out += equals();
    return out + valueList(key.type, key.upper - first + 1);
  }

  // Values, repeats and nulls for at most `slots` elements. A null is never
  // last (gfortran is inconsistent about nulls before the closing marker) and
  // the separators around a plain null are commas.
  std::string valueList(char type, int slots) {
    std::vector<std::string> items;  // "" is a plain null
    // left counts the elements still to be covered and starts between 1 and slots. A repeat is at
    // most left, so the list does not run past the end of the array.
    for (int left = 1 + below(slots); left > 0;) {
      const int repeat = chance(25) ? 1 + below(left) : 1;
      // The test on left is what keeps a null from being last: with 2 left and a repeat of 2, the
      // item gets a value.
      const bool null = left > repeat && chance(15);
      // A count of 1 is written out now and then, as in 1*5. A null with a count, such as 3*, is
      // not an empty item and may be followed by any separator.
      if (repeat > 1 || chance(10)) {
        items.push_back(std::to_string(repeat) + "*" + (null ? "" : value(type)));
      } else {
        items.push_back(null ? "" : value(type));
      }
      left -= repeat;
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += items[i];
      if (i + 1 == items.size()) break;
      const bool nullAround = items[i].empty() || items[i + 1].empty();
      out += nullAround || chance(20) ? commaSeparator() : separator();
    }
    return out;
  }

  // The fixed seed gives the same cases on every run, so a mismatch can be repeated.
  std::mt19937 rng_{20240611u};
};

bool isExecutable(const char* path) { return path[0] != '\0' && access(path, X_OK) == 0; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place and creates the directory. If it fails, path_ stays
    // empty, which the test checks, and the destructor then removes nothing. Errors during removal
    // are dropped, so cleaning up cannot fail a test.
    std::string pattern = (fs::temp_directory_path() / "corvane-oracle-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string quotedForShell(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(GroupReaderGfortran, GeneratedGroupsReadAsByGfortran) {
  if (!isExecutable(CORVANE_GFORTRAN))
    GTEST_SKIP() << "gfortran not available (CORVANE_GFORTRAN is '" << CORVANE_GFORTRAN
                 << "'): namelist oracle not run";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty()) << "cannot create a temporary directory";
  const fs::path source = dir.path() / "oracle.f90";
  const fs::path program = dir.path() / "oracle";
  const fs::path input = dir.path() / "cases.txt";
  const fs::path output = dir.path() / "out.txt";
  const fs::path log = dir.path() / "compile.log";

  // The temporary stream is closed at the end of the statement, so the source is written out
  // before the compiler starts. The input file below depends on the same thing.
  std::ofstream(source) << kOracleProgram;
  const std::string compile = quotedForShell(CORVANE_GFORTRAN) + " -O0 -o " + quotedForShell(program) + " " +
                              quotedForShell(source) + " > " + quotedForShell(log) + " 2>&1";
  ASSERT_EQ(std::system(compile.c_str()), 0) << "gfortran failed:\n" << readFile(log);

  Generator generator;
  std::vector<std::string> cases;
  std::string all;
  for (int i = 0; i < kCases; ++i) {
    cases.push_back(generator.nextCase());
    all += cases.back();
  }
  std::ofstream(input) << all;
  const std::string run =
      quotedForShell(program) + " " + quotedForShell(input) + " > " + quotedForShell(output);
  ASSERT_EQ(std::system(run.c_str()), 0);
  std::istringstream theirs(readFile(output));

  // All cases from one stream: each read must stop after its closing line.
  std::istringstream ours(all);
  int mismatches = 0;
  for (const std::string& text : cases) {
    std::string expected;
    // A group yields four lines, I, R, L and S. If the program stopped early, getline leaves part
    // empty and the remaining cases all mismatch.
    for (int line = 0; line < 4; ++line) {
      std::string part;
      std::getline(theirs, part);
      expected += (line > 0 ? "\n" : "") + part;
    }
    Variables v;
    std::string actual;
    try {
      readGroup(ours, v.group());
      actual = v.print();
    } catch (const GroupReadError& e) {
      // An error becomes the text to compare, so it counts as a mismatch and its message is shown.
      actual = std::string("error: ") + e.what();
    }
    // The first five mismatches are printed in full; the counter still takes in the rest for the
    // check below.
    if (actual != expected && ++mismatches <= 5)
      ADD_FAILURE() << "group:\n" << text << "gfortran:\n" << expected << "\nreadGroup:\n" << actual;
  }
  EXPECT_EQ(mismatches, 0);
  std::string rest;
  EXPECT_FALSE(std::getline(theirs, rest)) << "gfortran printed more than expected: " << rest;
}

}  // namespace
}  // namespace corvane
