#include "theory/f2swim.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "heavyquark/f2char.hpp"
#include "theory/cross_sections.hpp"
#include "theory/dsdq2.hpp"
#include "theory/fitfract.hpp"
#include "theory/redx.hpp"

namespace corvane {
namespace {

// Holds IRSTUDY at 0 while it lives: the swimming always uses the nominal FL.
class NominalFl {
 public:
  explicit NominalFl(Store& store) : irstudy_(store.cf2i.IRSTUDY), saved_(irstudy_) { irstudy_ = 0; }
  ~NominalFl() { irstudy_ = saved_; }
  NominalFl(const NominalFl&) = delete;
  NominalFl& operator=(const NominalFl&) = delete;

 private:
  // Must stay declared ahead of saved_: members are initialised in declaration order, and saved_
  // takes its value through this reference.
  int& irstudy_;
  int saved_;
};

// One end of the move: the kinematics and the y limit and polarisation that
// the single-differential codes feed into their theory value.
struct SwimPoint {
  float q2, x, y, ymax, polar;
};

// How the theory values of a reaction are formed; chosen once per call.
enum class Quantity { charm, ncElectron, ncPositron, ccElectron, ccPositron, singleDifferential, fractal,
                      tables, none };

struct Choice {
  Quantity quantity;
  float charge = 0.0f;  // e of the NC and CC values
  int process = 0;      // k of the reduced cross-section tables
};

std::optional<Choice> chooseQuantity(bool tables, bool fractal, int reaction, const SwimPoint& in) {
  switch (reaction) {
    case 415: return Choice{Quantity::charm};
    case 515: return tables ? Choice{Quantity::tables, 0, 1} : Choice{Quantity::ncElectron, -1.0f};
    case 615:
      if (fractal) return Choice{Quantity::fractal};
      if (tables) return Choice{Quantity::tables, 0, 3};
      return in.q2 >= 4.0f ? Choice{Quantity::ncPositron, 1.0f} : Choice{Quantity::fractal};
    case 3515: return tables ? Choice{Quantity::tables, 0, 2} : Choice{Quantity::ccElectron, -1.0f};
    case 3615: return tables ? Choice{Quantity::tables, 0, 4} : Choice{Quantity::ccPositron, 1.0f};
    case 10515:
    case 20515:
      // The x field of single-differential data carries 3.0 when dsigma/dQ2 applies.
      return in.x == 3.0f ? Choice{Quantity::singleDifferential, -1.0f} : Choice{Quantity::none};
    case 10615:
    case 20615: return in.x == 3.0f ? Choice{Quantity::singleDifferential, 1.0f} : Choice{Quantity::none};
    default: return std::nullopt;
  }
}

float theoryValue(const Theory& theory, const Choice& c, const SwimPoint& p, float s) {
  switch (c.quantity) {
    case Quantity::charm: setHeavyQuarkOutput(theory.out); return f2char(p.q2, p.x, s);
    case Quantity::ncElectron:
    case Quantity::ncPositron: return signc2(theory, p.x, p.q2, c.charge, s);
    case Quantity::ccElectron:
    case Quantity::ccPositron: return sigcc(theory, p.x, p.q2, c.charge, s);
    case Quantity::fractal: return fitfract(theory, p.x, p.q2, p.y);
    case Quantity::tables: return redx(theory, p.x, p.q2, c.process, std::sqrt(s), 0);
    case Quantity::singleDifferential:
      // s, x and y play no part here: the two ends can differ only in Q2, y limit and
      // polarisation.
      return dsdq2(theory, 2, p.q2, p.ymax, 0.0f, 0.0f, 920.0f, 27.6f, c.charge, p.polar);
    case Quantity::none: return 1.0f;
  }
  return 1.0f;
}

// The quantities whose values need only the expansion and reference tables
// or the built-in fractal parametrisation, with nothing printed.
bool detachable(Quantity q) {
  switch (q) {
    case Quantity::ncElectron:
    case Quantity::ncPositron:
    case Quantity::ccElectron:
    case Quantity::ccPositron:
    case Quantity::fractal:
    case Quantity::none: return true;
    default: return false;
  }
}

// theoryValue of a detachable quantity with the nominal FL (IRSTUDY 0, as
// f2swim holds it): the same value, with nothing read of the store.
float nominalValue(const Theory& theory, const Choice& c, const SwimPoint& p, float s) {
  switch (c.quantity) {
    case Quantity::ncElectron:
    case Quantity::ncPositron: return signc2(theory, p.x, p.q2, c.charge, s, false);
    case Quantity::fractal: return builtinFractal(FractalFl::constantRatio, p.x, p.q2, p.y);
    default: return theoryValue(theory, c, p, s);
  }
}

float targetPolarisation(const Store& store, int reaction) {
  float polar = 0.0f;
  for (int i = 1; i <= store.cf2i.NREACT; ++i) {
    // There is no break, so the last matching entry wins; a reaction absent from the list gets 0.
    if (store.cf2i.RLIST(i) == reaction) polar = store.cf2i.RPOLAR(i);
  }
  return polar;
}

bool usable(float t) { return t != 0.0f && std::isfinite(t); }

// A point that stays where it is needs no factor and prints nothing.
bool staysPut(float q2In, float xIn, float q2Out, float xOut, float ymaxIn, float ymaxOut, float polarIn,
              float polarOut) {
  return std::fabs(q2In - q2Out) <= 0.001f && std::fabs(xIn - xOut) <= 1.0e-7f && ymaxIn == ymaxOut &&
         polarIn == polarOut;
}

// The ratio of the two theory values; 1, with a warning line, when either is
// 0 or not finite.
float ratioOf(float tIn, float tOut, Printer& out, int reaction, float q2In, float xIn) {
  float ratio = 1.0f;
  if (usable(tIn) && usable(tOut)) ratio = tOut / tIn;
  if (!usable(tIn) || !usable(tOut) || !std::isfinite(ratio)) {
    out.free("Warning: no swimming for reaction", reaction, "from Q2=", q2In, "x=", xIn, "theory values", tIn, tOut);
    ratio = 1.0f;
  }
  return ratio;
}

void printUnknownReaction(Printer& out, int reaction) {
  out.free("UNKNOWN REACTION=", reaction);
  out.free("NO INTERPOLATION");
}

// The first line of a move depends on the reaction alone, and a file's rows
// nearly always share one: the line is formed once per thread and reaction
// and then written as it stands.
const std::string& moveHeader(int reaction) {
  thread_local bool formed = false;
  thread_local int formedFor = 0;
  thread_local std::string line;
  if (!formed || formedFor != reaction) {
    std::ostringstream text;
    Printer(text).free("Interpolation for reaction =", reaction);
    line = text.str();
    formedFor = reaction;
    formed = true;
  }
  return line;
}

// The lines of a move are formed in one text, which goes to the stream at
// once: one insertion a row where there were two or three, and the items of
// the move's reals set in place instead of appended to a list.
void printMove(Printer& out, int reaction, const SwimPoint& in, const SwimPoint& target, float ratio) {
  static const Format kMove("(2F13.7,' -> ',2F13.7,' Scale=',F10.4)");
  static const Format kYRange("('Correct for Y integration range',F5.2,' ->',F5.2)");
  static const Format kPolarisation("('Correct for Polarization',F8.4,' ->',F8.4)");
  thread_local std::string text;
  text = moveHeader(reaction);
  const std::array<OutItem, 5> move{OutItem::of(in.q2), OutItem::of(in.x), OutItem::of(target.q2),
                                    OutItem::of(target.x), OutItem::of(ratio)};
  kMove.apply(text, move);
  if (in.ymax != target.ymax) {
    kYRange.apply(text, std::array<OutItem, 2>{OutItem::of(in.ymax), OutItem::of(target.ymax)});
  }
  if (in.polar != target.polar) {
    kPolarisation.apply(text, std::array<OutItem, 2>{OutItem::of(in.polar), OutItem::of(target.polar)});
  }
  out.stream() << text;
}

std::uint64_t mix(std::uint64_t h, std::uint32_t v) {
  h ^= v;
  return h * 1099511628211ull;  // FNV-1a step
}

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

float f2swim(Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out, float xOut,
             float ymaxIn, float polarIn, float s) {
  return f2swim(runTheoryTables(), store, out, reaction, q2In, xIn, q2Out, xOut, ymaxIn, polarIn, s);
}

float f2swim(TheoryTables& tables, Store& store, Printer& out, int reaction, float q2In, float xIn, float q2Out,
             float xOut, float ymaxIn, float polarIn, float s) {
  const NominalFl nominal(store);
  const float ymaxOut = store.cf2i.YMAXINT;
  const float polarOut = targetPolarisation(store, reaction);
  if (staysPut(q2In, xIn, q2Out, xOut, ymaxIn, ymaxOut, polarIn, polarOut)) return 1.0f;
  const SwimPoint in{q2In, xIn, q2In / (s * xIn), ymaxIn, polarIn};
  const SwimPoint target{q2Out, xOut, q2Out / (s * xOut), ymaxOut, polarOut};

  float ratio = 1.0f;
  if (const std::optional<Choice> choice = chooseQuantity(store.cf2i.LORVA02, store.cf2i.LFRACTAL, reaction, in)) {
    const Theory theory{tables, store, out};
    const float tIn = theoryValue(theory, *choice, in, s);
    const float tOut = theoryValue(theory, *choice, target, s);
    ratio = ratioOf(tIn, tOut, out, reaction, q2In, xIn);
  } else {
    printUnknownReaction(out, reaction);
  }
  printMove(out, reaction, in, target, ratio);
  return ratio;
}

SwimSettings::SwimSettings(const Store& store)
    : ymaxint(store.cf2i.YMAXINT), lorva02(store.cf2i.LORVA02), lfractal(store.cf2i.LFRACTAL) {
  for (int i = 1; i <= store.cf2i.NREACT; ++i) {
    reactions.push_back(store.cf2i.RLIST(i));
    polarity.push_back(store.cf2i.RPOLAR(i));
  }
}

float SwimSettings::polarisationOf(int reaction) const {
  float polar = 0.0f;
  for (std::size_t i = 0; i < reactions.size(); ++i) {
    if (reactions[i] == reaction) polar = polarity[i];
  }
  return polar;
}

std::size_t SwimCache::Hash::operator()(const Key& k) const {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint32_t v : {static_cast<std::uint32_t>(k.quantity), k.charge, k.q2, k.x, k.s}) h = mix(h, v);
  return static_cast<std::size_t>(h);
}

std::optional<DetachedSwim> f2swimDetached(TheoryTables& tables, const Store& store, const SwimSettings& settings,
                                           SwimCache& cache, Printer& out, int reaction, float q2In, float xIn,
                                           float q2Out, float xOut, float ymaxIn, float polarIn, float s,
                                           std::optional<float> measured) {
  const float ymaxOut = settings.ymaxint;
  const float polarOut = settings.polarisationOf(reaction);
  if (staysPut(q2In, xIn, q2Out, xOut, ymaxIn, ymaxOut, polarIn, polarOut)) return DetachedSwim{};
  const SwimPoint in{q2In, xIn, q2In / (s * xIn), ymaxIn, polarIn};
  const SwimPoint target{q2Out, xOut, q2Out / (s * xOut), ymaxOut, polarOut};

  DetachedSwim swim;
  if (const std::optional<Choice> choice = chooseQuantity(settings.lorva02, settings.lfractal, reaction, in)) {
    if (!detachable(choice->quantity)) return std::nullopt;
    const Theory theory{tables, store, out};
    const float tIn = measured ? *measured : nominalValue(theory, *choice, in, s);
    const SwimCache::Key key{static_cast<int>(choice->quantity), bitsOf(choice->charge), bitsOf(q2Out),
                             bitsOf(xOut), bitsOf(s)};
    const float tOut = cache.value(key, [&] { return nominalValue(theory, *choice, target, s); });
    swim.builtinFractal = choice->quantity == Quantity::fractal;
    swim.ratio = ratioOf(tIn, tOut, out, reaction, q2In, xIn);
  } else {
    printUnknownReaction(out, reaction);
  }
  printMove(out, reaction, in, target, swim.ratio);
  return swim;
}

std::optional<std::array<float, 2>> measuredValues(TheoryTables& tables, const Store& store,
                                                   const SwimSettings& settings, Printer& out, int reaction,
                                                   const std::array<float, 2>& q2In,
                                                   const std::array<float, 2>& xIn, float s) {
  std::array<float, 2> charge{};
  for (std::size_t p = 0; p < 2; ++p) {
    const SwimPoint in{q2In[p], xIn[p], q2In[p] / (s * xIn[p]), 0.0f, 0.0f};
    const std::optional<Choice> choice = chooseQuantity(settings.lorva02, settings.lfractal, reaction, in);
    if (!choice || (choice->quantity != Quantity::ncElectron && choice->quantity != Quantity::ncPositron)) {
      return std::nullopt;
    }
    charge[p] = choice->charge;
  }
  if (charge[0] != charge[1]) return std::nullopt;
  const Theory theory{tables, store, out};  // the NC values print nothing
  return signc2(theory, xIn, q2In, charge[0], s, false);
}

}  // namespace corvane
