/*
 * Checks how distinct squared energies are collected into numbered slots and how one measured
 * point gets its energy and slot. The reference energy holds slot 1, and each new energy takes the
 * next slot and is announced in the output. The choice tests fill such a list with 100000 and
 * 50000, set the steering values in a Store and pass one fixed point to chooseEnergy. What decides
 * there is y = Q2 / (x s), compared with YMAXAVE.
 */
#include "input/energy_slots.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "run/fatal.hpp"

namespace corvane {
namespace {

TEST(EnergyList, AddsEachDistinctEnergyOnce) {
  std::ostringstream text;
  Printer out(text);
  EnergyList energies(100000.0f);
  energies.add(100000.0005f, "a.dat", out);  // within 0.001 of the reference
  EXPECT_EQ(energies.size(), 1);
  EXPECT_EQ(text.str(), "");
  energies.add(50000.0f, "b.dat", out);
  energies.add(50000.0f, "c.dat", out);
  EXPECT_EQ(energies.size(), 2);
  EXPECT_EQ(text.str().rfind(" Got new CME", 0), 0u);
  // Slots count from 1 in the order of adding; 0 means that the energy is not in the list.
  EXPECT_EQ(energies.slotOf(50000.0f), 2);
  EXPECT_EQ(energies.slotOf(100000.0f), 1);
  EXPECT_EQ(energies.slotOf(75000.0f), 0);
}

TEST(EnergyList, KeepsEveryDistinctEnergy) {
  std::ostringstream text;
  Printer out(text);
  EnergyList energies(100000.0f);
  // Nine energies join the reference, so the last one, 90000, lands in slot 10.
  for (int k = 1; k <= 9; ++k) energies.add(10000.0f * static_cast<float>(k), "f.dat", out);
  energies.add(90000.0005f, "same.dat", out);  // within 0.001 of an energy already listed
  EXPECT_EQ(energies.size(), 10);
  EXPECT_EQ(energies.slotOf(90000.0f), 10);
  EXPECT_EQ(energies.slotOf(100000.0f), 1);
}

struct ChoiceCase {
  const char* name;
  bool correct;        // LCORCMSE
  float yMaxAve;       // YMAXAVE(1)
  float cmeYMax;       // CMEYMAX
  bool atNode;         // LCORRCMEAFTER
  int iavmeth;
  float cmeexp;        // the point's own energy
  float expectedS;
  int expectedSlot;
  bool keepsLowEnergy;  // prints "Keep low CME"
};

class ChooseEnergy : public testing::TestWithParam<ChoiceCase> {};

// The point: Q2 = 5000, x = 0.5, own y = 0.2 at s = 50000; its node Q2 = 2500, x = 0.5.
TEST_P(ChooseEnergy, EnergyAndSlot) {
  const ChoiceCase& c = GetParam();
  auto store = std::make_unique<Store>();
  store->cf2.COMEXP = 100000.0f;
  store->input.LCORCMSE = c.correct;
  store->cf2i.YMAXAVE(1) = c.yMaxAve;
  store->input.CMEYMAX = c.cmeYMax;
  store->input.LCORRCMEAFTER = c.atNode;
  store->cf2i.IAVMETH = c.iavmeth;
  std::ostringstream text;
  Printer out(text);
  EnergyList energies(100000.0f);
  energies.add(50000.0f, "low.dat", out);
  // Adding the second energy printed its own message; without this reset the output would not
  // begin with the text tested below.
  text.str("");

  float value = 1.25f;
  // The point comes with its own Q2 and x and then those of its node. Its y is 5000 / (0.5 ×
  // 50000) = 0.2.
  const EnergyQuery point{615, 1, c.cmeexp, 5000.0f, 0.5f, 2500.0f, 0.5f};
  const EnergyChoice choice = chooseEnergy(*store, energies, point, value, out);
  EXPECT_EQ(choice.s, c.expectedS);
  EXPECT_EQ(choice.slot, c.expectedSlot);
  // The message is looked for at the start of the output, and its absence is checked as strictly
  // as its presence.
  EXPECT_EQ(text.str().rfind(" Keep low CME y=", 0) == 0, c.keepsLowEnergy) << text.str();
}

// A point moves to the reference unless its y is strictly above YMAXAVE: 0.2 against 0.1 keeps its
// energy, 0.2 against 0.2 is corrected. CMEYMAX = 25000 replaces the point's own energy in y,
// giving 0.4 against 0.3, and LCORRCMEAFTER takes the node instead, giving 0.2. The last case
// differs from NoCorrectionKeepsItsOwnSlot only in IAVMETH, which changes the slot but not the
// energy.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseEnergy,
    testing::Values(
        ChoiceCase{"ReferenceEnergy", true, 1.0f, 0.0f, false, 0, 100000.0f, 100000.0f, 1, false},
        ChoiceCase{"NoCorrectionKeepsItsOwnSlot", false, 1.0f, 0.0f, false, 0, 50000.0f, 50000.0f, 2, false},
        ChoiceCase{"CorrectedJoinsTheReference", true, 1.0f, 0.0f, false, 0, 50000.0f, 100000.0f, 1, false},
        ChoiceCase{"AboveYMaxAveKeepsItsEnergy", true, 0.1f, 0.0f, false, 0, 50000.0f, 50000.0f, 2, true},
        ChoiceCase{"ExactlyAtYMaxAveIsCorrected", true, 0.2f, 0.0f, false, 0, 50000.0f, 100000.0f, 1, false},
        // y at CMEYMAX = 25000: 0.4 at the point, 0.2 at the node.
        ChoiceCase{"ReferenceYAtThePoint", true, 0.3f, 25000.0f, false, 0, 50000.0f, 50000.0f, 2, true},
        ChoiceCase{"ReferenceYAtTheNode", true, 0.3f, 25000.0f, true, 0, 50000.0f, 100000.0f, 1, false},
        ChoiceCase{"ExtractionPutsEveryEnergyInSlotOne", false, 1.0f, 0.0f, false, 1, 50000.0f, 50000.0f, 1,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
