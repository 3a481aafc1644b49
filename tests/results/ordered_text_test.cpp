// Records formed in pieces on threads: the text is that of one pass over the
// items, for any number of items and threads (60 000 records make pieces
// longer than one of the blocks a held piece is kept in).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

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

// Text held in blocks: single characters and pieces that cross a block's
// end, moved (as a vector of them moves its elements) and written on.
TEST(HeldText, WritesWhatItHoldsAcrossBlocksAndAMove) {
  std::string want;
  HeldText text;
  {
    std::ostream out(&text);
    for (int k = 0; k < 40000; ++k) {
      const std::string piece = std::to_string(k) + (k % 7 == 0 ? std::string(k % 500, 'x') : "") + "\n";
      out << piece;
      out.put(static_cast<char>('a' + k % 26));
      want += piece;
      want += static_cast<char>('a' + k % 26);
    }
  }
  ASSERT_GT(want.size(), std::size_t{3} << 18) << "the text should fill several blocks";
  HeldText moved(std::move(text));
  std::ostream more(&moved);
  more << "end";
  want += "end";
  std::ostringstream got;
  moved.writeTo(got);
  EXPECT_TRUE(got.str() == want);
  moved.release();
  std::ostringstream none;
  moved.writeTo(none);
  EXPECT_EQ(none.str(), "");
}

// Records passed to their format a batch at a time: the text of one write
// per record, for counts on both sides of a batch's end, with fields that
// overflow (asterisks), a negative zero and reals from floats and doubles.
TEST(RecordBatch, GivesTheTextOfOneWritePerRecord) {
  static const Format kRecord("(i4,i4,5F14.6)");
  const auto values = [](int k) {
    const double pull = k % 17 == 0 ? 3e9 : (k % 13 == 0 ? -0.0 : 0.37 * k - 11);
    return std::tuple{k % 11 == 0 ? 12345 : k, 1 + k % 3, 0.5f * static_cast<float>(k), 1e-3f * static_cast<float>(k),
                      pull, static_cast<float>(k) / 7.0f, 1.0 / (k + 1)};
  };
  for (const int count : {0, 1, 63, 64, 65, 200}) {
    std::ostringstream one, batched;
    Printer printer(one);
    RecordBatch batch(kRecord, batched);
    for (int k = 0; k < count; ++k) {
      std::apply([&](const auto&... v) { printer.write(kRecord, v...); }, values(k));
      std::apply([&](const auto&... v) { batch.add(v...); }, values(k));
    }
    batch.flush();
    EXPECT_EQ(batched.str(), one.str()) << count << " records";
  }
}

}  // namespace
}  // namespace corvane
