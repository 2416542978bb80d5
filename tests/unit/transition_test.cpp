#include "model/transition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using fixture::expm;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using fixture::params;
using fixture::random_rates;
using fixture::reversible_rates;

StateMatrix rate_matrix(const std::vector<double>& x, int n) {
  StateMatrix Q{};
  build_rate_matrix(x.data(), n, Q);
  return Q;
}

double max_difference(const StateMatrix& a, const StateMatrix& b, int n) {
  double worst = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) worst = std::fmax(worst, std::fabs(a[i][j] - b[i][j]));
  return worst;
}


class TransitionTest : public ::testing::Test {
 protected:
  TransitionWorkspace w;
  void TearDown() override { Calc_End(w); }
};

TEST_F(TransitionTest, RateMatrixTakesTheRatesRowByRow) {
  const StateMatrix Q = rate_matrix({1, 2, 3, 4, 5, 6, 0.5}, 3);  // q01 q02 q10 q12 q20 q21 scale
  const double expected[3][3] = {{-3, 1, 2}, {3, -7, 4}, {5, 6, -11}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(Q[i][j], expected[i][j]) << i << "," << j;
}

TEST_F(TransitionTest, ScaleHasNoInfluenceOnTheRateMatrix) {
  std::mt19937_64 rng(7);
  std::vector<double> x = random_rates(4, rng);
  const StateMatrix Q = rate_matrix(x, 4);
  for (double scale : {0.0, -3.0, 1e300, NaN}) {
    x.back() = scale;
    const StateMatrix other = rate_matrix(x, 4);
    EXPECT_EQ(max_difference(Q, other, 4), 0.0) << scale;
  }
}

TEST_F(TransitionTest, TwoStatesFollowTheClosedForm) {
  struct Case {
    double a, b, t;  // q01, q10, branch length
  };
  const Case cases[] = {
      {1.0, 2.0, 0.5}, {1.0, 2.0, 1.0}, {0.3, 0.3, 2.0},   {5.0, 0.01, 0.1},
      {0.01, 5.0, 3.0}, {2.0, 1.0, 40.0}, {1e-3, 2e-3, 0.7}, {1.0, 2.0, 0.0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PreCalc(rate_matrix(params({c.a, c.b}), 2), 2, w), 0) << c.a << " " << c.b;
    StateMatrix P{};
    const double d = Calc_P(P, c.t, w);
    const double e = std::exp(-(c.a + c.b) * c.t);
    const double p00 = (c.b + c.a * e) / (c.a + c.b);
    const double p11 = (c.a + c.b * e) / (c.a + c.b);
    EXPECT_NEAR(P[0][0], p00, 1e-14) << c.a << " " << c.b << " " << c.t;
    EXPECT_NEAR(P[0][1], 1.0 - p00, 1e-14) << c.a << " " << c.b << " " << c.t;
    EXPECT_NEAR(P[1][1], p11, 1e-14) << c.a << " " << c.b << " " << c.t;
    EXPECT_NEAR(P[1][0], 1.0 - p11, 1e-14) << c.a << " " << c.b << " " << c.t;
    EXPECT_LT(d, 1e-15) << c.a << " " << c.b << " " << c.t;
    Calc_End(w);
  }
}

// The number of states is the caller's: P(t) of a two-state model fills
// the first two rows and columns alone, with the closed form. A size outside
// 2..MAX_STATES has no decomposition.
TEST_F(TransitionTest, TheNumberOfStatesIsTheCallers) {
  const double a = 1.0, b = 2.0, t = 0.5;
  const StateMatrix Q = rate_matrix(params({a, b}), 2);
  ASSERT_EQ(PreCalc(Q, 2, w), 0);
  EXPECT_EQ(w.n, 2);
  StateMatrix P;
  for (StateVector& row : P) row.fill(-7.0);
  Calc_P(P, t, w);
  const double p00 = (b + a * std::exp(-(a + b) * t)) / (a + b);
  EXPECT_NEAR(P[0][0], p00, 1e-14);
  EXPECT_NEAR(P[0][1], 1.0 - p00, 1e-14);
  for (int i = 0; i < MAX_STATES; i++)
    for (int j = 0; j < MAX_STATES; j++)
      if (i >= 2 || j >= 2) {
        EXPECT_EQ(P[i][j], -7.0) << i << "," << j;
      }
  Calc_End(w);
  for (int n : {-1, 0, 1, MAX_STATES + 1}) {
    EXPECT_EQ(PreCalc(Q, n, w), 1) << n;
    EXPECT_EQ(w.decomposition, Decomposition::singular) << n;
    EXPECT_EQ(w.n, 0) << n;
    Calc_End(w);
  }
}

TEST_F(TransitionTest, ZeroLengthGivesTheIdentity) {
  std::mt19937_64 rng(11);
  for (int n = 2; n <= MAX_STATES; n++) {
    for (int trial = 0; trial < 20; trial++) {
      ASSERT_EQ(PreCalc(rate_matrix(reversible_rates(n, rng), n), n, w), 0);
      StateMatrix P{};
      const double d = Calc_P(P, 0.0, w);
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) EXPECT_NEAR(P[i][j], i == j ? 1.0 : 0.0, 1e-13) << n;
      EXPECT_LT(d, 1e-13) << n;
      Calc_End(w);
    }
  }
}

