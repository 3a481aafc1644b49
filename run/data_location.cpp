#include "run/data_location.hpp"

#include <cstdlib>
#include <system_error>

// The data directory relative to the directory of the installed executable,
// set by the build from the install layout (bin/ and share/corvane/).
#ifndef CORVANE_DATA_FROM_BINDIR
#define CORVANE_DATA_FROM_BINDIR "../share/corvane"
#endif

namespace corvane {

std::filesystem::path executableDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path installedDataDirectory(const std::filesystem::path& exeDirectory) {
  return (exeDirectory / CORVANE_DATA_FROM_BINDIR).lexically_normal();
}

std::filesystem::path dataLocation(const char* variable, std::string_view item,
                                   const std::filesystem::path& buildTree,
                                   const std::filesystem::path& exeDirectory) {
  const char* setting = std::getenv(variable);
  if (setting != nullptr && *setting != '\0') return setting;
  if (!exeDirectory.empty()) {
    const std::filesystem::path installed = installedDataDirectory(exeDirectory) / item;
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
  }
  return buildTree;
}

}  // namespace corvane
