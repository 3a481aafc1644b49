/*
 * Characters collect in the put area until overflow, sync or a large xsputn calls drain, which
 * hands them to writeAll; the first failure stays in error_, so later writeAll calls write
 * nothing.
 */
#include "run/descriptor_buffer.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvane {

DescriptorBuffer::DescriptorBuffer(int fd, std::size_t bufferBytes)
    : fd_(fd), size_(bufferBytes), chars_(new char[bufferBytes]) {
  setp(chars_.get(), chars_.get() + size_);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  if (n < static_cast<std::streamsize>(size_)) return std::streambuf::xsputn(s, n);
  if (!drain() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
  return n;
}

bool DescriptorBuffer::writeAll(const char* p, std::size_t left) {
  while (error_ == 0 && left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    // A write may take only part: with 10 bytes left and 4 accepted, the loop goes on with the
    // remaining 6.
    p += n;
    left -= static_cast<std::size_t>(n);
    countWritten(static_cast<std::size_t>(n));
  }
  return error_ == 0;
}

bool DescriptorBuffer::drain() {
  writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The area is emptied even after a failure, so unwritten characters are dropped, not retried.
  setp(chars_.get(), chars_.get() + size_);
  return error_ == 0;
}

}  // namespace corvane
