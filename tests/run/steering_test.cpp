/*
 * Runs steering text through readSteering and checks what comes back: the echo it prints, the
 * settings it leaves in the Store, and the text of the failure that stops it. Every test goes
 * through readText, which starts from a new Store and new streams, so the cases share no state and
 * can run in any order. Accepted steerings are compared with their whole echo or read back from
 * the Store, rejected ones with the start of their failure message. The two parameterized suites
 * keep their cases as tables of steering text and expected text, so a new option or check usually
 * means a new row.
 */
#include "run/steering.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "run/fatal.hpp"

namespace corvane {
namespace {

// What one reading leaves behind. The Store lives on the heap and is owned here, so it can be
// inspected after readText has returned, also when the steering was refused; it then holds
// whatever was set before the stop.
struct SteeringRun {
  std::unique_ptr<Store> store = std::make_unique<Store>();
  std::string output;
  std::string failure;  // the failure message, empty when the steering was accepted
};

// Turns a stop into data: a RunFailure is caught and its text kept, so a test can examine it like
// any other result. Other exception types are not caught and make the test fail by themselves,
// which keeps an unexpected error from passing as a refused steering.
SteeringRun readText(const std::string& text) {
  SteeringRun run;
  std::istringstream in(text);
  std::ostringstream out;
  Printer printer(out);
  try {
    readSteering(*run.store, in, printer);
  } catch (const RunFailure& f) {
    run.failure = f.output();
  }
  // Taken after the try block, not inside it, so the lines printed before a failure are kept too.
  // EchoBeforeTheInconsistencyStop depends on this.
  run.output = out.str();
  return run;
}

// The echo is a std::string and not a const char* because most rows append kUsualTail. Adjacent
// literals join before the +, so the tail is added to the whole text and not just to its last
// line.
struct EchoCase {
  const char* name;
  const char* steering;
  std::string echo;
};

// The closing echo lines of a steering that sets none of the rescaling options.
const std::string kUsualTail =
    " LSqrtStat = False\n"
    " LConstStat = False\n"
    " Use relative syst. errors= F\n"
    "Swim to closest X point\n";

// Holds no state of its own; each row of the table below becomes one test.
class SteeringEcho : public testing::TestWithParam<EchoCase> {};

// Both checks are EXPECT, so a steering that is refused by mistake shows its failure message as
// well as the echo up to that point. The echo is compared as a whole: order, column widths,
// blank-only lines and the final line break all count.
TEST_P(SteeringEcho, PrintsTheEchoLines) {
  const SteeringRun run = readText(GetParam().steering);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.output, GetParam().echo);
}

// Several rows pin one option overriding another. IAVMETH=1 together with LCORCMSE=T still ends in
// "Leave CMS energy", because extraction resets the correction. IAVMETH=10 ignores LFLLIMITS, as
// FL is not extracted. YMAXAVE(2)=0.5 prints no y lines, since entry 1 keeps its default of 1. In
// the source list, RELATIVE(0)=T,F,T fills elements 0, 1 and 2, so source 1 shows F and source 2
// shows T, and the long name is cut to 30 characters. The row name becomes the test name, so it
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SteeringEcho,
    testing::Values(
        EchoCase{"Defaults", "&INPUT NF2FILES=0 /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"ExtractionSwitchesEnergyCorrectionOff",
                 "&INPUT NF2FILES=2, IAVMETH=1, LCORCMSE=T, COMEXP=101200. /\n&SYST &END\n",
                 "Read F2 from   2 files\n"
                 "  \n"
                 "  Extract SF FL \n"
                 "  Reset CME correction to none \n"
                 "  \n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"SoftFlLimits", "&INPUT IAVMETH=1 LFLLIMITS=T RAVERAGE=0.25 /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 "  \n"
                 "  Extract SF FL \n"
                 "  Reset CME correction to none \n"
                 "  Impose soft FL limits\n"
                 "  R mean= 0.25  R sigma= 0.5\n"
                 "  \n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"FlCoefficientAtTheMeasuredY", "&INPUT IAVMETH=1 LFLCOMEAS=T /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 "  \n"
                 "  Extract SF FL \n"
                 "  Reset CME correction to none \n"
                 "  FL coefficient at the measured y, not at the node's y\n"
                 "  \n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"Xf3WithoutFlIgnoresTheSoftFlLimits", "&INPUT IAVMETH=10 LFLLIMITS=T LFLCOMEAS=T /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 "  \n"
                 "  Extract SF xF3, e+ and e- data share grid points \n"
                 "  Reset CME correction to none \n"
                 "  FL and xF3 coefficients at the measured y, not at the node's y\n"
                 "  \n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"F2FlAndXf3", "&INPUT IAVMETH=11 /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 "  \n"
                 "  Extract SF FL \n"
                 "  Extract SF xF3, e+ and e- data share grid points \n"
                 "  Reset CME correction to none \n"
                 "  \n"
                 " Leave CMS energy per experiment unmodified\n" +
                 kUsualTail},
        EchoCase{"EnergyCorrectionWithYLimits",
                 "&INPUT LCORCMSE=T COMEXP=101200. NREACT=2 RLIST=615,515 YMAXAVE=0.5,0.6\n"
                 " CMEYMAX=90000. /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Correct CMS eneregy to  101200\n"
                 "Average only data with y<  0.50  0.60\n"
                 "for reactions               615   515\n"
                 "Use reference CME for Ymax=      90000.\n" +
                 kUsualTail},
        EchoCase{"YLimitLinesOnlyWhenTheFirstEntryDiffers",
                 "&INPUT LCORCMSE=T COMEXP=90000. NREACT=2 RLIST=615,515 YMAXAVE(2)=0.5 /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Correct CMS eneregy to  90000\n" +
                 kUsualTail},
        EchoCase{"OptionLines",
                 "&INPUT LFRACTAL=T LSQRTSTAT=T LORVA02=.TRUE. LAVESAMEEXP=T LSWIMY=T /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Leave CMS energy per experiment unmodified\n"
                 " Use Fractal fit for CME/Swimming corrections\n"
                 " LSqrtStat = True,  rescale stat. and uncorr errors separately\n"
                 " LSqrtStat2 = false, ignore syst. bias for stat. errors\n"
                 " LConstStat = False\n"
                 " Use ORVAPDF0.2 parameterization for swimming corrections\n"
                 " Average  data from the same dataset swimming to the same x,Q^2\n"
                 " Use relative syst. errors= F\n"
                 "Swim to closest Y point\n"},
        EchoCase{"StatisticalBiasAndConstantStat",
                 "&INPUT LSQRTSTAT=T LSQRTSTAT2=T /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Leave CMS energy per experiment unmodified\n"
                 " LSqrtStat = True,  rescale stat. and uncorr errors separately\n"
                 " LSqrtStat2 = true, correct syst. bias for stat. errors\n"
                 " LConstStat = False\n"
                 " Use relative syst. errors= F\n"
                 "Swim to closest X point\n"},
        EchoCase{"ConstantStat", "&INPUT LCONSTSTAT=T /\n&SYST /\n",
                 "Read F2 from   0 files\n"
                 " Leave CMS energy per experiment unmodified\n"
                 " LSqrtStat = False\n"
                 " LConstStat = True,  keep Stat. errors fixed\n"
                 " Use relative syst. errors= F\n"
                 "Swim to closest X point\n"},
        EchoCase{"RelativeSourcesListed",
                 "&INPUT /\n&SYST NSYSTOT=2 SYSNAM='lumi','a source name longer than thirty characters'\n"
                 " USERELATIVE=T RELATIVE(0)=T,F,T /\n",
                 "Read F2 from   0 files\n"
                 " Leave CMS energy per experiment unmodified\n"
                 " LSqrtStat = False\n"
                 " LConstStat = False\n"
                 " Use relative syst. errors= T\n"
                 "         Source Name                Relative\n"
                 "  1 lumi                                   F\n"
                 "  2 a source name longer than thir         T\n"
                 "Swim to closest X point\n"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// The text mixes commas, blanks and line breaks between settings and puts a line before &INPUT, so
// it also covers what the group reader skips. Keys given here must arrive unchanged, while NEXP
// and NDATASET are absent from the text and have to be derived.
TEST(Steering, StoresSettingsAndDerivesCounts) {
  const SteeringRun run = readText(
      "leading text is skipped\n"
      "&INPUT NF2FILES=3, F2FILES='a.dat','b.dat','c.dat', Q2XGRID='grid.dat',\n"
      "  NREACT=1, RLIST=615, RPOLAR=-0.3, NSTATADJ=-2, IOUT=1101, ISEED=5 /\n"
      "&SYST NSYSTOT=4, SYSNAM(3)='third' RELATIVE(0)=T /\n");
  // ASSERT and not EXPECT: after a refused steering the Store is only partly filled, and the
  // checks below would report misleading differences.
  ASSERT_EQ(run.failure, "");
  const Store& s = *run.store;
  // Neither count is given, so both follow from NF2FILES=3. SetsDefaults covers the other branch,
  // where NEXP=7 is given and kept.
  EXPECT_EQ(s.cf2i.NEXP, 3);
  EXPECT_EQ(s.cf2i.NDATASET, 3);
  // Names sit in fixed-width fields padded with blanks, so they are trimmed before the comparison.
  EXPECT_EQ(s.input.F2FILES(2).trimmed(), "b.dat");
  EXPECT_EQ(s.input.Q2XGRID.trimmed(), "grid.dat");
  EXPECT_EQ(s.cf2i.RLIST(1), 615);
  EXPECT_FLOAT_EQ(s.cf2i.RPOLAR(1), -0.3f);
  EXPECT_EQ(s.cstat.NSTATADJ, -2);
  EXPECT_EQ(s.cdebug.IOUT, 1101);
  EXPECT_EQ(s.csim.ISEED, 5);
  EXPECT_EQ(s.cf2i.NSYSTOT, 4);
  // An index on the key starts the assignment at that element: SYSNAM(3)='third' fills the third
  // name only, although NSYSTOT=4 asks for four sources.
  EXPECT_EQ(s.cn.SYSNAM(3).trimmed(), "third");
  // RELATIVE counts from 0, unlike the arrays that start at 1. One value given at element 0 must
  // not spread, so element 1 stays false.
  EXPECT_TRUE(s.cstat.RELATIVE(0));
  EXPECT_FALSE(s.cstat.RELATIVE(1));
}

// Array keys take as many values as given; the counts size the tables.
TEST(Steering, ArraysTakeAsManyValuesAsGiven) {
  // Builds 'f1.dat' to 'f120.dat', separated by blanks alone; the comma that follows the last one
  // comes from the next literal. The 120th name can only be found again if the array grew with the
  // list.
  std::string names;
  for (int k = 1; k <= 120; ++k) names += "'f" + std::to_string(k) + ".dat' ";
  const SteeringRun run = readText("&INPUT NF2FILES=120, F2FILES=" + names +
                                   ", NREACT=12, RLIST=601,602,603,604,605,606,607,608,609,610,611,616, YMAXAVE(12)=0.5, NSIM=3 /\n"
                                   "&SYST NSYSTOT=178, SYSNAM(178)='last', RELATIVE(178)=T, NSYSCOR=1 /\n");
  ASSERT_EQ(run.failure, "");
  const Store& s = *run.store;
  EXPECT_EQ(s.input.F2FILES(120).trimmed(), "f120.dat");
  // Twelve values were listed, so the last one must sit at index 12, with none dropped or shifted.
  EXPECT_EQ(s.cf2i.RLIST(12), 616);
  EXPECT_FLOAT_EQ(s.cf2i.YMAXAVE(11), 1.0f);  // the default where none is given
  EXPECT_FLOAT_EQ(s.cf2i.YMAXAVE(12), 0.5f);
  EXPECT_EQ(s.cn.SYSNAM(178).trimmed(), "last");
  // Only element 178 was given. Its neighbour 177 must be false, which shows that growing the
  // array to reach a high index leaves the skipped elements at their default.
  EXPECT_TRUE(s.cstat.RELATIVE(178));
  EXPECT_FALSE(s.cstat.RELATIVE(177));
  // The room is worked out from the counts in the steering: 120 files plus NSIM=3 copies make 123
  // data sets, and NSYSTOT=178 plus NSYSCOR=1 make 179 sources. The checks are lower bounds, so
  // spare room is allowed but one element too few fails.
  const StoreSizes room = storeRoom(s);
  EXPECT_GE(room.dataSets, 123);  // files and toy copies
  EXPECT_GE(room.sources, 179);   // NSYSTOT and one common part per pair
  EXPECT_GE(room.reactions, 12);
}

// Gives a single key and leaves both groups otherwise empty, so each value read below, apart from
// NEXP, is what the reader sets when the steering is silent.
TEST(Steering, SetsDefaults) {
  const SteeringRun run = readText("&INPUT NEXP=7 /\n&SYST /\n");
  ASSERT_EQ(run.failure, "");
  const Store& s = *run.store;
  EXPECT_EQ(s.cf2i.NEXP, 7);  // a non-zero NEXP stays
  EXPECT_EQ(s.cf2i.IPDG, 5003);
  EXPECT_EQ(s.csim.ISEED, 17);
  EXPECT_FLOAT_EQ(s.cf2i.YMAXINT, 1.0f);
  // No reaction is listed here, yet element 10 already holds 1: the default limit is filled in
  // beyond the number of reactions in use.
  EXPECT_FLOAT_EQ(s.cf2i.YMAXAVE(10), 1.0f);
  EXPECT_FLOAT_EQ(s.cflconst.RAVERAGE, 0.5f);
  EXPECT_FLOAT_EQ(s.cflconst.RERROR, 0.5f);
}

// One steering that must be refused. The failure text needs to be only the beginning of the
// message, so a row can leave out a long explanation, but it must not be empty, because an empty
// start matches any message.
struct FailureCase {
  const char* name;
  const char* steering;
  const char* failure;  // expected start of the failure message
};

class SteeringFailure : public testing::TestWithParam<FailureCase> {};

// rfind with start position 0 can match only at the very beginning, so this is a "starts with"
// test. A steering that is wrongly accepted leaves the failure empty; rfind then returns npos and
// the test fails.
TEST_P(SteeringFailure, StopsWithMessage) {
  const SteeringRun run = readText(GetParam().steering);
  EXPECT_EQ(run.failure.rfind(GetParam().failure, 0), 0u) << run.failure;
}

// The rows fall into two kinds. Text that cannot be read, such as NSYSTOT=1.5 for a whole number
// or a group without its closing slash, gives the namelist error. Text that reads well but makes
// no sense gets a message naming the key and its value. NSTATADJ=-2147483648 and ICHECK=2147483647
// are the ends of the 32-bit range, so they still parse and must be stopped by the range checks.
// COMEXP=0 is refused only together with LCORCMSE=T; the Defaults echo row is accepted without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SteeringFailure,
    testing::Values(
        FailureCase{"NoInputGroup", "&SYST NSYSTOT=1 /\n", " Error reading INPUT namelist\n"},
        FailureCase{"EmptyInput", "", " Error reading INPUT namelist\n"},
        FailureCase{"UnknownKey", "&INPUT NFILES=1 /\n&SYST /\n", " Error reading INPUT namelist\n"},
        FailureCase{"MalformedValue", "&INPUT NF2FILES=x /\n&SYST /\n",
                    " Error reading INPUT namelist\n"},
        FailureCase{"BadSystGroup", "&INPUT /\n&SYST NSYSTOT=1.5 /\n",
                    " Error reading INPUT namelist\n"},
        FailureCase{"SystGroupNeverCloses", "&INPUT /\n&SYST NSYSTOT=1\n",
                    " Error reading INPUT namelist\n"},
        FailureCase{"InconsistentRescaling", "&INPUT LSQRTSTAT=T LCONSTSTAT=T /\n&SYST /\n",
                    " ERRROR, INCONSISTENT STEERING, LSqrtStat.and.LConstStat=true\n STOP\n"},
        FailureCase{"Xf3WithToyCopies", "&INPUT IAVMETH=11 NSIM=2 /\n&SYST /\n",
                    " IAVMETH=11 with NSIM=2: xF3 needs data of both lepton charges, the toy simulation "
                    "copies one data set\n"},
        FailureCase{"NegativeFileCount", "&INPUT NF2FILES=-1 /\n&SYST /\n",
                    " NF2FILES=-1 is negative (the number of measurement files)\n"},
        FailureCase{"NegativeReactionCount", "&INPUT NREACT=-1 /\n&SYST /\n",
                    " NREACT=-1 is negative (the number of reaction codes)\n"},
        FailureCase{"NegativeSourceCount", "&INPUT /\n&SYST NSYSTOT=-1 /\n",
                    " NSYSTOT=-1 is negative (the number of correlated systematic sources)\n"},
        FailureCase{"RunawayArrayIndex", "&INPUT /\n&SYST SYSNAM(1000001)='a' /\n",
                    " Error reading INPUT namelist\n group &SYST: key SYSNAM: element 1000001 out of range 1..1000000\n"},
        // Settings whose other values gave NaN or infinite results, or a run without end.
        FailureCase{"UndocumentedIavmethDigit", "&INPUT IAVMETH=2 /\n&SYST /\n",
                    " IAVMETH=2 is not a method of this version: 0 (average), 1 (extract F2 and FL), 10 (F2 "
                    "and xF3) or 11 (F2, FL and xF3)\n"},
        FailureCase{"UndocumentedIavmethTensDigit", "&INPUT IAVMETH=20 /\n&SYST /\n",
                    " IAVMETH=20 is not a method of this version"},
        FailureCase{"NegativeIavmeth", "&INPUT IAVMETH=-1 /\n&SYST /\n", " IAVMETH=-1 is not a method"},
        FailureCase{"ReactionListedTwice", "&INPUT NREACT=3, RLIST=615,515,615 /\n&SYST /\n",
                    " RLIST lists the reaction 615 twice (entries 1 and 3); each reaction once\n"},
        FailureCase{"EndlessRescaling", "&INPUT NSTATADJ=-2147483648 /\n&SYST /\n",
                    " NSTATADJ=-2147483648 is outside the allowed range -1000..1000 (error-rescaling passes)\n"},
        FailureCase{"EndlessCheck", "&INPUT ICHECK=2147483647 /\n&SYST /\n",
                    " ICHECK=2147483647 is outside the allowed range 0..100000 (random check replicas)\n"},
        FailureCase{"NegativeCheck", "&INPUT ICHECK=-1 /\n&SYST /\n", " ICHECK=-1 is outside"},
        FailureCase{"NegativeEnergy", "&INPUT COMEXP=-100. /\n&SYST /\n",
                    " COMEXP=-100: the centre-of-mass energy squared must be positive (GeV2)\n"},
        FailureCase{"EnergyCorrectionWithoutEnergy", "&INPUT LCORCMSE=T /\n&SYST /\n",
                    " COMEXP=0: LCORCMSE corrects every point to COMEXP"},
        FailureCase{"NegativeFlLimitWidth", "&INPUT IAVMETH=1 LFLLIMITS=T RERROR=-0.5 /\n&SYST /\n",
                    " RERROR=-0.5: the width of the soft FL limit must be positive\n"},
        FailureCase{"NegativeFlLimitMean", "&INPUT IAVMETH=1 LFLLIMITS=T RAVERAGE=-1 /\n&SYST /\n",
                    " RAVERAGE=-1: the mean of the soft FL limit must be 0 or positive\n"},
        FailureCase{"FileNameLongerThanItsField",
                    "&INPUT NF2FILES=1 F2FILES='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.dat' /\n&SYST /\n",
                    " Error reading INPUT namelist\n group &INPUT: key F2FILES: a name of 144 characters, longer "
                    "than the 132 it can hold\n"},
        FailureCase{"GridNameLongerThanItsField",
                    "&INPUT Q2XGRID='ggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"
                    "ggggggggggggggggggggggggggggggggggggggggggggggggggggggggg.dat' /\n&SYST /\n",
                    " Error reading INPUT namelist\n group &INPUT: key Q2XGRID: a name of 140 characters"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Fixes the order inside readSteering: the file count is echoed first, then the contradictory
// options stop the run before the energy line or anything after it is printed. The exact
// comparison fails if the check moves ahead of the first line or behind the next one.
TEST(Steering, EchoBeforeTheInconsistencyStop) {
  const SteeringRun run = readText("&INPUT NF2FILES=1 LSQRTSTAT=T LCONSTSTAT=T /\n&SYST /\n");
  EXPECT_EQ(run.output, "Read F2 from   1 files\n");
}

}  // namespace
}  // namespace corvane
