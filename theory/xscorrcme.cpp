/*
 * Shifts a measured value by the difference or the ratio of two theory values, one at the data
 * set's energy and one at the run's. The overload without tables supplies the run-wide ones and
 * forwards. The other returns early for points that need no correction, obtains the theory pair,
 * reports a large shift while `value` is still uncorrected, and lets energyCorrected do the
 * arithmetic. `value` is assigned only as the last step, so an early return leaves it as it came.
 */
#include "theory/xscorrcme.hpp"

#include <cmath>
#include <optional>

#include "theory/cross_sections.hpp"
#include "theory/fitfract.hpp"

namespace corvane {
namespace {

struct EnergyPair {
  float from;  // T_a at sFrom
  float to;    // T_b at sTo
};

// The theory values at the two energies, the one at sFrom first; none for a
// code without a correction.
std::optional<EnergyPair> theoryAtBothEnergies(const Theory& theory, int reaction, float q2, float x, float sFrom,
                                               float sTo) {
  switch (reaction) {
    case 515: {  // only above Q2 = 4 (the caller leaves the others alone)
      const float from = signc2(theory, x, q2, -1.0f, sFrom);
      return EnergyPair{from, signc2(theory, x, q2, -1.0f, sTo)};
    }
    case 615:
      if (theory.store.cf2i.LFRACTAL) {
        // fitfract takes the inelasticity y = Q2/(s x) where signc2 takes s itself, so the energy
        // enters through y here.
        const float from = fitfract(theory, x, q2, q2 / (sFrom * x));
        return EnergyPair{from, fitfract(theory, x, q2, q2 / (sTo * x))};
      } else {
        const float from = signc2(theory, x, q2, 1.0f, sFrom);
        return EnergyPair{from, signc2(theory, x, q2, 1.0f, sTo)};
      }
    case 3515:
    case 3615: {
      // The sign is the lepton charge: -1 for 3515, +1 for 3615.
      const float e = reaction == 3515 ? -1.0f : 1.0f;
      const float from = sigcc(theory, x, q2, e, sFrom);
      return EnergyPair{from, sigcc(theory, x, q2, e, sTo)};
    }
    default:
      return std::nullopt;
  }
}

void printLargeCorrection(const Theory& theory, float q2, float x, float sFrom, float sTo, EnergyPair t,
                          float value) {
  static const Format kLine("('CME >0.2%',F10.2,2F6.2,2F7.3,F7.1)");
  // A value of 0 has no relative size; its correction is not reported.
  if (value == 0.0f || !(std::fabs(t.from - t.to) / value > 0.002f)) return;
  // With t.from = 1.00, t.to = 1.01 and value = 1.0 the ratio 0.01 exceeds 0.002 and the last
  // column shows 1.0 percent.
  theory.out.write(kLine, q2, q2 / x / sFrom, q2 / x / sTo, t.from, t.to, 100.0f * (t.to - t.from) / value);
}

}  // namespace

void xscorrcme(const Store& store, Printer& out, int reaction, float q2, float x, float sFrom, float sTo,
               float& value) {
  xscorrcme(runTheoryTables(), store, out, reaction, q2, x, sFrom, sTo, value);
}

void xscorrcme(TheoryTables& tables, const Store& store, Printer& out, int reaction, float q2, float x,
               float sFrom, float sTo, float& value) {
  // Comes before the reaction is looked at, so equal energies also give no message for an unknown
  // code.
  if (sTo == sFrom) return;
  // Electron NC data at or below Q2 = 4 keep their value exactly (T_a = T_b = 1).
  if (reaction == 515 && q2 <= 4.0f) return;
  const Theory theory{tables, store, out};
  const std::optional<EnergyPair> t = theoryAtBothEnergies(theory, reaction, q2, x, sFrom, sTo);
  if (!t) {
    out.free("UNKNOWN REACTION=", reaction);
    out.free("NO CoME correction");
    return;
  }
  printLargeCorrection(theory, q2, x, sFrom, sTo, *t, value);
  const bool chargedCurrent = reaction == 3515 || reaction == 3615;
  const std::optional<float> corrected = energyCorrected(chargedCurrent, store.cstat.LOGAVE, value, t->from, t->to);
  if (!corrected) {
    out.free("Warning: no CME correction for reaction", reaction, "at Q2=", q2, "x=", x,
             "theory value at the data set energy=", t->from);
    return;
  }
  value = *corrected;
}

std::optional<float> energyCorrected(bool chargedCurrent, bool logarithmic, float value, float tFrom, float tTo) {
  // A logarithmic value is turned back before the additive shift: ln 1.2 with tFrom = 1.0 and tTo
  // = 1.1 becomes ln 1.3.
  if (!chargedCurrent) return logarithmic ? std::log(std::exp(value) - tFrom + tTo) : value - tFrom + tTo;
  if (tFrom == 0.0f) return std::nullopt;
  const float factor = tTo / tFrom;
  if (!std::isfinite(factor)) return std::nullopt;
  // A factor becomes a sum in the logarithm: 0.5 to 0.6 gives 1.2, so 2 becomes 2.4 and ln 2
  // becomes ln 2.4.
  return logarithmic ? value + std::log(factor) : value * factor;
}

}  // namespace corvane
