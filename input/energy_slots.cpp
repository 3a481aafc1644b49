#include "input/energy_slots.hpp"

#include <cmath>
#include <string>

#include "input/input_errors.hpp"
#include "run/fatal.hpp"
#include "theory/xscorrcme.hpp"

namespace corvane {
namespace {

constexpr float kSameEnergy = 0.001f;

// The y that the YMAXAVE test compares: the point's own, or the y at CMEYMAX
// taken at the point or (LCORRCMEAFTER) at its grid node.
float referenceY(const InputSettings& settings, const EnergyQuery& point) {
  if (settings.CMEYMAX == 0.0f) return point.q2 / (point.x * point.cmeexp);
  if (settings.LCORRCMEAFTER) return point.q2Node / (point.xNode * settings.CMEYMAX);
  return point.q2 / (point.x * settings.CMEYMAX);
}

}  // namespace

EnergyList::EnergyList(float comexp) {
  values_.push_back(comexp);
  size_ = 1;
}

void EnergyList::add(float cmeexp, std::string_view /*fileName*/, Printer& out) {
  for (int k = 1; k <= size_; ++k) {
    if (std::fabs((*this)[k] - cmeexp) < kSameEnergy) return;
  }
  out.free("Got new CME", cmeexp);
  values_.push_back(cmeexp);
  ++size_;
}

int EnergyList::slotOf(float s) const {
  for (int k = 1; k <= size_; ++k) {
    if (std::fabs((*this)[k] - s) <= kSameEnergy) return k;
  }
  return 0;
}

EnergyChoice chooseEnergy(const Store& store, const EnergyList& energies, const EnergyQuery& point,
                          float& value, Printer& out) {
  const float comexp = store.cf2.COMEXP;
  EnergyChoice choice{point.cmeexp, 0};
  if (std::fabs(point.cmeexp - comexp) > kSameEnergy && store.input.LCORCMSE) {
    const float yRef = referenceY(store.input, point);
    const float yMaxAve = store.cf2i.YMAXAVE(point.reactionPos);
    if (yRef > yMaxAve) {
      out.free("Keep low CME y=", yRef, " YaveMax=", yMaxAve);
    } else {
      xscorrcme(store, out, point.reaction, point.q2, point.x, point.cmeexp, comexp, value);
      choice.s = comexp;
    }
  }
  choice.slot = energies.slotOf(choice.s);
  if (choice.slot == 0) fail({"Problem finding CME, stop"});
  // Structure-function extraction: every energy meets at one grid point.
  if (store.cf2i.IAVMETH != 0) choice.slot = 1;
  return choice;
}

}  // namespace corvane
