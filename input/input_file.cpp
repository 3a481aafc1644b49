#include "input/input_file.hpp"

#include <zlib.h>

#include <array>
#include <cstdio>

#include "input/input_errors.hpp"
#include "run/warning.hpp"

namespace corvane {
namespace {

// A read-only stream buffer over a gzip file. tellg and a seek back to the
// start work (the measurement-file reader counts the header's lines that way);
// a damaged or truncated file ends the run with "error reading file:".
class GzipBuffer : public std::streambuf {
 public:
  GzipBuffer(gzFile file, std::string fileName) : file_(file), fileName_(std::move(fileName)) {}
  ~GzipBuffer() override { gzclose(file_); }
  GzipBuffer(const GzipBuffer&) = delete;
  GzipBuffer& operator=(const GzipBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int n = gzread(file_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
    int code = Z_OK;
    const char* reason = gzerror(file_, &code);
    // A truncated file ends like a complete one, with Z_BUF_ERROR left behind.
    if (n < 0 || (n == 0 && code != Z_OK)) {
      failReading(fileName_, std::string("the gzip-compressed file is damaged: ") + reason);
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
    if (dir == std::ios_base::cur && off == 0) {
      const z_off_t position = gztell(file_);
      if (position < 0) return pos_type(off_type(-1));
      return pos_type(off_type(position) - (egptr() - gptr()));
    }
    return pos_type(off_type(-1));
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    const z_off_t position = gzseek(file_, static_cast<z_off_t>(off_type(pos)), SEEK_SET);
    return position < 0 ? pos_type(off_type(-1)) : pos_type(off_type(position));
  }

 private:
  gzFile file_;
  std::string fileName_;
  std::array<char, 1 << 16> buffer_{};
};

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool startsWithGzipMagic(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::array<char, 2> magic{};
  return in.read(magic.data(), 2) && static_cast<unsigned char>(magic[0]) == 0x1f &&
         static_cast<unsigned char>(magic[1]) == 0x8b;
}

InputFile::InputFile(const std::string& fileName, Printer& out) {
  if (!startsWithGzipMagic(fileName)) {
    plain_.open(fileName);
    open_ = plain_.is_open();
    return;
  }
  gzFile file = gzopen(fileName.c_str(), "rb");
  if (file == nullptr) return;
  compressed_ = true;
  open_ = true;
  gzipBuffer_ = std::make_unique<GzipBuffer>(file, fileName);
  gzipStream_.rdbuf(gzipBuffer_.get());
  // The buffer reports a damaged file by ending the run; let that through.
  gzipStream_.exceptions(std::ios::badbit);
  if (!endsWith(fileName, ".gz")) {
    warn(out, "file " + fileName + " is gzip-compressed, although its name does not end in .gz; it is read decompressed");
  }
}

InputFile::~InputFile() = default;

}  // namespace corvane