// P(t) against the Taylor-series exponential, for every number of states,
// with the row-sum deviation as the definition gives it. Unrestricted random
// rates often give complex eigenvalues, reversible ones never do; both are
// accepted.
TEST_F(TransitionTest, MatchesAnIndependentMatrixExponential) {
  std::mt19937_64 rng(12);
  for (int n = 2; n <= MAX_STATES; n++) {
    for (int trial = 0; trial < 100; trial++) {
      const bool reversible = trial % 2 == 0;
      const std::vector<double> x = reversible ? reversible_rates(n, rng) : random_rates(n, rng);
      const StateMatrix Q = rate_matrix(x, n);
      ASSERT_EQ(PreCalc(Q, n, w), 0) << "n " << n << " trial " << trial;
      for (double t : {0.01, 0.3, 1.0, 4.0, 25.0}) {
        StateMatrix P{};
        const double d = Calc_P(P, t, w);
        EXPECT_LT(max_difference(P, expm(Q, t, n), n), 1e-11) << "n " << n << " t " << t;
        double sum = 0.0;
        for (int i = 0; i < n; i++) {
          double deficit = 1.0;
          for (int j = 0; j < n; j++) deficit -= P[i][j];
          sum += deficit * deficit;
        }
        EXPECT_EQ(d, std::sqrt(sum));
        EXPECT_LT(d, 1e-12) << "n " << n << " t " << t;
      }
      Calc_End(w);
    }
  }
}

// The cycle 0 -> 1 -> 2 -> 0 at rate 1 has the eigenvalues 0 and
// -1.5 ± i·sqrt(3)/2, and in closed form (Q is circulant)
// P_ij(t) = 1/3 + 2/3·e^(-1.5t)·cos(sqrt(3)/2·t - 2π/3·((j - i) mod 3)).
TEST_F(TransitionTest, TheThreeStateCycleFollowsItsClosedForm) {
  const StateMatrix Q = rate_matrix(params({1, 0, 0, 1, 1, 0}), 3);
  const PreCalcCounts before = w.counts;
  ASSERT_EQ(PreCalc(Q, 3, w), 0);
  EXPECT_EQ(w.decomposition, Decomposition::usable);
  EXPECT_EQ(w.route, Route::eigen);
  EXPECT_EQ(w.counts.complex_pairs, before.complex_pairs + 1);
  const double pi = std::acos(-1.0);
  for (double t : {0.0, 0.1, 0.7, 1.0, 2.5, 10.0, 40.0}) {
    StateMatrix P{};
    const double d = Calc_P(P, t, w);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        const int step = (j - i + 3) % 3;
        const double expected =
            1.0 / 3 + 2.0 / 3 * std::exp(-1.5 * t) * std::cos(std::sqrt(3.0) / 2 * t - 2 * pi / 3 * step);
        EXPECT_NEAR(P[i][j], expected, 1e-14) << "t " << t << " P" << i << j;
      }
    EXPECT_LT(d, 1e-14) << t;
  }
  Calc_End(w);
  EXPECT_EQ(w.decomposition, Decomposition::none);
}

