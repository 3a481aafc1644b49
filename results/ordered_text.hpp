// Text formed in pieces on several threads and written in order: the items
// 0..count-1 are split into at most threadCount() contiguous pieces, each
// piece's records go through a Printer of its own, and the pieces are
// written to `out` one after the other, so the bytes are those of one pass
// over the items, whatever the number of threads.
#pragma once

#include <algorithm>
#include <ostream>
#include <sstream>
#include <vector>

#include "run/parallel.hpp"
#include "run/printer.hpp"
#include "run/threads.hpp"

namespace corvane {

// Calls records(printer, first, end) for each piece [first, end) of 0..count-1.
template <class Records>
void writeInOrder(std::ostream& out, int count, Records records) {
  if (count <= 0) return;
  const int pieces = std::max(1, std::min(threadCount(), count));
  std::vector<std::ostringstream> texts(static_cast<std::size_t>(pieces));
  const auto bound = [count, pieces](int k) { return static_cast<int>(static_cast<long>(count) * k / pieces); };
  forEachPiece(pieces, [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      Printer printer(texts[static_cast<std::size_t>(k)]);
      records(printer, bound(k), bound(k + 1));
    }
  });
  for (const std::ostringstream& text : texts) out << text.view();
}

}  // namespace corvane
