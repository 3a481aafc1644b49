// Formatting rate of Format::apply on the records the program writes most:
// the covariance matrix rows (i5,5000E18.10) and (i5,5000F6.2), one row
// repeated and 16 different rows (also as the covariance output writes
// them: in place, from their reals), short records of reals, the rows of a
// table of 100 values and the lines of the moved points. Each
// iteration appends one batch of records to a reused buffer; the rate is the
// bytes of formatted text per second.
//
//   bench_format_throughput [benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "run/format.hpp"

namespace {

using namespace corvane;

// Magnitudes spread over 10^lo..10^hi, either sign: the elements of an inverse covariance.
double spread(std::mt19937_64& rng, double lo, double hi) {
  const double exponent = std::uniform_real_distribution<double>(lo, hi)(rng);
  const double sign = rng() % 2 == 0 ? 1.0 : -1.0;
  return sign * std::pow(10.0, exponent);
}

double uniform(std::mt19937_64& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

std::vector<OutItem> matrixRow(std::mt19937_64& rng, bool correlations) {
  std::vector<OutItem> items{OutItem::of(1234LL)};
  for (int b = 0; b < 5000; ++b) {
    items.push_back(OutItem::of(correlations ? uniform(rng, -1.0, 1.0) : spread(rng, -6.0, 6.0)));
  }
  return items;
}

// One matrix row: its 1-based number, then 5000 values.
std::vector<OutItem> matrixRow(bool correlations) {
  std::mt19937_64 rng(correlations ? 11 : 12);
  return matrixRow(rng, correlations);
}

// 16 different rows. One row written over and over lets the branch predictor
// learn its values' signs and digit counts, which a file of 25 M values does
// not allow; these rows are too many to learn.
std::vector<std::vector<OutItem>> matrixRows(bool correlations) {
  std::mt19937_64 rng(correlations ? 15 : 16);
  std::vector<std::vector<OutItem>> rows;
  for (int r = 0; r < 16; ++r) rows.push_back(matrixRow(rng, correlations));
  return rows;
}

// 64 records of eight reals.
std::vector<OutItem> eightReals() {
  std::mt19937_64 rng(13);
  std::vector<OutItem> items;
  for (int k = 0; k < 64 * 8; ++k) items.push_back(OutItem::of(spread(rng, -4.0, 4.0)));
  return items;
}

// 64 records of a grid point (Q2, x), a count and 50 values.
std::vector<std::vector<OutItem>> pointRecords() {
  std::mt19937_64 rng(14);
  std::vector<std::vector<OutItem>> records;
  for (int r = 0; r < 64; ++r) {
    std::vector<OutItem> items{OutItem::of(spread(rng, 0.0, 4.0)), OutItem::of(spread(rng, -5.0, 0.0)),
                               OutItem::of(static_cast<long long>(r))};
    for (int k = 0; k < 50; ++k) items.push_back(OutItem::of(uniform(rng, -150.0, 150.0)));
    records.push_back(std::move(items));
  }
  return records;
}

// 64 rows of a table: a number and 100 values in [-50, 50].
std::vector<std::vector<OutItem>> tableRows() {
  std::mt19937_64 rng(17);
  std::vector<std::vector<OutItem>> rows;
  for (int r = 0; r < 64; ++r) {
    std::vector<OutItem> items{OutItem::of(static_cast<long long>(r + 1))};
    for (int k = 0; k < 100; ++k) items.push_back(OutItem::of(uniform(rng, -50.0, 50.0)));
    rows.push_back(std::move(items));
  }
  return rows;
}

// 64 moves of a point: (Q2, x) before and after, and the scale.
std::vector<std::vector<OutItem>> moves() {
  std::mt19937_64 rng(18);
  std::vector<std::vector<OutItem>> records;
  for (int r = 0; r < 64; ++r) {
    const double q2 = spread(rng, 0.0, 4.0), x = spread(rng, -5.0, 0.0);
    records.push_back({OutItem::of(std::fabs(q2)), OutItem::of(std::fabs(x)), OutItem::of(std::fabs(q2) * 1.01),
                       OutItem::of(std::fabs(x) * 0.99), OutItem::of(uniform(rng, 0.8, 1.2))});
  }
  return records;
}

void run(benchmark::State& state, const char* literal, const std::vector<std::vector<OutItem>>& batch) {
  const Format format(literal);
  std::string buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    buffer.clear();
    for (const std::vector<OutItem>& items : batch) format.apply(buffer, items);
    benchmark::DoNotOptimize(buffer.data());
    bytes += buffer.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The rows as the covariance output writes them: into a reused RecordText,
// each row's number (i5) and then its values given as reals, on one line.
void runInPlace(benchmark::State& state, const char* valuesLiteral, const std::vector<std::vector<OutItem>>& rows) {
  const Format number("(i5)");
  const Format values(valuesLiteral);
  std::vector<std::vector<double>> reals;
  for (const std::vector<OutItem>& row : rows) {
    reals.emplace_back();
    for (std::size_t k = 1; k < row.size(); ++k) reals.back().push_back(row[k].real);
  }
  RecordText buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    buffer.clear();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      number.apply(buffer, std::span(rows[r]).first(1));
      buffer.truncate(buffer.size() - 1);
      values.apply(buffer, reals[r]);
    }
    benchmark::DoNotOptimize(buffer.data());
    bytes += buffer.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_CovarianceRowE18(benchmark::State& state) { run(state, "(i5,5000E18.10)", {matrixRow(false)}); }
void BM_CorrelationRowF6(benchmark::State& state) { run(state, "(i5,5000F6.2)", {matrixRow(true)}); }
void BM_CovarianceRowsE18(benchmark::State& state) { run(state, "(i5,5000E18.10)", matrixRows(false)); }
void BM_CorrelationRowsF6(benchmark::State& state) { run(state, "(i5,5000F6.2)", matrixRows(true)); }
void BM_CovarianceRowsE18InPlace(benchmark::State& state) { runInPlace(state, "(5000E18.10)", matrixRows(false)); }
void BM_CorrelationRowsF6InPlace(benchmark::State& state) { runInPlace(state, "(5000F6.2)", matrixRows(true)); }
void BM_EightRealsE14(benchmark::State& state) {
  const std::vector<OutItem> all = eightReals();
  std::vector<std::vector<OutItem>> records;
  for (std::size_t k = 0; k < all.size(); k += 8) records.emplace_back(all.begin() + k, all.begin() + k + 8);
  run(state, "(8E14.7)", records);
}
void BM_PointRecordMixed(benchmark::State& state) { run(state, "(2F10.4,i5,50F8.2)", pointRecords()); }
void BM_TableRowsF10(benchmark::State& state) { run(state, "(i4,100F10.6)", tableRows()); }
void BM_MoveLines(benchmark::State& state) { run(state, "(2F13.7,' -> ',2F13.7,' Scale=',F10.4)", moves()); }

BENCHMARK(BM_CovarianceRowE18);
BENCHMARK(BM_CorrelationRowF6);
BENCHMARK(BM_CovarianceRowsE18);
BENCHMARK(BM_CorrelationRowsF6);
BENCHMARK(BM_CovarianceRowsE18InPlace);
BENCHMARK(BM_CorrelationRowsF6InPlace);
BENCHMARK(BM_EightRealsE14);
BENCHMARK(BM_PointRecordMixed);
BENCHMARK(BM_TableRowsF10);
BENCHMARK(BM_MoveLines);

}  // namespace

BENCHMARK_MAIN();
