// Where the test trees and characters take their random numbers from. Two
// sources, each the one its callers have always drawn from, so that a fixed
// seed keeps making the very same trees:
//  - DistributionDraws: std::uniform_real_distribution over the caller's
//    std::mt19937_64 (the unit tests and the benchmarks, which draw rates
//    from the same generator between trees);
//  - BitDraws: a generator of its own, its bits turned into a number by
//    plain arithmetic, so that a data file of the end-to-end tests is the
//    same on every standard library.
// Both give unit(), on [0, 1), and below(n), on 0..n-1.
#pragma once

#include <cstdint>
#include <random>

namespace test_support {

class DistributionDraws {
 public:
  explicit DistributionDraws(std::mt19937_64& rng) : rng_(rng) {}
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  // The remainder keeps the index in range where unit()·n rounds up to n.
  int below(int n) { return static_cast<int>(unit() * n) % n; }

 private:
  std::mt19937_64& rng_;
};

struct BitDraws {
  explicit BitDraws(std::uint64_t seed) : bits(seed) {}
  double unit() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }  // 53 bits: never 1
  int below(int n) { return static_cast<int>(unit() * n); }
  std::mt19937_64 bits;
};

}  // namespace test_support