// P(t) for every class of rate matrix, against the exponential worked in
// long double, from no time at all to a thousand times the slowest time
// scale of the rates (1 / the smallest nonzero rate), where every branch
// of a rate matrix with complex or repeated eigenvalues, absorbing states
// or a defective eigensystem must still be right to 1e-12.
TEST_F(TransitionTest, EveryClassOfRateMatrixHasItsExponential) {
  std::mt19937_64 rng(13);
  struct Case {
    const char* what;
    int n;
    std::vector<double> x;
  };
  std::vector<Case> cases = {
      {"the three-state cycle", 3, params({1, 0, 0, 1, 1, 0})},
      // Eigenvalue -1 twice with one eigenvector, and 0.
      {"defective", 3, params({1, 0, 0, 1, 0, 0})},
      {"defective, four states", 4, params({2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0})},
      {"no change at all", 5, params(std::vector<double>(20, 0.0))},
  };
  for (int n = 3; n <= MAX_STATES; n++)
    for (int k = 0; k < 6; k++) cases.push_back({"uniform rates (complex pairs likely)", n, fixture::spanning_rates(n, 0.3, 0.0, rng)});
  for (int n = 2; n <= MAX_STATES; n++)
    for (int k = 0; k < 6; k++) cases.push_back({"rates spanning 10 orders of magnitude", n, fixture::spanning_rates(n, 10.0, 0.0, rng)});
  for (int n = 3; n <= MAX_STATES; n++)
    for (int k = 0; k < 6; k++) cases.push_back({"30% of the rates 0", n, fixture::spanning_rates(n, 1.0, 0.3, rng)});
  for (int k = 0; k < 6; k++) cases.push_back({"six states, four absorbing", 6, fixture::spanning_rates(6, 1.0, 0.0, rng, 4)});
  for (int a = 2; a <= 4; a++) cases.push_back({"two to four absorbing states", 5, fixture::spanning_rates(5, 1.0, 0.0, rng, a)});

  for (const Case& c : cases) {
    const StateMatrix Q = rate_matrix(c.x, c.n);
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << c.what;
    double fastest = 0.0, slowest = INF;
    for (std::size_t k = 0; k + 1 < c.x.size(); k++)
      if (c.x[k] > 0.0) {
        fastest = std::fmax(fastest, c.x[k]);
        slowest = std::fmin(slowest, c.x[k]);
      }
    std::vector<double> lengths = {0.0, 1.0};
    for (double scale : {1.0 / fastest, 1.0 / slowest})
      for (double f : {1e-3, 0.1, 0.5, 1.0, 3.0, 10.0, 100.0, 1000.0})
        if (std::isfinite(scale)) lengths.push_back(f * scale);
    for (double t : lengths) {
      StateMatrix P{};
      const double d = Calc_P(P, t, w);
      EXPECT_LT(max_difference(P, fixture::generator_expm(c.x, c.n, t), c.n), 1e-12)
          << c.what << ", n " << c.n << ", t " << t;
      EXPECT_LT(d, 1e-13) << c.what << ", n " << c.n << ", t " << t;
    }
    Calc_End(w);
  }
}

// Where the eigen route cannot be trusted the series takes over: for the
// whole matrix when its eigensystem is defective, and for the branches
// beyond the eigen route's reach (a long branch under fast rates, whose
// P(t) the eigen route would give with the rounding of the zero eigenvalue
// multiplied by t). Short branches of a sound decomposition stay on the
// eigen route, small entries of P(t) included.
TEST_F(TransitionTest, TheSeriesTakesWhatTheEigenRouteCannot) {
  struct Case {
    const char* what;
    std::vector<double> x;
    double t;
    Route route;        // after PreCalc
    bool series_branch;  // this branch computed by the series
  };
  const Case cases[] = {
      {"defective: the series for every branch", params({1, 0, 0, 1, 0, 0}), 0.3, Route::series, true},
      {"sound, a short branch", params({0.5, 0.2, 0.3, 0.4, 0.6, 0.1}), 0.3, Route::eigen, false},
      {"sound, a branch of 30 time scales", params({0.5, 0.2, 0.3, 0.4, 0.6, 0.1}), 30.0, Route::eigen, false},
      // P_02 about 1e-7, the sum of terms of its own size in
      // I + vec·(exp(t·Λ) - I)·inv_vec: trusted from the eigenvectors.
      {"sound, a change below 1e-6 on a short branch", params({0.5, 1e-6, 0.3, 0.4, 0.6, 0.1}), 1e-3, Route::eigen,
       false},
      {"sound, a branch of a million time scales", params({0.5, 0.2, 0.3, 0.4, 0.6, 0.1}), 1e6, Route::eigen, true},
  };
  for (const Case& c : cases) {
    const StateMatrix Q = rate_matrix(c.x, 3);
    ASSERT_EQ(PreCalc(Q, 3, w), 0) << c.what;
    EXPECT_EQ(w.route, c.route) << c.what;
    const long series_before = w.counts.series_calc_p;
    StateMatrix P{};
    const double d = Calc_P(P, c.t, w);
    EXPECT_EQ(w.counts.series_calc_p > series_before, c.series_branch) << c.what;
    EXPECT_LT(max_difference(P, fixture::generator_expm(c.x, 3, c.t), 3), 1e-13) << c.what;
    EXPECT_LT(d, 1e-13) << c.what;
    Calc_End(w);
  }
}

