// The adapter's Schur decomposition: the library's algorithm with a bound
// on its sweeps. Where it converges it is the library's to the last bit
// (so that no result of the program moves); where it does not, the matrix
// is refused in bounded time and P(t) comes from the series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/meschach_adapter.h"
#include "model/transition.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

bool same_bits(const StateMatrix& a, const StateMatrix& b, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (std::memcmp(&a[i][j], &b[i][j], sizeof(double)) != 0) return false;
  return true;
}

// A rate matrix of n states: each rate 0 with probability zero_share, else
// log-uniform over `decades` orders of magnitude about 1.
StateMatrix random_rate_matrix(int n, double zero_share, double decades, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n * (n - 1) + 1), 1.0);
  for (int k = 0; k < n * (n - 1); k++)
    x[static_cast<std::size_t>(k)] = u(rng) < zero_share ? 0.0 : std::pow(10.0, decades * (u(rng) - 0.5));
  StateMatrix Q{};
  build_rate_matrix(x.data(), n, Q);
  return Q;
}

StateMatrix random_general_matrix(int n, std::mt19937_64& rng) {
  std::normal_distribution<double> z(0.0, 1.0);
  StateMatrix A{};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] = z(rng);
  return A;
}

TEST(BoundedSchur, EqualsTheLibrarysDecompositionToTheBit) {
  std::mt19937_64 rng(34);
  struct Kind {
    const char* what;
    double zero_share, decades;  // rate matrices; general ones when decades < 0
  };
  const Kind kinds[] = {{"rates", 0.0, 2.0}, {"rates with zeros", 0.5, 4.0}, {"rates far apart", 0.3, 12.0},
                        {"general", 0.0, -1.0}};
  for (const Kind& k : kinds)
    for (int n = 2; n <= MAX_STATES; n++) {
      int compared = 0;
      for (int trial = 0; trial < 150; trial++) {
        const StateMatrix A =
            k.decades < 0 ? random_general_matrix(n, rng) : random_rate_matrix(n, k.zero_share, k.decades, rng);
        StateMatrix T_bounded{}, S_bounded{}, T_library{}, S_library{};
        // The library's own is run only where the bounded sweeps converged:
        // it would then converge at the same sweep.
        if (!meschach_library_schur(A, n, T_bounded, S_bounded, true)) continue;
        ASSERT_TRUE(meschach_library_schur(A, n, T_library, S_library, false)) << k.what << ", n " << n;
        EXPECT_TRUE(same_bits(T_bounded, T_library, n)) << k.what << ", n " << n << ", trial " << trial;
        EXPECT_TRUE(same_bits(S_bounded, S_library, n)) << k.what << ", n " << n << ", trial " << trial;
        compared++;
      }
      EXPECT_GE(compared, 140) << k.what << ", n " << n;
    }
}

}  // namespace
}  // namespace varnic
