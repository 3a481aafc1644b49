// Where the program finds the data it ships (theory tables, heavy-quark grids,
// the parton-density grid), so that an installed program needs no settings.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane {

// The directory of the running executable (empty when it cannot be found).
std::filesystem::path executableDirectory();

// The location of one shipped item, in this order:
//   1. the environment variable `variable`, when set and not empty;
//   2. `item` under the installed data directory (share/corvane beside the
//      executable's bin/), when it exists there: an installed program;
//   3. `buildTree`, the item in the source tree: a program run from its build.
// `exeDirectory` is the executable's directory (a parameter for the tests).
std::filesystem::path dataLocation(const char* variable, std::string_view item,
                                   const std::filesystem::path& buildTree,
                                   const std::filesystem::path& exeDirectory = executableDirectory());

// The installed data directory seen from `exeDirectory` (whether or not it exists).
std::filesystem::path installedDataDirectory(const std::filesystem::path& exeDirectory = executableDirectory());

}  // namespace corvane
