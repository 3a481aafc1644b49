// Result files in output/, written the way a database writes its files: each
// goes to a new temporary file in the same directory and is renamed over its
// name only when complete, so that a reader sees the old file or the new one,
// never half of one, and a symbolic link at the name is replaced, never
// followed. While an OutputBatch is open the renames wait for its commit, so
// that a run's result files appear together or, when the run fails, not at
// all. Every open, write, close and rename is checked; a failure ends the run
// with a message naming the file and the system's reason (exit status 1).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <span>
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
  // Creates a temporary file beside `path`; ends the run when that fails.
  // A `path` starting with "output/" is placed into outputDirectory().
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file when close() was not reached.
  ~OutputFile();

  Printer& printer() { return printer_; }
  // Writes `parts` one after the other, after what the printer holds, by
  // gathered writes straight from where they lie (no copy into the buffer).
  void writeParts(std::span<const std::string_view> parts);
  // The bytes that have reached the file so far: all that was handed to the
  // system unless a write failed. Safe to call from any thread.
  std::size_t bytesWritten() const;

  // The file's first `length` bytes mapped read-only, so that a writer can
  // take back text it has written (the page cache's copy) instead of keeping
  // it; only bytes below bytesWritten() may be read. Empty when mapping fails.
  class ReadBack {
   public:
    ReadBack() = default;
    ReadBack(const char* data, std::size_t length) : data_(data), length_(length) {}
    ReadBack(ReadBack&& other) noexcept : data_(other.data_), length_(other.length_) { other.data_ = nullptr; }
    ReadBack& operator=(ReadBack&&) = delete;
    ~ReadBack();
    const char* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Unmaps now instead of at the destruction; nothing may be read after.
    void release();

   private:
    const char* data_ = nullptr;
    std::size_t length_ = 0;
  };
  ReadBack readBack(std::size_t length) const;
  const std::string& path() const { return path_; }

  // Flushes and closes the descriptor; ends the run when any write or the
  // close failed. The file then waits for close() to take its place: a file
  // may be written on one thread and take its turn among the batch's renames
  // later, on another. Destroyed before close(), it is removed.
  void finish();
  // finish() unless done, then renames the file over `path`, or hands the
  // rename to the open batch.
  void close();

 private:
  class Buffer;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<Buffer> buffer_;
  std::ostream stream_;
  Printer printer_;
  bool finished_ = false;
  bool closed_ = false;
};

// The result files of one run. While it is open, closed output files wait
// beside their names; commit() renames them all, in the order they were
// closed. Destroyed without commit (the run failed), it removes them and the
// files of earlier runs stay as they were.
class OutputBatch {
 public:
  OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;
  ~OutputBatch();

  // Renames every waiting file over its name; ends the run when a rename fails.
  void commit();
};

}  // namespace corvane
