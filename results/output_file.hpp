// Result files in output/: every open, write and close is checked, and a
// failure ends the run with a message naming the file (exit status 1), so
// that no result is lost silently (for example on a full disk).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "run/printer.hpp"

namespace corvane {

// The directory of the result files: "output" (below the working directory)
// unless the command line names another. The writers name their files
// "output/<name>"; OutputFile puts them into this directory.
void setOutputDirectory(std::string directory);
const std::string& outputDirectory();

// Ends the run unless `directory` exists and a file can be created in it.
// The run calls it at start, before any heavy work.
void checkOutputDirectory(std::string_view directory = outputDirectory());

class OutputFile {
 public:
  // Creates or replaces the file; ends the run when it cannot be opened.
  // A `path` starting with "output/" is placed into outputDirectory().
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes without checking; call close() to know the content is on disk.
  ~OutputFile() = default;

  Printer& printer() { return printer_; }
  const std::string& path() const { return path_; }

  // Flushes and closes; ends the run when any write or the close failed.
  void close();

 private:
  std::string path_;
  std::ofstream stream_;
  Printer printer_;
};

}  // namespace corvane
