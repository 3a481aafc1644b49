// The averaged table file in its block form (one block per reaction with the
// rotated sources): reading one block, and finding the block of one reaction.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::client {

// One reaction's block as loaded: 4-byte values as they are stored. Its size
// is that of the table (the header's fields hold up to 99999 points and 999
// sources); memory grows with the lines read.
struct Block {
  int points = 0;    // n
  int sources = 0;   // m
  int reaction = 0;  // reaction code of the block header
  std::vector<float> x, y, q2;    // kinematics, n each
  std::vector<float> value;       // averaged value d_i
  std::vector<float> uncorrelated;  // e_i, relative to d_i
  std::vector<float> correlated;    // s_ki relative to the value, point-major: [i * m + k]

  float correlatedError(int point, int source) const {
    return correlated[static_cast<std::size_t>(point * sources + source)];
  }
};

// Reads the next block of an open table file. At the end of the file or when
// its header line does not read, returns a block of 0 points. `line` counts the
// lines consumed so far (for messages); `progress`, when given, receives the
// free-format line "m n last-source-number" of every block read.
// Throws ClientError for a negative count or a point line that does not read.
Block readtable(std::istream& in, const std::string& fileName, int& line, std::ostream* progress);

// Loads the block of `reaction` from a table file: skips the two header lines,
// then reads blocks until one of positive point count has the reaction code;
// a block of 0 points (or the end of the file) ends the search with 0 points.
// Throws ClientError when the file cannot be opened or read.
Block readrea(int reaction, const std::string& fileName, std::ostream* progress);

}  // namespace corvane::client
