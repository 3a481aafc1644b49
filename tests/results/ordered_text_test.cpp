// Records formed in pieces on threads: the text is that of one pass over the
// items, for any number of items and threads (60 000 records make pieces
// longer than one of the blocks a held piece is kept in).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>

#include "results/ordered_text.hpp"

namespace corvane {
namespace {

TEST(WriteInOrder, GivesTheTextOfOnePassForAnyThreadCount) {
  static const Format kRecord("(I6,F8.3)");
  for (const int count : {0, 1, 2, 5, 17, 60000}) {
    std::string serial;
    for (int k = 0; k < count; ++k) serial += kRecord.render(k, 0.5 * k);
    for (const char* threads : {"1", "2", "3", "8"}) {
      setenv("CORVANE_THREADS", threads, 1);
      std::ostringstream out;
      out << "head\n";
      std::atomic<int> calls = 0;
      writeInOrder(out, count, [&](Printer& part, int first, int end) {
        EXPECT_LT(first, end) << "an empty piece";
        for (int k = first; k < end; ++k) part.write(kRecord, k, 0.5 * k);
        ++calls;  // at most one piece per thread
      });
      unsetenv("CORVANE_THREADS");
      EXPECT_TRUE(out.str() == "head\n" + serial) << count << " items on " << threads << " threads";
      EXPECT_LE(calls.load(), std::atoi(threads));
    }
  }
}

}  // namespace
}  // namespace corvane
