// The centre-of-mass energies (as s, in GeV^2) met in the run, and the choice
// of each point's energy and slot: its own, or the reference energy COMEXP
// after the energy correction.
#pragma once

#include <vector>
#include <string_view>

#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

class EnergyList {
 public:
  // Entry 1 is the reference energy.
  explicit EnergyList(float comexp);

  // Appends `cmeexp` unless an entry lies within 0.001 of it, printing
  // "Got new CME".
  void add(float cmeexp, std::string_view fileName, Printer& out);

  // The first entry within 0.001 of s (1-based), 0 when there is none.
  int slotOf(float s) const;

  int size() const { return size_; }
  float operator[](int k) const { return values_[static_cast<std::size_t>(k - 1)]; }

 private:
  std::vector<float> values_;
  int size_ = 0;
};

// The kinematics the energy decision looks at: the point, its file and its grid node.
struct EnergyQuery {
  int reaction = 0;
  int reactionPos = 0;  // position of the reaction in RLIST
  float cmeexp = 0;     // s of the data set
  float q2 = 0;
  float x = 0;
  float q2Node = 0;
  float xNode = 0;
};

struct EnergyChoice {
  float s = 0;   // the energy the point stands at from now on
  int slot = 0;  // its slot, part of the grid-point key
};

// Decides the point's energy and slot. When the point is corrected to COMEXP
// its `value` is replaced by the corrected value; its errors are not touched.
EnergyChoice chooseEnergy(const Store& store, const EnergyList& energies, const EnergyQuery& point,
                          float& value, Printer& out);

}  // namespace corvane
