#include "results/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "run/fatal.hpp"

namespace corvane {
namespace {

std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

[[noreturn]] void failDirectory(std::string_view directory, const std::string& why) {
  const std::string where = std::string(directory) + "/";
  const bool relative = std::filesystem::path(directory).is_relative();
  fail({"Can not write result files into " + where + ": " + why,
        "Create the directory " + where + (relative ? " in the working directory" : "") +
            ", writable, before the run."});
}

std::string& outputDirectorySetting() {
  static std::string directory = "output";
  return directory;
}

std::string inOutputDirectory(std::string path) {
  constexpr std::string_view kPrefix = "output/";
  const std::string& directory = outputDirectory();
  if (directory == "output" || !path.starts_with(kPrefix)) return path;
  return directory + "/" + path.substr(kPrefix.size());
}

}  // namespace

void setOutputDirectory(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  outputDirectorySetting() = std::move(directory);
}

const std::string& outputDirectory() { return outputDirectorySetting(); }

void checkOutputDirectory(std::string_view directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(directory), ec)) {
    failDirectory(directory, "no such directory");
  }
  // Create and remove a probe file: this tests what a result file will meet.
  std::string probe = std::string(directory) + "/.corvane-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) failDirectory(directory, reason(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

OutputFile::OutputFile(std::string path)
    : path_(inOutputDirectory(std::move(path))), stream_(path_, std::ios::out | std::ios::trunc), printer_(stream_) {
  if (!stream_) {
    fail({"Can not open output file: " + path_ + " (" + reason(errno) + ")"});
  }
}

void OutputFile::close() {
  errno = 0;
  stream_.flush();
  const bool written = static_cast<bool>(stream_);
  const int error = errno;
  stream_.close();
  if (!written || !stream_) {
    fail({"Can not write output file: " + path_ + " (" + reason(error) + ")",
          "Its content is incomplete; the run stops."});
  }
}

}  // namespace corvane
