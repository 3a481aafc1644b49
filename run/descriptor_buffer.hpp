// A stream buffer that writes to a file descriptor through a buffer of its
// own and keeps the system's reason of the first failed write; later output
// is dropped. Standard output and the result files are written through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <streambuf>

namespace corvane {

class DescriptorBuffer : public std::streambuf {
 public:
  // `fd` stays open: closing it is the owner's part.
  DescriptorBuffer(int fd, std::size_t bufferBytes);

  // The bytes handed to the system so far. Safe to call from any thread.
  std::size_t bytesWritten() const { return written_.load(std::memory_order_acquire); }
  int descriptor() const { return fd_; }
  // The error number of the first failed write, 0 if none.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  // A block at least as large as the buffer goes to the descriptor directly,
  // after what is buffered, instead of being copied through the buffer.
  std::streamsize xsputn(const char* s, std::streamsize n) override;

  // Writes what is buffered; false once a write has failed. A failed write
  // leaves errno as the system set it.
  bool drain();
  bool writeAll(const char* p, std::size_t left);
  void countWritten(std::size_t n) { written_ += n; }

  int fd_;
  int error_ = 0;

 private:
  std::atomic<std::size_t> written_{0};
  std::size_t size_;
  std::unique_ptr<char[]> chars_;  // not initialised: written before it is read
};

}  // namespace corvane
