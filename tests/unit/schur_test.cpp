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

// A rate matrix that a six-state search on real data reached (the 82
// anoles' ecomorphs, every rate free): Meschach's schur sweeps it without
// end. The bounded sweeps give up, and P(t) comes from the series, exactly.
TEST(BoundedSchur, AMatrixTheLibraryNeverFinishesTakesTheSeries) {
  const double rows[6][6] = {
      {-0x1.4f9401ed35ba9p-8, 0x1.0ec2062347177p-11, 0x1.08cbe1d581c3cp-9, 0x1.75c73c52d54acp-13, 0x1.580ae23403a12p-10, 0x1.1e937739d18c8p-10},
      {0x1.894344b4b8b38p-9, -0x1.de0b9a2b0aec1p-8, 0x1.d0413becfc9b4p-10, 0x1.f6a4de487d867p-11, 0x1.406c35c400545p-11, 0x1.f3bc329efd812p-11},
      {0x1.13e60349078cfp-5, 0x1.6f49f9de379dep-11, -0x1.56d0e58c3c54ap-2, 0x1.d64cfa63952c9p-3, 0x1.734cf896e36f8p-5, 0x1.a0c63e18542f9p-6},
      {0x1.4c7ec43328c7cp-11, 0x1.0c0bfcdd1778bp-4, 0x1.b6395f582c9ecp-7, -0x1.4f58d553dfac4p-4, 0x1.d5a3393473adp-10, 0x1.4b110f453fb66p-11},
      {0x1.d90f5947cb0b2p-10, 0x1.94bf9c75af28cp-10, 0x1.4036ca2eb617ep-10, 0x1.d270917bb1c2cp-10, -0x1.e01d24ccc6f1ep-8, 0x1.fffc83967371ep-11},
      {0x1.122cabb9d9c22p-5, 0x1.08eefa39dd62dp-4, 0x1.384d60776ab88p-3, 0x1.16df6913891a8p-9, 0x1.bbf28f324beeap-10, -0x1.0491b5a2c14b6p-2}};
  StateMatrix Q{};
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++) Q[i][j] = rows[i][j];
  StateMatrix T{}, S{};
  EXPECT_FALSE(meschach_library_schur(Q, 6, T, S, true));
  TransitionWorkspace w;
  w.try_symmetric = false;
  ASSERT_EQ(PreCalc(Q, 6, w), 0);
  EXPECT_EQ(w.counts.schur_unconverged, 1);
  EXPECT_EQ(w.route, Route::series);
  for (double t : {0.01, 1.0, 30.0}) {
    StateMatrix P{};
    Calc_P(P, t, w);
    const StateMatrix expected = fixture::expm(Q, t, 6);
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 6; j++) EXPECT_NEAR(P[i][j], expected[i][j], 1e-13 + 1e-10 * expected[i][j]) << t;
  }
  Calc_End(w);
}

}  // namespace
}  // namespace varnic
