// Splits the indices 0..count-1 into threadCount() contiguous pieces and runs
// work(first, end) for each, the first piece on the calling thread. Every
// index belongs to exactly one piece, so work that writes each index's
// results alone, in the order it always uses, gives the same bits for any
// number of threads.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include "run/threads.hpp"

namespace corvane {

template <class Work>
void forEachPiece(int count, Work work) {
  const int pieces = std::max(1, std::min(threadCount(), count));
  if (pieces == 1) {
    if (count > 0) work(0, count);
    return;
  }
  const auto bound = [count, pieces](int k) { return static_cast<int>(static_cast<long>(count) * k / pieces); };
  std::vector<std::thread> others;
  others.reserve(static_cast<std::size_t>(pieces - 1));
  for (int k = 1; k < pieces; ++k) others.emplace_back([&work, &bound, k] { work(bound(k), bound(k + 1)); });
  work(bound(0), bound(1));
  for (std::thread& t : others) t.join();
}

}  // namespace corvane