// Rate matrices with detailed balance, which the models users fit first
// make (equal rates, symmetric rates, rates into a state all equal, the
// ordered chain i <-> i+1), take the symmetric route: eigenvectors from
// the Jacobi method, orthogonal whatever the multiplicity of an eigenvalue
// (equal rates: -n·q n - 1 times). Every branch from 1e-6 to 100 is exact
// to 1e-12 absolutely, and on the shortest branches every entry above
// 1e-12 to 1e-12 relatively. Where every state is one change from every
// other, no branch up to 3 (a thousand changes expected along one of 100,
// beyond the eigenvectors' reach, may take the series) is computed by the
// series; the ordered chain's entries
// of several changes, (q·t)^k/k! on a short branch, are too small for the
// bound of the eigenvectors and take the series.
TEST_F(TransitionTest, BalancedRateMatricesTakeTheSymmetricRoute) {
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  struct Case {
    std::string what;
    int n;
    std::vector<double> x;
  };
  std::vector<Case> cases;
  for (int n = 2; n <= MAX_STATES; n++) {
    cases.push_back({"equal rates", n, params(std::vector<double>(n * (n - 1), 0.4))});
    std::vector<std::vector<double>> sym(n, std::vector<double>(n));
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) sym[i][j] = sym[j][i] = unit(rng);
    cases.push_back({"symmetric", n, params(test_support::rates_in_order(n, [&](int i, int j) { return sym[i][j]; }))});
    std::vector<double> into(n);
    for (double& b : into) b = unit(rng);
    cases.push_back({"rates into each state equal", n, params(test_support::rates_in_order(n, [&](int, int j) { return into[j]; }))});
    cases.push_back({"ordered: i <-> i+1 at rates of their own", n,
                     params(test_support::rates_in_order(n, [&](int i, int j) { return std::abs(i - j) == 1 ? unit(rng) : 0.0; }))});
    cases.push_back({"reversible", n, reversible_rates(n, rng)});
  }
  for (const Case& c : cases) {
    const std::string what = c.what + ", n " + std::to_string(c.n);
    const StateMatrix Q = rate_matrix(c.x, c.n);
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << what;
    EXPECT_EQ(w.route, Route::symmetric) << what;
    long series_up_to_3 = 0;
    for (double t : {1e-6, 1e-3, 0.05, 0.5, 3.0, 100.0}) {
      const long series_before = w.counts.series_calc_p;
      StateMatrix P{};
      const double d = Calc_P(P, t, w);
      const StateMatrix expected = fixture::generator_expm(c.x, c.n, t);
      EXPECT_LT(max_difference(P, expected, c.n), 1e-12) << what << ", t " << t;
      EXPECT_LT(d, 1e-13) << what << ", t " << t;
      if (t <= 1e-3)
        for (int i = 0; i < c.n; i++)
          for (int j = 0; j < c.n; j++)
            if (expected[i][j] > 1e-12) {
              EXPECT_NEAR(P[i][j], expected[i][j], 1e-12 * expected[i][j]) << what << ", t " << t << ", P" << i << j;
            }
      if (t <= 3.0) series_up_to_3 += w.counts.series_calc_p - series_before;
    }
    if (c.what.rfind("ordered", 0) != 0 || c.n <= 2) {
      EXPECT_EQ(series_up_to_3, 0) << what;
    }
    Calc_End(w);
  }
}

