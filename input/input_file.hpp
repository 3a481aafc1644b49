// Input files (grid and measurement files) opened for reading as text, plain
// or gzip-compressed: a compressed file is read through zlib as it streams,
// so the readers see the same lines either way.
#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "run/printer.hpp"

namespace corvane {

class InputFile {
 public:
  // Opens `fileName`; a file that starts with the gzip magic bytes is read
  // decompressed, with a warning when its name does not end in ".gz".
  InputFile(const std::string& fileName, Printer& out);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return open_; }
  bool compressed() const { return compressed_; }
  std::istream& stream() { return compressed_ ? gzipStream_ : plain_; }

 private:
  std::ifstream plain_;
  std::unique_ptr<std::streambuf> gzipBuffer_;
  std::istream gzipStream_{nullptr};
  bool open_ = false;
  bool compressed_ = false;
};

// True when `fileName` can be read and its first two bytes are 0x1f 0x8b.
bool startsWithGzipMagic(const std::string& fileName);

}  // namespace corvane
