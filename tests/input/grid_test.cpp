#include "input/grid_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace corvane {
namespace {

// Q2 lines 10, 20, 40 with x nodes 0.25 0.5 1 2 (times the line number).
Grid smallGrid() {
  Grid grid(3, 4);
  const float q2[] = {10.0f, 20.0f, 40.0f};
  const float x[] = {0.25f, 0.5f, 1.0f, 2.0f};
  for (int j = 1; j <= 3; ++j) {
    grid.q2(j) = q2[j - 1];
    for (int i = 1; i <= 4; ++i) grid.x(i, j) = x[i - 1] * static_cast<float>(j);
  }
  return grid;
}

struct NearestCase {
  const char* name;
  float q2;
  float x;
  int line;   // expected Q2 line
  int xNode;  // expected node by x on that line
};

class NearestNode : public testing::TestWithParam<NearestCase> {};

TEST_P(NearestNode, FirstOfTheClosest) {
  const Grid grid = smallGrid();
  const NearestCase& c = GetParam();
  const int j = grid.nearestQ2Line(c.q2);
  EXPECT_EQ(j, c.line);
  EXPECT_EQ(grid.nearestX(j, c.x), c.xNode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestNode,
    testing::Values(NearestCase{"OnTheNodes", 20.0f, 1.0f, 2, 2},
                    NearestCase{"HalfWayBetweenLinesGoesToTheLowerLine", 15.0f, 0.5f, 1, 2},
                    NearestCase{"HalfWayBetweenXNodesGoesToTheLowerNode", 30.0f, 3.0f, 2, 3},
                    NearestCase{"BeyondTheEnds", 1000.0f, 0.0f, 3, 1},
                    NearestCase{"BelowTheFirstLine", -5.0f, 100.0f, 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NearestNode, ByYAtThePointsEnergy) {
  const Grid grid = smallGrid();
  // Line 1 (Q2 = 10) at s = 80: node y = 0.5, 0.25, 0.125, 0.0625.
  EXPECT_EQ(grid.nearestY(1, 0.2f, 80.0f), 2);
  EXPECT_EQ(grid.nearestY(1, 0.01f, 80.0f), 4);
  EXPECT_EQ(grid.nearestY(1, 0.375f, 80.0f), 1);  // half-way: the lower index
}

TEST(NearestNode, NothingWithinTheStartDistance) {
  const Grid grid = smallGrid();
  EXPECT_EQ(grid.nearestQ2Line(2e10f), 0);
  // y of every node is infinite at s = 0, so no distance is a number.
  EXPECT_EQ(grid.nearestY(1, 0.1f, 0.0f), 0);
}

// The plain scan the searches must agree with: the first node with the
// strictly smallest distance, 0 when none is below 1e10.
int scanNearest(const std::vector<float>& nodes, float t) {
  float best = 1e10f;
  int found = 0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const float d = std::fabs(nodes[k] - t);
    if (d < best) {
      best = d;
      found = static_cast<int>(k) + 1;
    }
  }
  return found;
}

// One Q2 line with the given x nodes and Q2 = the same values, so both
// searches run over `nodes`; ascending lines are bisected once noted.
Grid lineGrid(const std::vector<float>& nodes) {
  const int n = static_cast<int>(nodes.size());
  Grid grid(n, n);
  for (int j = 1; j <= n; ++j) {
    grid.q2(j) = nodes[static_cast<std::size_t>(j - 1)];
    for (int i = 1; i <= n; ++i) grid.x(i, j) = nodes[static_cast<std::size_t>(i - 1)];
  }
  grid.noteAscendingLines();
  return grid;
}

TEST(NearestNode, AscendingLinesGiveTheScansAnswer) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> lines{
      {0.25f, 0.5f, 1.0f, 2.0f},
      {1.0f},
      {-3.0f, -1.0f, 0.0f, 1e-30f, 7.0f, 7.000001f, 1e9f},
      {1.0f, 1.0f, 2.0f},  // not strictly ascending: scanned
      {5.0f, 3.0f, 4.0f},  // not ascending: scanned
  };
  // Nodes, half-way points (ties), far targets where every distance rounds
  // to the same float (the first node wins), and targets with no distance.
  std::vector<float> targets{0.0f,  0.25f, 0.375f, 0.75f, 1.5f,   3.0f,  -2.0f,  -0.5f, 7.0000005f, 5e8f,
                             1e8f,  -1e8f, 2e10f,  -2e10f, 1e30f, -1e38f, 3e38f, inf,   -inf,       std::nanf("")};
  std::mt19937 random(22);
  std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
  for (int k = 0; k < 200; ++k) targets.push_back(spread(random));
  for (const std::vector<float>& nodes : lines) {
    const Grid grid = lineGrid(nodes);
    for (const float t : targets) {
      SCOPED_TRACE(testing::Message() << "nodes " << testing::PrintToString(nodes) << " target " << t);
      EXPECT_EQ(grid.nearestQ2Line(t), scanNearest(nodes, t));
      EXPECT_EQ(grid.nearestX(1, t), scanNearest(nodes, t));
    }
  }
}

TEST(NearestNode, WritingANodeAfterwardsIsSeen) {
  Grid grid = lineGrid({1.0f, 2.0f, 3.0f});
  grid.x(3, 1) = 0.5f;  // line 1 no longer ascends
  grid.q2(1) = 4.0f;    // nor the Q2 column
  EXPECT_EQ(grid.nearestX(1, 0.6f), 3);
  EXPECT_EQ(grid.nearestQ2Line(3.9f), 1);
}

}  // namespace
}  // namespace corvane
