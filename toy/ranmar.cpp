/*
 * Fills a table of 97 fractions from two seeds, then forms each deviate from the difference of two
 * table entries minus a running arithmetic term. fromSeed splits one integer and uses the same
 * constructor. Every draw changes the table, the term and both indices, so the result depends on
 * how many draws came before.
 */
#include "toy/ranmar.hpp"

#include <stdexcept>
#include <string>

namespace corvane {
namespace {

constexpr double kTwoM24 = 1.0 / 16777216.0;
constexpr double kCd = 7654321.0 * kTwoM24;
constexpr double kCm = 16777213.0 * kTwoM24;

}  // namespace

Ranmar::Ranmar(int ij, int kl) {
  if (ij < 0 || ij > 31328 || kl < 0 || kl > 30081) {
    throw std::invalid_argument("RANMAR seeds out of range: ij=" + std::to_string(ij) +
                                " kl=" + std::to_string(kl));
  }
  // Table entries from a 3-lag Fibonacci generator mod 179 and a congruential
  // one mod 169, one bit of each per step.
  int i = (ij / 177) % 177 + 2;
  int j = ij % 177 + 2;
  int k = (kl / 169) % 178 + 1;
  int l = kl % 169;
  for (int ii = 1; ii <= 97; ++ii) {
    double s = 0.0;
    double t = 0.5;
    for (int jj = 1; jj <= 24; ++jj) {
      const int m = ((i * j) % 179) * k % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      // Sets one binary digit per step, from 1/2 down to 2^-24, which keeps s below 1.
      if ((l * m) % 64 >= 32) s += t;
      t *= 0.5;
    }
    u_[ii] = s;
  }
  c_ = 362436.0 * kTwoM24;
}

Ranmar Ranmar::fromSeed(int seed) {
  if (seed < 0 || seed > kMaxSeed) {
    throw std::invalid_argument("RANMAR seed " + std::to_string(seed) + " outside 0.." +
                                std::to_string(kMaxSeed));
  }
  // Seed 30083 gives ij = 1 and kl = 1.
  const int ij = seed / kSeedSplit;
  return Ranmar(ij, seed - kSeedSplit * ij);
}

double Ranmar::next() {
  double uni = u_[i97_] - u_[j97_];
  if (uni < 0.0) uni += 1.0;
  u_[i97_] = uni;
  if (--i97_ == 0) i97_ = 97;
  if (--j97_ == 0) j97_ = 97;
  c_ -= kCd;
  // This term wraps by kCm, not by 1, and so stays in [0, kCm).
  if (c_ < 0.0) c_ += kCm;
  uni -= c_;
  if (uni < 0.0) uni += 1.0;
  return uni;
}

}  // namespace corvane
