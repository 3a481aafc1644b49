// Text formed in pieces on several threads and written in order: the items
// 0..count-1 are split into at most threadCount() contiguous pieces, each
// piece's records go through a Printer of its own, and the pieces are
// written to `out` one after the other, so the bytes are those of one pass
// over the items, whatever the number of threads. Also the means of forming
// such text: HeldText, which holds a piece until it can be written, and
// RecordBatch, which passes records to their format a batch at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "run/format.hpp"
#include "run/parallel.hpp"
#include "run/printer.hpp"
#include "run/threads.hpp"

namespace corvane {

// Text held until it can be written: blocks of a fixed size filled in turn,
// so that no block is copied into a larger one as the text grows (as a
// string stream's buffer is, its pages new at every doubling), and each is
// written on as it stands (a block is larger than a result file's buffer,
// which hands it to the system directly).
class HeldText : public std::streambuf {
 public:
  HeldText() = default;
  HeldText(HeldText&& other) noexcept : std::streambuf(other), blocks_(std::move(other.blocks_)) {
    other.setp(nullptr, nullptr);
  }
  HeldText& operator=(HeldText&&) = delete;

  void writeTo(std::ostream& out) const {
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      const std::size_t size = k + 1 < blocks_.size() ? kBlock : static_cast<std::size_t>(pptr() - pbase());
      out.write(blocks_[k].get(), static_cast<std::streamsize>(size));
    }
  }
  // Frees the text (once written).
  void release() {
    blocks_.clear();
    setp(nullptr, nullptr);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    newBlock();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      if (pptr() == epptr()) newBlock();
      const std::streamsize room = std::min<std::streamsize>(n - done, epptr() - pptr());
      std::copy_n(s + done, room, pptr());
      pbump(static_cast<int>(room));
      done += room;
    }
    return n;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 18;

  void newBlock() {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    setp(blocks_.back().get(), blocks_.back().get() + kBlock);
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
};

// Records of a format that each take exactly the format's items, applied a
// batch at a time: the format restarts for every record of a batch as it does
// for one record per write, so the text is the same, and the cost of a write
// (the format's setup, the stream's) is shared by the batch.
class RecordBatch {
 public:
  RecordBatch(const Format& format, std::ostream& out) : format_(format), out_(out) {}

  template <class... A>
  void add(const A&... values) {
    (detail::appendItem(items_, values), ...);
    if (++records_ == kRecords) flush();
  }

  void flush() {
    if (items_.empty()) return;
    text_.clear();
    format_.apply(text_, items_);
    out_ << text_;
    items_.clear();
    records_ = 0;
  }

 private:
  static constexpr int kRecords = 64;
  const Format& format_;
  std::ostream& out_;
  std::vector<OutItem> items_;
  std::string text_;
  int records_ = 0;
};

// Calls records(printer, first, end) for each piece [first, end) of 0..count-1.
// The first piece, formed on the calling thread, goes to `out` directly; the
// others are held until it is done, then written after it in order.
template <class Records>
void writeInOrder(std::ostream& out, int count, Records records) {
  if (count <= 0) return;
  const int pieces = std::max(1, std::min(threadCount(), count));
  std::vector<HeldText> texts(static_cast<std::size_t>(pieces));
  const auto bound = [count, pieces](int k) { return static_cast<int>(static_cast<long>(count) * k / pieces); };
  forEachPiece(pieces, [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      std::ostream held(&texts[static_cast<std::size_t>(k)]);
      Printer printer(k == 0 ? out : held);
      records(printer, bound(k), bound(k + 1));
    }
  });
  for (int k = 1; k < pieces; ++k) texts[static_cast<std::size_t>(k)].writeTo(out);
}

}  // namespace corvane
