#include "input/grid_file.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane
