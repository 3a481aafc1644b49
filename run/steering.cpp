/*
 * Reads the run's settings from a stream into the shared store, refuses values the later stages
 * could not use, and prints an echo of what was accepted. The work has two halves that must stay
 * in order: the INPUT group brings the counts of files and reactions, and the SYST group then
 * brings the correlated sources. In each half the counts are checked first, then the tables are
 * grown to them, and only then are entries up to those counts read back for checks or echo. The
 * checks end the run through fail, so code after a check may rely on what it tested. The store is
 * changed along the way and is not restored when a check fails.
 */
#include "run/steering.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "run/fatal.hpp"
#include "run/group_reader.hpp"

namespace corvane {
namespace {

// Runs before INPUT is read, so a key missing from the input keeps the value given here. Settings
// not assigned here, such as COMEXP, NREACT or NF2FILES, keep what the store already holds, which
// is zero in a fresh store.
void setDefaults(Store& store) {
  Cf2i& i = store.cf2i;
  i.IPDG = 5003;
  i.NEXP = 0;
  i.YMAXINT = 1.0f;
  // This reaches only the entries the table has at this moment; entries added later by growStore
  // start at the same 1, and the two must agree.
  for (float& y : i.YMAXAVE) y = 1.0f;
  i.LSQRTSTAT = i.LSQRTSTAT2 = i.LCONSTSTAT = i.LORVA02 = i.LAVESAMEEXP = i.LFRACTAL = false;
  i.IRSTUDY = 0;
  i.IAVMETH = 0;
  store.cstat.NSTATADJ = 0;
  store.cstat.USERELATIVE = false;
  store.cstat.LOGAVE = false;
  for (bool& r : store.cstat.RELATIVE) r = false;
  store.csim.NSIM = 0;
  store.csim.ISEED = 17;
  store.cflconst.LFLLIMITS = false;
  store.cflconst.RAVERAGE = 0.5f;
  store.cflconst.RERROR = 0.5f;
  store.input.LCORCMSE = false;
  store.input.LSWIMY = false;
  store.input.LCORRCMEAFTER = false;
  store.input.CMEYMAX = 0.0f;
  store.input.LFLCOMEAS = false;
}

// Ties each key to its field in the store; the values arrive only when readGroup runs on the
// result. A new setting needs an entry here, and a line in setDefaults if its default is not zero.
Group inputGroup(Store& store) {
  Cf2i& i = store.cf2i;
  InputSettings& in = store.input;
  Group g("INPUT");
  g.scalar("NF2FILES", in.NF2FILES)
      .scalar("NEXP", i.NEXP)
      .array("F2FILES", in.F2FILES)
      .whole()
      .scalar("Q2XGRID", in.Q2XGRID)
      .whole()
      .scalar("IDEBUG", store.cdebug.IDEBUG)
      .scalar("IOUT", store.cdebug.IOUT)
      .scalar("IPDG", i.IPDG)
      .array("EXPNAME", store.cn.EXPNAME)
      .scalar("COMEXP", store.cf2.COMEXP)
      .scalar("NREACT", i.NREACT)
      .array("RLIST", i.RLIST)
      .scalar("ICHECK", i.ICHECK)
      .scalar("LCORCMSE", in.LCORCMSE)
      .scalar("YMAXINT", i.YMAXINT)
      .array("RPOLAR", i.RPOLAR)
      .scalar("NSTATADJ", store.cstat.NSTATADJ)
      .scalar("NSIM", store.csim.NSIM)
      .scalar("ISEED", store.csim.ISEED)
      .array("YMAXAVE", i.YMAXAVE, 1.0f)
      .scalar("LFRACTAL", i.LFRACTAL)
      .scalar("IRSTUDY", i.IRSTUDY)
      .scalar("IAVMETH", i.IAVMETH)
      .scalar("LFLLIMITS", store.cflconst.LFLLIMITS)
      .scalar("RAVERAGE", store.cflconst.RAVERAGE)
      .scalar("RERROR", store.cflconst.RERROR)
      .scalar("LSQRTSTAT", i.LSQRTSTAT)
      .scalar("LSQRTSTAT2", i.LSQRTSTAT2)
      .scalar("LOGAVE", store.cstat.LOGAVE)
      .scalar("LORVA02", i.LORVA02)
      .scalar("LAVESAMEEXP", i.LAVESAMEEXP)
      .scalar("LCONSTSTAT", i.LCONSTSTAT)
      .scalar("CMEYMAX", in.CMEYMAX)
      .scalar("LSWIMY", in.LSWIMY)
      .scalar("LCORRCMEAFTER", in.LCORRCMEAFTER)
      .scalar("LFLCOMEAS", in.LFLCOMEAS);
  return g;
}

// SYSCOR takes two entries per correlated pair and SYSCORRHO one, so three pairs fill six and
// three entries.
Group systGroup(Store& store) {
  Group g("SYST");
  g.scalar("NSYSTOT", store.cf2i.NSYSTOT)
      .array("NSYST", store.cf2i.NSYST)
      .array("SYSNAM", store.cn.SYSNAM)
      .scalar("USERELATIVE", store.cstat.USERELATIVE)
      .array("RELATIVE", store.cstat.RELATIVE)
      .scalar("NSYSCOR", store.input.NSYSCOR)
      .array("SYSCOR", store.input.SYSCOR)
      .array("SYSCORRHO", store.input.SYSCORRHO);
  return g;
}

// Turns a GroupReadError into the run's normal failure, with the reader's own message as the
// second line. Exceptions of other types pass through.
void readSteeringGroup(std::istream& steering, const Group& group) {
  try {
    readGroup(steering, group);
  } catch (const GroupReadError& error) {
    fail({"Error reading INPUT namelist", error.what()});
  }
}

// Counts of things: the tables are sized from them, so only a negative count is wrong.
void checkCount(const char* key, int value, const char* what) {
  if (value < 0) {
    fail({std::string(key) + "=" + std::to_string(value) + " is negative (the number of " + what + ")"});
  }
}

// Counts that size tables: far above any combination in use (a few hundred
// files, a few thousand sources), low enough that a mistyped count stops here
// instead of asking for tens of gigabytes of tables.
constexpr int kMaxDataSetCount = 100000;  // NF2FILES, NEXP, NSIM
// Also bounds the pairwise comparison of RLIST in checkSettings: 1000 reactions make at most
// 499500 comparisons.
constexpr int kMaxReactionCount = 1000;
// With at most one extra source per source, the size computed in readSteering stays at or below
// 200000, far inside an int.
constexpr int kMaxSourceCount = 100000;

// Tests the upper end only, and `high` itself passes. NEXP and NSIM get no other check of their
// size, so their negative values reach readSteering, where std::max keeps them out of the table
// sizes.
void checkAtMost(const char* key, int value, int high, const char* what) {
  if (value > high) {
    fail({std::string(key) + "=" + std::to_string(value) + " is more than the " + std::to_string(high) +
          " allowed (" + what + ")"});
  }
}

// Counts whose loops run once per unit: values beyond these make a run that never ends.
constexpr int kMaxRescalingPasses = 1000;
constexpr int kMaxCheckReplicas = 100000;

// Both ends are allowed values: NSTATADJ may be -1000 or 1000, while 1001 stops the run.
void checkRange(const char* key, int value, int low, int high, const char* what) {
  if (value < low || value > high) {
    fail({std::string(key) + "=" + std::to_string(value) + " is outside the allowed range " + std::to_string(low) +
          ".." + std::to_string(high) + " (" + what + ")"});
  }
}

// Used for floats in messages because std::to_string prints six fixed decimals and would show
// -1e-8 as -0.000000.
std::string numberText(float value) {
  std::string text;
  appendFree(text, OutItem::of(value));
  return text;
}

// Settings whose other values have no meaning: each would give NaN or
// infinite results, or a loop without end, instead of a stop.
void checkSettings(const Store& store) {
  const Cf2i& i = store.cf2i;
  // The setting is read digit by digit elsewhere: the units digit switches FL on and the tens
  // digit xF3, so 11 means both. Other numbers could still have a 1 in one of these places, so the
  // whole value is compared here.
  if (i.IAVMETH != 0 && i.IAVMETH != 1 && i.IAVMETH != 10 && i.IAVMETH != 11) {
    fail({"IAVMETH=" + std::to_string(i.IAVMETH) +
          " is not a method of this version: 0 (average), 1 (extract F2 and FL), 10 (F2 and xF3) or 11 "
          "(F2, FL and xF3)"});
  }
  // The toy copies repeat the single input data set: one lepton charge, no xF3.
  if (decimalDigit(i.IAVMETH, 1) == 1 && store.csim.NSIM > 0) {
    fail({"IAVMETH=" + std::to_string(i.IAVMETH) + " with NSIM=" + std::to_string(store.csim.NSIM) +
          ": xF3 needs data of both lepton charges, the toy simulation copies one data set"});
  }
  // Reads RLIST up to NREACT, so the table must already have been grown to that count. With 0 or 1
  // reactions nothing is compared.
  for (int a = 1; a <= i.NREACT; ++a) {
    for (int b = a + 1; b <= i.NREACT; ++b) {
      if (i.RLIST(a) == i.RLIST(b)) {
        fail({"RLIST lists the reaction " + std::to_string(i.RLIST(a)) + " twice (entries " + std::to_string(a) +
              " and " + std::to_string(b) + "); each reaction once"});
      }
    }
  }
  checkRange("NSTATADJ", store.cstat.NSTATADJ, -kMaxRescalingPasses, kMaxRescalingPasses,
             "error-rescaling passes");
  checkRange("ICHECK", i.ICHECK, 0, kMaxCheckReplicas, "random check replicas");
  const float comexp = store.cf2.COMEXP;
  // The isfinite test is needed for NaN, which compares false with 0 and would otherwise pass.
  // Zero gets through here and is refused below only when the correction would use it.
  if (!std::isfinite(comexp) || comexp < 0.0f) {
    fail({"COMEXP=" + numberText(comexp) + ": the centre-of-mass energy squared must be positive (GeV2)"});
  }
  // IAVMETH is part of the test because readSteering switches LCORCMSE off for the other methods,
  // but only after this check has run.
  if (store.input.LCORCMSE && i.IAVMETH == 0 && comexp == 0.0f) {
    fail({"COMEXP=0: LCORCMSE corrects every point to COMEXP, the centre-of-mass energy squared; give it (GeV2)"});
  }
  // The limit's mean and width matter only when FL is extracted, so with IAVMETH=10 they are not
  // examined even if LFLLIMITS is set.
  if (store.cflconst.LFLLIMITS && decimalDigit(i.IAVMETH, 0) == 1) {
    const float mean = store.cflconst.RAVERAGE;
    const float width = store.cflconst.RERROR;
    if (!std::isfinite(mean) || mean < 0.0f) {
      fail({"RAVERAGE=" + numberText(mean) + ": the mean of the soft FL limit must be 0 or positive"});
    }
    // Unlike the mean, a width of exactly 0 is refused.
    if (!std::isfinite(width) || width <= 0.0f) {
      fail({"RERROR=" + numberText(width) + ": the width of the soft FL limit must be positive"});
    }
  }
}

// Called only for a non-zero IAVMETH. The store is const here, so the reset of the CME correction
// announced below is carried out by the caller.
void echoExtraction(const Store& store, Printer& out) {
  const bool fl = decimalDigit(store.cf2i.IAVMETH, 0) == 1;
  out.free(" ");
  if (fl) out.free(" Extract SF FL ");
  if (decimalDigit(store.cf2i.IAVMETH, 1) == 1) out.free(" Extract SF xF3, e+ and e- data share grid points ");
  out.free(" Reset CME correction to none ");
  if (fl && store.cflconst.LFLLIMITS) {
    out.free(" Impose soft FL limits");
    out.free(" R mean=", store.cflconst.RAVERAGE, " R sigma=", store.cflconst.RERROR);
  }
  if (store.input.LFLCOMEAS) {
    out.free(decimalDigit(store.cf2i.IAVMETH, 1) == 1 ? " FL and xF3 coefficients at the measured y, not at the node's y"
                                                       : " FL coefficient at the measured y, not at the node's y");
  }
  out.free(" ");
}

void echoEnergyCorrection(const Store& store, Printer& out) {
  static const Format kYmaxAve("('Average only data with y<',10F6.2)");
  static const Format kReactions("('for reactions            ',10I6)");
  static const Format kCmeYmax("('Use reference CME for Ymax=',F12.0)");
  const Cf2i& i = store.cf2i;
  if (!store.input.LCORCMSE) {
    out.free("Leave CMS energy per experiment unmodified");
    return;
  }
  out.free("Correct CMS eneregy to ", store.cf2.COMEXP);
  if (i.YMAXAVE(1) != 1.0f) {
    // The table starts with room for ten reactions and may be longer than NREACT, so the spans cut
    // the echo to the entries in use. NREACT has been checked as not negative, which keeps the
    // casts from wrapping to a huge length.
    const std::span<const float> ymaxave(i.YMAXAVE.data(), static_cast<std::size_t>(i.NREACT));
    const std::span<const int> rlist(i.RLIST.data(), static_cast<std::size_t>(i.NREACT));
    out.write(kYmaxAve, ymaxave);
    out.write(kReactions, rlist);
  }
  if (store.input.CMEYMAX != 0.0f) out.write(kCmeYmax, store.input.CMEYMAX);
}

void echoRescaling(const Store& store, Printer& out) {
  const Cf2i& i = store.cf2i;
  if (i.LSQRTSTAT) {
    out.free("LSqrtStat = True,  rescale stat. and uncorr errors separately");
    out.free(i.LSQRTSTAT2 ? "LSqrtStat2 = true, correct syst. bias for stat. errors"
                          : "LSqrtStat2 = false, ignore syst. bias for stat. errors");
  } else {
    out.free("LSqrtStat = False");
  }
  out.free(i.LCONSTSTAT ? "LConstStat = True,  keep Stat. errors fixed" : "LConstStat = False");
}

void echoRelativeSources(const Store& store, Printer& out) {
  static const Format kHeader("(A3,' ',A30,A10)");
  static const Format kSource("(I3,' ',A30,L10)");
  out.free("Use relative syst. errors=", store.cstat.USERELATIVE);
  if (!store.cstat.USERELATIVE) return;
  out.write(kHeader, " ", "Source Name              ", "Relative");
  // Starts at 1 because entry 0 of RELATIVE is the uncorrelated error, which has no source name.
  // Must run after the tables have been grown to NSYSTOT.
  for (int k = 1; k <= store.cf2i.NSYSTOT; ++k) {
    out.write(kSource, k, store.cn.SYSNAM(k), store.cstat.RELATIVE(k));
  }
}

}  // namespace

void readSteering(Store& store, std::istream& steering, Printer& out) {
  static const Format kReadFrom("('Read F2 from',i4,' files')");
  static const Format kSwimY("('Swim to closest Y point')");
  static const Format kSwimX("('Swim to closest X point')");
  Cf2i& i = store.cf2i;

  setDefaults(store);
  readSteeringGroup(steering, inputGroup(store));
  out.write(kReadFrom, store.input.NF2FILES);
  checkCount("NF2FILES", store.input.NF2FILES, "measurement files");
  checkCount("NREACT", i.NREACT, "reaction codes");
  checkAtMost("NF2FILES", store.input.NF2FILES, kMaxDataSetCount, "measurement files");
  checkAtMost("NREACT", i.NREACT, kMaxReactionCount, "reaction codes");
  checkAtMost("NEXP", i.NEXP, kMaxDataSetCount, "experiments");
  checkAtMost("NSIM", store.csim.NSIM, kMaxDataSetCount, "simulated data sets");
  // The small tables now, those of the data sets with the sources below.
  StoreSizes sizes;
  sizes.reactions = i.NREACT;
  // NEXP may still be 0 here and is replaced by NF2FILES at the end, so the larger of the two is
  // taken. With NEXP=0 and 60 files, room is made for 60 experiments.
  sizes.experiments = std::max(i.NEXP, store.input.NF2FILES);
  growStore(store, sizes);
  store.input.F2FILES.growTo({store.input.NF2FILES});

  if (i.LSQRTSTAT && i.LCONSTSTAT) {
    fail({"ERRROR, INCONSISTENT STEERING, LSqrtStat.and.LConstStat=true", "STOP"});
  }
  checkSettings(store);
  // Has to follow checkSettings and come before echoEnergyCorrection, which then reports the
  // energies as unmodified even if the input asked for the correction.
  if (i.IAVMETH != 0) {
    echoExtraction(store, out);
    store.input.LCORCMSE = false;
  }
  echoEnergyCorrection(store, out);
  if (i.LFRACTAL) out.free("Use Fractal fit for CME/Swimming corrections");
  echoRescaling(store, out);
  if (i.LORVA02) out.free("Use ORVAPDF0.2 parameterization for swimming corrections");
  if (i.LAVESAMEEXP) out.free("Average  data from the same dataset swimming to the same x,Q^2");

  readSteeringGroup(steering, systGroup(store));
  // These checks must precede the clamp below, since std::clamp is undefined when its upper bound
  // is less than its lower bound of 0.
  checkCount("NSYSTOT", i.NSYSTOT, "correlated systematic sources");
  checkAtMost("NSYSTOT", i.NSYSTOT, kMaxSourceCount, "correlated systematic sources");
  // Room for the common parts of correlated pairs too (one per pair, at most NSYSTOT/2 pairs).
  const int pairs = std::clamp(store.input.NSYSCOR, 0, i.NSYSTOT);
  // With NSYSTOT=10 and NSYSCOR=3 this gives 13 sources, 6 entries of SYSCOR and 3 of SYSCORRHO.
  // The clamp limits only the sizes; NSYSCOR keeps the value read.
  sizes.sources = i.NSYSTOT + pairs;
  // One file with NSIM=100 gives room for 101 data sets; a negative NSIM adds none.
  sizes.dataSets = store.input.NF2FILES + std::max(store.csim.NSIM, 0);
  // `sizes` still carries the reaction and experiment counts of the first call, and since tables
  // never shrink, repeating them does no harm.
  growStore(store, sizes);
  store.input.SYSCOR.growTo({2 * pairs});
  store.input.SYSCORRHO.growTo({pairs});
  echoRelativeSources(store, out);
  out.write(store.input.LSWIMY ? kSwimY : kSwimX);

  // Left until the end so that the checks and sizes above work with the value as read; 0 means one
  // experiment per file.
  if (i.NEXP == 0) i.NEXP = store.input.NF2FILES;
  // Counts the files only, although room for the toy copies has already been made.
  i.NDATASET = store.input.NF2FILES;
}

}  // namespace corvane
