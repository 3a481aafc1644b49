// The grid file: NQ lines of Q2, each with its own NX x nodes, and the
// nearest-node searches that place a measured point on it.
#pragma once

#include <string_view>
#include <vector>

#include "run/printer.hpp"

namespace corvane {

class Grid {
 public:
  Grid(int nq, int nx);

  int nq() const { return nq_; }
  int nx() const { return nx_; }
  // Q2 of line j and x node i of line j, 1-based.
  float q2(int j) const { return q2_[static_cast<std::size_t>(j - 1)]; }
  float x(int i, int j) const { return x_[offset(i, j)]; }
  // Writing a node forgets which lines are known to ascend.
  float& q2(int j) {
    ascendingQ2_ = false;
    ascendingX_.clear();
    return q2_[static_cast<std::size_t>(j - 1)];
  }
  float& x(int i, int j) {
    ascendingX_.clear();
    return x_[offset(i, j)];
  }
  const std::vector<float>& q2Lines() const { return q2_; }

  // Notes which of the Q2 column and the x lines strictly ascend, so that
  // their searches bisect instead of scanning every node (same answers).
  void noteAscendingLines();

  // The searches return the first index with the strictly smallest distance
  // (ties go to the lowest index), or 0 when no node is nearer than 1e10.
  int nearestQ2Line(float q2) const;
  // On line j: the node closest in x.
  int nearestX(int j, float x) const;
  // On line j: the node whose y = Q2_j/(x_ij*s) is closest to y.
  int nearestY(int j, float y, float s) const;

 private:
  std::size_t offset(int i, int j) const {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(i - 1);
  }

  int nq_;
  int nx_;
  std::vector<float> q2_;
  std::vector<float> x_;  // line after line, NX nodes each
  bool ascendingQ2_ = false;
  std::vector<char> ascendingX_;  // per line once noted, empty otherwise
};

// Reads the grid file `fileName`, printing " ", NQ and NX, and "Q2 grid=" with
// the Q2 lines. Ends the run when the file cannot be opened or does not hold
// a complete grid within the capacities.
Grid readGridFile(std::string_view fileName, Printer& out);

}  // namespace corvane