// A rate of 0 leaves entries of P(t) of the size of (q·t)² on a short
// branch, and a state that no path of rates leads to leaves entries of
// exactly 0. The routes with eigenvectors keep the first accurate
// relatively, without the series, and give the second as 0.
TEST_F(TransitionTest, SmallAndZeroEntriesOfRatesOfZero) {
  // 0 -> 1 -> 2 -> 0 with slow returns 1 -> 0 and 2 -> 1, and no 0 -> 2:
  // P_02 comes of two steps. Then state 2 absorbing: P_2j is 0 for j != 2.
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<std::pair<int, int>> zeros;  // entries exactly 0
  };
  const Case cases[] = {
      {"no direct change 0 -> 2", params({0.8, 0.0, 0.05, 0.6, 0.7, 0.03}), {}},
      {"state 2 absorbing", params({0.8, 0.2, 0.05, 0.6, 0.0, 0.0}), {{2, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    const StateMatrix Q = rate_matrix(c.x, 3);
    ASSERT_EQ(PreCalc(Q, 3, w), 0) << c.what;
    EXPECT_EQ(w.route, Route::eigen) << c.what;
    const long series_before = w.counts.series_calc_p;
    for (double t : {1e-3, 0.01, 0.1}) {
      StateMatrix P{};
      Calc_P(P, t, w);
      const StateMatrix expected = fixture::generator_expm(c.x, 3, t);
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(P[i][j], expected[i][j], 1e-11 * expected[i][j]) << c.what << ", t " << t;
      for (auto [i, j] : c.zeros) EXPECT_EQ(P[i][j], 0.0) << c.what << ", t " << t;
    }
    EXPECT_EQ(w.counts.series_calc_p, series_before) << c.what;
    Calc_End(w);
  }
}

// Two or more absorbing states repeat the eigenvalue 0; the eigenvectors
// are built from the decomposition of the other states (a rate of 0 out of
// every absorbing state, Z = -Q_TT⁻¹·Q_TA), and every branch of practice is
// computed from them: exact to 1e-12, the entries out of an absorbing
// state exactly 0. The six-state matrix with four absorbing states on
// which schur never returned is among them.
TEST_F(TransitionTest, AbsorbingStatesTakeTheEigenRoute) {
  std::mt19937_64 rng(15);
  struct Case {
    std::string what;
    int n;
    std::vector<double> x;
  };
  std::vector<Case> cases;
  for (int n = 3; n <= MAX_STATES; n++)
    for (int a = 2; a < n; a++)
      cases.push_back({std::to_string(a) + " absorbing", n, fixture::spanning_rates(n, 1.0, 0.0, rng, a)});
  {
    std::vector<double> x(31, 0.0);
    const double rates[] = {0x1.ac28d7212e3dap-1, 0x1.7b79cc29814bfp-1, 0x1.4a3b2ba2ad445p-1, 0x1.c6eef1f44101bp-2,
                            0x1.ffa66b237ecb6p-2, 0x1.ec23ff09c9ff8p-1, 0x1.6f553d8897d2fp-2, 0x1.04625e01d8b4dp-2,
                            0x1.ff5c75efac039p-3, 0x1.d4449071b8c86p-1};
    for (int k = 0; k < 10; k++) x[static_cast<std::size_t>(15 + k)] = rates[k];
    cases.push_back({"the six states on which schur never returned", 6, x});
  }
  for (const Case& c : cases) {
    const std::string what = c.what + ", n " + std::to_string(c.n);
    const StateMatrix Q = rate_matrix(c.x, c.n);
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << what;
    EXPECT_EQ(w.route, Route::eigen) << what;
    const long series_before = w.counts.series_calc_p;
    for (double t : {0.05, 0.3, 1.0, 3.0}) {
      StateMatrix P{};
      const double d = Calc_P(P, t, w);
      EXPECT_LT(max_difference(P, fixture::generator_expm(c.x, c.n, t), c.n), 1e-12) << what << ", t " << t;
      EXPECT_LT(d, 1e-13) << what << ", t " << t;
      for (int i = 0; i < c.n; i++) {
        bool absorbing = true;
        for (int j = 0; j < c.n; j++) absorbing = absorbing && (i == j || Q[i][j] == 0.0);
        if (absorbing) {
          for (int j = 0; j < c.n; j++) EXPECT_EQ(P[i][j], i == j ? 1.0 : 0.0) << what << ", t " << t;
        }
      }
    }
    EXPECT_EQ(w.counts.series_calc_p, series_before) << what;
    Calc_End(w);
  }
}

// Absorbing states beside a closed set of other states (the cycle
// 0 -> 1 -> 2 -> 0, which never reaches them): Q_TT is singular, Z has no
// solution, and the series takes the matrix, exactly all the same.
TEST_F(TransitionTest, AClosedSetBesideAbsorbingStatesTakesTheSeries) {
  // Five states: the cycle at rates 1, 0.7, 0.4; states 3 and 4 absorbing
  // (and reached from no other state).
  const std::vector<double> x =
      params(test_support::rates_in_order(5, [](int i, int j) {
        if (i == 0 && j == 1) return 1.0;
        if (i == 1 && j == 2) return 0.7;
        if (i == 2 && j == 0) return 0.4;
        return 0.0;
      }));
  const StateMatrix Q = rate_matrix(x, 5);
  ASSERT_EQ(PreCalc(Q, 5, w), 0);
  EXPECT_EQ(w.route, Route::series);
  for (double t : {0.1, 1.0, 10.0}) {
    StateMatrix P{};
    Calc_P(P, t, w);
    EXPECT_LT(max_difference(P, fixture::generator_expm(x, 5, t), 5), 1e-12) << t;
  }
  Calc_End(w);
}

// Schur forms that Meschach's schur_vecs cannot take as they come: an
// eigenvalue held as an exact 0.0 on the diagonal (its eigenvector came back
// NaN), and a 2×2 block with real eigenvalues (the library raised an error
// that ended the process). The matrices with such a block were found by the
// survey of random rate matrices. Every two-state matrix with both rates
// above 0 has detailed balance, and takes the symmetric route: Meschach's
// decomposition is asked for here all the same.
TEST_F(TransitionTest, SchurFormsMeschachCannotTakeAreMended) {
  w.try_symmetric = false;
  struct Case {
    const char* what;
    std::vector<double> rates;
    long PreCalcCounts::*mend;
  };
  const Case cases[] = {
      {"exact zero eigenvalue", {1.0, 2.0}, &PreCalcCounts::tiny_eigenvalue},
      {"real 2x2 block, n = 2", {0x1.2d2b58da5c33p-1, 0x1.5b78206c182fdp-1}, &PreCalcCounts::split_block},
      {"real 2x2 block, n = 2", {0x1.472675a0f286cp-1, 0x1.aabe4e26809dap-1}, &PreCalcCounts::split_block},
      {"real 2x2 block, n = 3",
       {0x1.82e251bb8bb8ap-2, 0x1.7770d15ad0d22p-5, 0x1.d9eb8af650355p-1, 0x1.8909ec106b342p-1,
        0x1.724e70c9188dcp-2, 0x1.e720b1dc18a4dp-1},
       &PreCalcCounts::split_block},
      {"real 2x2 block, n = 4",
       {0x1.f9cd434f8d336p-1, 0x1.d1b63c09444c8p-6, 0x1.89629da7c4cbfp-1, 0x1.11c5ad7589684p-2,
        0x1.5240b3bcbd641p-1, 0x1.e68f3939be5b6p-5, 0x1.9d8c8d4c93a11p-6, 0x1.82794c22b1476p-1,
        0x1.0ce0d9812f148p-1, 0x1.257ca3fa5d2adp-1, 0x1.666e641d9736fp-3, 0x1.607512c53b8acp-1},
       &PreCalcCounts::split_block},
  };
  for (const Case& c : cases) {
    int n = 2;
    while (n * (n - 1) < static_cast<int>(c.rates.size())) n++;
    const StateMatrix Q = rate_matrix(params(c.rates), n);
    const PreCalcCounts before = w.counts;
    ASSERT_EQ(PreCalc(Q, n, w), 0) << c.what;
    EXPECT_GT(w.counts.*c.mend, before.*c.mend) << c.what;
    EXPECT_EQ(w.counts.library_error, before.library_error) << c.what;
    for (double t : {0.0, 0.5, 1.0, 10.0}) {
      StateMatrix P{};
      const double d = Calc_P(P, t, w);
      EXPECT_LT(max_difference(P, expm(Q, t, n), n), 1e-12) << c.what << " t " << t;
      EXPECT_LT(d, 1e-13) << c.what << " t " << t;
    }
    Calc_End(w);
  }
}

// Rate matrices with repeated eigenvalues or absorbing states, which the
// models of practice produce (equal rates, rates fixed to 0).
TEST_F(TransitionTest, DegenerateRateMatricesGiveTheirExponential) {
  struct Case {
    const char* what;
    int n;
    std::vector<double> rates;
  };
  const std::vector<Case> cases = {
      {"no change at all", 2, {0.0, 0.0}},
      {"no change at all", 4, std::vector<double>(12, 0.0)},
      {"state 1 absorbing", 2, {0.8, 0.0}},
      {"state 2 absorbing", 3, {0.5, 0.2, 0.3, 0.4, 0.0, 0.0}},
      {"equal rates", 3, std::vector<double>(6, 0.7)},
      {"equal rates", 4, std::vector<double>(12, 0.3)},
      {"equal rates", 5, std::vector<double>(20, 1.0)},
      {"equal rates", 6, std::vector<double>(30, 0.1)},
      {"rates below the normal range", 2, {1e-310, 1e-310}},
      {"rates of 1e-120", 2, {1e-120, 3e-120}},
  };
  for (const Case& c : cases) {
    const StateMatrix Q = rate_matrix(params(c.rates), c.n);
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << c.what << " n " << c.n;
    for (double t : {0.0, 0.5, 3.0}) {
      StateMatrix P{};
      const double d = Calc_P(P, t, w);
      EXPECT_LT(max_difference(P, expm(Q, t, c.n), c.n), 1e-12) << c.what << " n " << c.n << " t " << t;
      EXPECT_LT(d, 1e-13) << c.what << " n " << c.n << " t " << t;
    }
    Calc_End(w);
  }
}

// Whatever the rates, PreCalc returns: 0 with a finite w.decomposition, or 1.
TEST_F(TransitionTest, ExtremeRatesNeverEndTheProcess) {
  struct Case {
    std::vector<double> rates;
    int expected;  // -1: either answer will do
  };
  const Case cases[] = {
      {{INF, 1.0}, 1},   {{1.0, NaN}, 1},     {{1e308, 1e308}, 0}, {{-INF, 1.0}, 1},
      {{1e300, 1e300}, -1}, {{1e200, 1e-200}, -1}, {{1e-300, 1e300}, -1}, {{-1.0, -2.0}, -1},
  };
  for (const Case& c : cases) {
    const int result = PreCalc(rate_matrix(params(c.rates), 2), 2, w);
    if (c.expected >= 0) {
      EXPECT_EQ(result, c.expected) << c.rates[0] << " " << c.rates[1];
    }
    if (result == 0 && w.route == Route::eigen) {
      for (int i = 0; i < 2; i++)
        for (int k = 0; k < 2; k++) {
          EXPECT_TRUE(std::isfinite(w.vec[i][k]));
          EXPECT_TRUE(std::isfinite(w.inv_vec[i][k]));
        }
    }
    // Non-negative rates, however large, make a stochastic P(t).
    if (result == 0 && c.rates[0] >= 0.0 && c.rates[1] >= 0.0) {
      for (double t : {1e-300, 1.0, 1e300}) {
        StateMatrix P{};
        EXPECT_LT(Calc_P(P, t, w), 1e-15) << c.rates[0] << " " << c.rates[1] << " t " << t;
        for (int i = 0; i < 2; i++)
          for (int j = 0; j < 2; j++) EXPECT_TRUE(P[i][j] >= 0.0 && P[i][j] <= 1.0) << P[i][j];
      }
    }
    Calc_End(w);
  }
}

}  // namespace
}  // namespace varnic

