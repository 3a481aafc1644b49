// The Marsaglia-Zaman universal generator (RANMAR): a lagged Fibonacci
// sequence of lags 97 and 33 combined with an arithmetic sequence, on 24-bit
// fractions, so that every deviate is an exact multiple of 2^-24 and the
// sequence is the same on every machine.
#pragma once

#include <array>

namespace corvane {

class Ranmar {
 public:
  // Largest single seed: ij <= 31328 and kl <= 30081.
  static constexpr int kSeedSplit = 30082;
  static constexpr int kMaxSeed = 31328 * kSeedSplit + 30081;

  // Starts from the two seeds ij in [0, 31328] and kl in [0, 30081].
  // Throws std::invalid_argument outside those ranges.
  Ranmar(int ij, int kl);

  // Starts from one seed in [0, kMaxSeed], split into ij = seed div 30082
  // and kl = seed - 30082·ij.
  static Ranmar fromSeed(int seed);

  // Next deviate in [0, 1).
  double next();

 private:
  std::array<double, 98> u_{};  // u_[1..97]: the lagged table
  double c_ = 0;
  int i97_ = 97;
  int j97_ = 33;
};

}  // namespace corvane
