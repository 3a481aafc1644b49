// On-disk form of the twelve remainder grids: one text file per table,
// "<name>.dat" in one directory, '#' comment lines, then 73 × 49 numbers with
// the 73 η nodes fastest, then the 49 ξ nodes (see docs/heavyquark-format.md).
#pragma once

#include <istream>
#include <string>

#include "heavyquark/coefficients.hpp"

namespace corvane {

// Reads table `table` from `in` into `grids`; malformed content ends the run
// with a message naming `name`.
void parseRemainderTable(std::istream& in, const std::string& name, int table, RemainderGrids& grids);

// Reads all twelve tables from `directory`; a missing file ends the run naming it.
RemainderGrids readRemainderGrids(const std::string& directory);

// The run's remainder grids, read on first use from the directory named by the
// environment variable CORVANE_HQ_TABLES, or the tables shipped with the program.
const RemainderGrids& remainderGrids();
std::string remainderTableDirectory();

}  // namespace corvane