namespace {

// Matrices on which the decomposition never returned: rates that span more
// than 20 orders of magnitude take the series, which needs none (they were
// once refused, which bounded every free rate by a fixed one), and matrices
// of tiny (or huge) rates are decomposed scaled, with eigenvalues of the
// right size.
TEST(TransitionRange, MatricesThatHungTheDecompositionReturn) {
  using namespace varnic;
  TransitionWorkspace w;
  struct Case {
    int n;
    double huge;   // q01
    double other;  // every other rate
  };
  // 1.1e100 among 0.5 hung 3 states; 8e59 among rates of 1 hung 4 states.
  for (const Case& c : {Case{3, 1.1e100, 0.5}, Case{4, 8e59, 1.0}, Case{2, 1e21, 0.9}}) {
    std::vector<double> x(static_cast<std::size_t>(c.n * c.n - c.n + 1), c.other);
    x[0] = c.huge;
    StateMatrix Q{};
    build_rate_matrix(x.data(), c.n, Q);
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << c.n << " states, q01 " << c.huge;
    EXPECT_TRUE(c.n == 2 || w.route == Route::series) << c.n;
    // State 0 is left for state 1 at once: from either, the same P(t), and
    // each row a distribution.
    for (double t : {1e-3, 1.0}) {
      StateMatrix P{};
      Calc_P(P, t, w);
      for (int i = 0; i < c.n; i++) {
        double sum = 0.0;
        for (int j = 0; j < c.n; j++) {
          EXPECT_GE(P[i][j], 0.0);
          sum += P[i][j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14) << c.n << " states, row " << i;
      }
      for (int j = 0; j < c.n; j++) EXPECT_NEAR(P[0][j], P[1][j], 1e-12) << c.n << " states, t " << t;
    }
    Calc_End(w);
  }
  // Non-finite rates are still refused.
  {
    std::vector<double> x(7, 1.0);
    x[0] = INFINITY;
    StateMatrix Q{};
    build_rate_matrix(x.data(), 3, Q);
    EXPECT_EQ(PreCalc(Q, 3, w), 1);
    Calc_End(w);
  }
  // Six states, four of them absorbing: schur never returned on this one.
  {
    std::vector<double> x(31, 0.0);
    const double rates[] = {0x1.ac28d7212e3dap-1, 0x1.7b79cc29814bfp-1, 0x1.4a3b2ba2ad445p-1, 0x1.c6eef1f44101bp-2,
                            0x1.ffa66b237ecb6p-2, 0x1.ec23ff09c9ff8p-1, 0x1.6f553d8897d2fp-2, 0x1.04625e01d8b4dp-2,
                            0x1.ff5c75efac039p-3, 0x1.d4449071b8c86p-1};
    for (int k = 0; k < 10; k++) x[static_cast<std::size_t>(15 + k)] = rates[k];
    StateMatrix Q{};
    build_rate_matrix(x.data(), 6, Q);
    ASSERT_EQ(PreCalc(Q, 6, w), 0);
    StateMatrix P{};
    Calc_P(P, 0.7, w);
    EXPECT_LT(max_difference(P, fixture::generator_expm(x, 6, 0.7), 6), 1e-13);
    Calc_End(w);
  }
  // A span just inside the limit is decomposed, and exactly enough for the
  // two-state closed form.
  StateMatrix Q{};
  const double q01 = 1e19, q10 = 0.9;
  std::vector<double> pair = {q01, q10, 1.0};
  build_rate_matrix(pair.data(), 2, Q);
  ASSERT_EQ(PreCalc(Q, 2, w), 0);
  for (double t : {1e-20, 1.0}) {
    StateMatrix P{};
    Calc_P(P, t, w);
    const double moved = 1.0 - std::exp(-(q01 + q10) * t);
    EXPECT_NEAR(P[0][1], q01 / (q01 + q10) * moved, 1e-12) << t;
    EXPECT_NEAR(P[1][0], q10 / (q01 + q10) * moved, 1e-12) << t;
  }
  Calc_End(w);

  for (double rate : {1e-100, 1e-300, 1e30, 1e45}) {
    std::vector<double> equal(7, rate);
    build_rate_matrix(equal.data(), 3, Q);
    ASSERT_EQ(PreCalc(Q, 3, w), 0) << rate;
    // Equal rates: eigenvalues 0 and -3·rate (twice).
    std::vector<double> values(w.val.begin(), w.val.begin() + 3);
    std::sort(values.begin(), values.end());
    EXPECT_NEAR(values[0] / rate, -3.0, 1e-9) << rate;
    EXPECT_NEAR(values[1] / rate, -3.0, 1e-9) << rate;
    StateMatrix P{};
    const double t = 1.0 / rate;  // P(1/rate): off-diagonal (1 - e^-3)/3
    Calc_P(P, t, w);
    EXPECT_NEAR(P[0][1], (1 - std::exp(-3.0)) / 3, 1e-9) << rate;
    Calc_End(w);
  }
}

}  // namespace
