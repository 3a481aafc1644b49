/*
 * Validates the pairs of correlated sources and later moves the shared part of each pair into a
 * source of its own. The check has to come first, because the split takes source numbers and rho
 * from the steering without testing them again. The split scales the stored shifts in place, so it
 * must run once, after the measurements are placed. New sources go to the end of the list, which
 * leaves the existing numbers unchanged.
 */
#include "input/source_correlations.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "input/input_errors.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

[[noreturn]] void failPair(int pair, const std::string& why) {
  fail({"Can not correlate sources:", "pair " + std::to_string(pair) + " of SYSCOR: " + why});
}

// Appends source `c` to every reaction whose source list holds `j` or `l`.
void listForReactions(Cf2i& i, int j, int l, int c) {
  // The new source is appended once even if the reaction uses both j and l; raising `known`
  // through the reference also lengthens the stored list.
  for (int r = 1; r <= i.NREACT; ++r) {
    int& known = i.NSYSREA(r);
    bool uses = false;
    for (int k = 1; k <= known && !uses; ++k) uses = i.ISYSREA(k, r) == j || i.ISYSREA(k, r) == l;
    if (uses) i.ISYSREA(++known, r) = c;
  }
}

// Rewrites one of SYSEXP / SYSORIG for the pair (j, l) and its common source c.
void split(SourceTable& sys, const Cf2i& i, int j, int l, int c, double rho) {
  // With rho = -0.64, common is 0.8, own is 0.6 and sign is -1. Shifts gj = 1 and gl = 2 then
  // become -0.8 for c, 0.6 for j and 1.2 for l. Their squares sum to 2.44, which equals 1 + 4 -
  // 2·0.64·1·2.
  const double common = std::sqrt(std::fabs(rho));
  const double own = std::sqrt(1.0 - std::fabs(rho));
  const double sign = rho < 0 ? -1.0 : 1.0;
  for (int d = 1; d <= i.NDATASET; ++d) {
    for (int p = 1; p <= i.NF2; ++p) {
      // Both shifts are read before the writes below, since c needs the unscaled values and j and
      // l are overwritten.
      const double gj = sys(j, p, d);
      const double gl = sys(l, p, d);
      if (gj == 0 && gl == 0) continue;
      sys.set(c, p, d, static_cast<float>(common * (gj + sign * gl)));
      sys.set(j, p, d, static_cast<float>(own * gj));
      sys.set(l, p, d, static_cast<float>(own * gl));
    }
  }
}

}  // namespace

void checkSourcePairs(const Store& store) {
  const InputSettings& in = store.input;
  const int nsystot = store.cf2i.NSYSTOT;
  // A pair needs two sources of its own; the checks below name the overlap.
  if (in.NSYSCOR < 0 || in.NSYSCOR > nsystot) {
    fail({"Can not correlate sources:", "NSYSCOR=" + std::to_string(in.NSYSCOR) +
                                            " is outside the allowed range 0..NSYSTOT = " + std::to_string(nsystot)});
  }
  // Holds for each source the number of the pair that claimed it, 0 while it is free.
  Table1<int> pairOf{{std::max(nsystot, 1)}};
  for (int k = 1; k <= in.NSYSCOR; ++k) {
    const float rho = in.SYSCORRHO(k);
    // Written as a negated comparison so that a NaN is rejected too.
    if (!(std::fabs(rho) <= 1.0f)) {
      failPair(k, "SYSCORRHO(" + std::to_string(k) + ") = " + numberText(rho) + " is outside -1..1");
    }
    const int sources[2] = {in.SYSCOR(2 * k - 1), in.SYSCOR(2 * k)};
    if (sources[0] == sources[1]) failPair(k, "a source can not be correlated with itself");
    for (int s : sources) {
      if (s < 1 || s > nsystot) {
        failPair(k, "source " + std::to_string(s) + " is outside 1..NSYSTOT = " + std::to_string(nsystot));
      }
      if (pairOf(s) != 0) {
        failPair(k, "source " + std::to_string(s) + " is already in pair " + std::to_string(pairOf(s)) +
                        "; a source can share a common part with one other source only");
      }
      pairOf(s) = k;
    }
    // The common source has one RELATIVE flag, copied from the first source of the pair, so both
    // must agree.
    if (store.cstat.USERELATIVE && store.cstat.RELATIVE(sources[0]) != store.cstat.RELATIVE(sources[1])) {
      failPair(k, "the two sources differ in RELATIVE, their common part can not follow both");
    }
  }
}

void splitPartiallyCorrelatedSources(Store& store, Printer& out) {
  const InputSettings& in = store.input;
  Cf2i& i = store.cf2i;
  StoreSizes needed;
  needed.sources = i.NSYSTOT + in.NSYSCOR;  // one common source per pair at most
  growStore(store, needed);
  for (int k = 1; k <= in.NSYSCOR; ++k) {
    const int j = in.SYSCOR(2 * k - 1);
    const int l = in.SYSCOR(2 * k);
    const double rho = in.SYSCORRHO(k);
    // Splitting here would only add a source whose shifts are all zero.
    if (rho == 0) {
      out.free("Sources", j, "and", l, "with rho= 0 stay independent");
      continue;
    }
    // As no source sits in two pairs, each split starts from shifts that earlier pairs have not
    // scaled.
    const int c = ++i.NSYSTOT;
    store.cn.SYSNAM(c).assign("common_" + std::to_string(j) + "_" + std::to_string(l));
    store.cstat.RELATIVE(c) = store.cstat.RELATIVE(j);
    split(store.cf2.SYSEXP, i, j, l, c, rho);
    split(store.cf2.SYSORIG, i, j, l, c, rho);
    listForReactions(i, j, l, c);
    out.free("Sources", j, "and", l, "correlated by rho=", in.SYSCORRHO(k), ": common part is source", c,
             "(" + std::string(store.cn.SYSNAM(c).trimmed()) + "), each keeps sqrt(1-|rho|)=",
             static_cast<float>(std::sqrt(1.0 - std::fabs(rho))));
  }
}

}  // namespace corvane
