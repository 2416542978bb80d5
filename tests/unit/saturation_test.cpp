// The expected times and changes of one branch at any rate × length,
// against computations that share nothing with the program's:
// - two states, any rate: the closed form of P(s) = Π + (I - Π)·e^(-hs)
//   integrated by hand, in long double;
// - three and four states at moderate rates: the uniformisation series of
//   the integral, ∫_0^t P(s)_ai P(t - s)_jb ds = t·Σ_m Pois(m + 1; μt)/(μt)... in
//   long double (see series_integral);
// - any number of states, saturated: the stationary chain with its
//   boundary layers, t·π_i + (Zᵀg)_i/Σg + π_i·(Zu)_j/πᵀu with Z the
//   fundamental matrix (Π - Q)⁻¹ - Π, solved in long double.
// And on a tree: the times of every branch add up to its length at rates
// from 1e-3 to 1e20, with no value that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/changes.h"
#include "model/likelihood.h"
#include "tests/support/program_tree.h"
#include "tests/support/rates.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using LongMatrix = std::vector<std::vector<long double>>;

LongMatrix zero(int n) { return LongMatrix(static_cast<std::size_t>(n), std::vector<long double>(static_cast<std::size_t>(n), 0.0L)); }

// What the program gives, and what a reference gives: the expected time in
// each state and number of each change.
struct Expectations {
  std::vector<long double> time;
  LongMatrix changes;
};

// From D_ij = Σ_ab g_a u_b ∫ P_ai(s) P_jb(t - s) ds and the likelihood.
Expectations from_integrals(const StateMatrix& Q, int n, const LongMatrix& D, long double likelihood) {
  Expectations e{std::vector<long double>(static_cast<std::size_t>(n)), zero(n)};
  for (int i = 0; i < n; i++) {
    e.time[static_cast<std::size_t>(i)] = D[i][i] / likelihood;
    for (int j = 0; j < n; j++)
      if (i != j) e.changes[i][j] = static_cast<long double>(Q[i][j]) * D[i][j] / likelihood;
  }
  return e;
}

// Two states, q01 = a, q10 = b, h = a + b, π = (b, a)/h: P_xy(s) = [x = y]
// + κ_xy·f(s) with κ_xy = π_y - [x = y] and f(s) = 1 - e^(-hs), so that
//   ∫_0^t P_ai(s) P_jb(t - s) ds = [a = i][j = b]·t + ([a = i]·κ_jb + κ_ai·[j = b])·F1 + κ_ai·κ_jb·F2,
// F1 = ∫_0^t f = t·φ(ht), F2 = ∫_0^t f(s)·f(t - s) ds = t·ψ(ht), with
// φ(x) = 1 - (1 - e^(-x))/x and ψ(x) = 1 - 2(1 - e^(-x))/x + e^(-x), taken
// from their power series below x = 1 (where the closed forms cancel).
Expectations two_states(double a, double b, double t, const StateVector& g, const StateVector& u) {
  StateMatrix Q{};
  Q[0][1] = a;
  Q[0][0] = -a;
  Q[1][0] = b;
  Q[1][1] = -b;
  const long double h = static_cast<long double>(a) + b, x = h * t;
  const long double pi[2] = {b / h, a / h};
  long double phi = 0.0L, psi = 0.0L;
  if (x < 1.0L) {
    long double power = 1.0L, factorial = 1.0L;  // x^m, (m + 1)!
    for (int m = 1; m < 40; m++) {
      power *= -x;
      factorial *= m + 1;
      phi -= power / factorial;
      psi += power * (m - 1) / factorial;
    }
  } else {
    const long double rise = -std::expm1(-x) / x;
    phi = 1.0L - rise;
    psi = 1.0L - 2.0L * rise + std::exp(-x);
  }
  const long double f = -std::expm1(-x), F1 = t * phi, F2 = t * psi;
  const auto delta = [](int p, int q) { return p == q ? 1.0L : 0.0L; };
  const auto kappa = [&](int p, int q) { return pi[q] - delta(p, q); };
  LongMatrix D = zero(2);
  long double likelihood = 0.0L;
  for (int p = 0; p < 2; p++)
    for (int q = 0; q < 2; q++) {
      const long double w = static_cast<long double>(g[p]) * u[q];
      likelihood += w * (delta(p, q) + kappa(p, q) * f);
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
          D[i][j] += w * (delta(p, i) * delta(j, q) * t + (delta(p, i) * kappa(j, q) + kappa(p, i) * delta(j, q)) * F1 +
                          kappa(p, i) * kappa(j, q) * F2);
    }
  return from_integrals(Q, 2, D, likelihood);
}

// Uniformisation: P(s) = Σ_k e^(-μs)(μs)^k/k!·R^k with R = I + Q/μ, and
//   ∫_0^t e^(-μt) μ^(k+l) s^k (t - s)^l/(k! l!) ds = t·e^(-μt)(μt)^(k+l)/(k + l + 1)!,
// so D = t·Σ_m e^(-μt)(μt)^m/(m + 1)!·Σ_(k+l=m) (R^k)ᵀ·g·uᵀ·(R^l)ᵀ, a sum of
// positive terms (for μt up to a few hundred).
Expectations series_integral(const StateMatrix& Q, int n, double t, const StateVector& g, const StateVector& u) {
  long double mu = 0.0L;
  for (int i = 0; i < n; i++) mu = std::max(mu, static_cast<long double>(-Q[i][i]));
  LongMatrix R = zero(n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) R[i][j] = (i == j ? 1.0L : 0.0L) + Q[i][j] / mu;
  const long double mt = mu * t;
  const int most = static_cast<int>(mt + 30.0L * std::sqrt(mt + 1.0L) + 60.0L);
  // a[k][i] = (gᵀR^k)_i, b[l][j] = (R^l·u)_j.
  std::vector<std::vector<long double>> a(static_cast<std::size_t>(most + 1)), b = a;
  a[0].assign(g.begin(), g.begin() + n);
  b[0].assign(u.begin(), u.begin() + n);
  for (int k = 1; k <= most; k++) {
    a[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(n), 0.0L);
    b[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(n), 0.0L);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        a[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] += a[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i)] * R[i][j];
        b[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] += R[i][j] * b[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(j)];
      }
  }
  LongMatrix D = zero(n);
  long double likelihood = 0.0L, weight = std::exp(-mt);  // e^(-μt)(μt)^m/m!
  for (int m = 0; m < most; m++) {
    for (int i = 0; i < n; i++) likelihood += weight * a[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)] * u[i];
    const long double w = weight * t / (m + 1);
    for (int k = 0; k <= m; k++)
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          D[i][j] += w * a[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(m - k)][static_cast<std::size_t>(j)];
    weight *= mt / (m + 1);
  }
  return from_integrals(Q, n, D, likelihood);
}

// x solving M·x = y, by Gaussian elimination with partial pivoting.
std::vector<long double> solve(LongMatrix M, std::vector<long double> y) {
  const int n = static_cast<int>(M.size());
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int r = c + 1; r < n; r++)
      if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
    std::swap(M[c], M[p]);
    std::swap(y[static_cast<std::size_t>(c)], y[static_cast<std::size_t>(p)]);
    for (int r = c + 1; r < n; r++) {
      const long double f = M[r][c] / M[c][c];
      for (int k = c; k < n; k++) M[r][k] -= f * M[c][k];
      y[static_cast<std::size_t>(r)] -= f * y[static_cast<std::size_t>(c)];
    }
  }
  std::vector<long double> x(static_cast<std::size_t>(n));
  for (int r = n - 1; r >= 0; r--) {
    long double s = y[static_cast<std::size_t>(r)];
    for (int k = r + 1; k < n; k++) s -= M[r][k] * x[static_cast<std::size_t>(k)];
    x[static_cast<std::size_t>(r)] = s / M[r][r];
  }
  return x;
}

// The saturated chain of Q = λ·S (S of rates about 1, one closed class):
// π from πᵀS = 0, Σπ = 1; Z = ((Π - S)⁻¹ - Π)/λ; the boundary layers
// leave t·π_i + (Zᵀg)_i/Σg + π_i·(Zu)_j/πᵀu, up to terms of order
// e^(-gap·t).
Expectations saturated(const StateMatrix& S, double lambda, int n, double t, const StateVector& g, const StateVector& u) {
  LongMatrix M = zero(n);  // Sᵀ with its last row Σπ = 1
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) M[i][j] = i == n - 1 ? 1.0L : static_cast<long double>(S[j][i]);
  std::vector<long double> y(static_cast<std::size_t>(n), 0.0L);
  y.back() = 1.0L;
  const std::vector<long double> pi = solve(M, y);
  LongMatrix A = zero(n);  // Π - S
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] = pi[static_cast<std::size_t>(j)] - S[i][j];
  LongMatrix Z = zero(n);
  for (int j = 0; j < n; j++) {
    std::vector<long double> e(static_cast<std::size_t>(n), 0.0L);
    e[static_cast<std::size_t>(j)] = 1.0L;
    const std::vector<long double> column = solve(A, e);
    for (int i = 0; i < n; i++) Z[i][j] = (column[static_cast<std::size_t>(i)] - pi[static_cast<std::size_t>(j)]) / lambda;
  }
  long double gsum = 0.0L, upi = 0.0L;
  for (int i = 0; i < n; i++) {
    gsum += g[i];
    upi += pi[static_cast<std::size_t>(i)] * u[i];
  }
  Expectations e{std::vector<long double>(static_cast<std::size_t>(n)), zero(n)};
  for (int i = 0; i < n; i++) {
    long double zg = 0.0L;
    for (int a = 0; a < n; a++) zg += Z[a][i] * g[a];
    for (int j = 0; j < n; j++) {
      long double zu = 0.0L;
      for (int b = 0; b < n; b++) zu += Z[j][b] * u[b];
      const long double d = t * pi[static_cast<std::size_t>(i)] + zg / gsum + pi[static_cast<std::size_t>(i)] * zu / upi;
      if (i == j) e.time[static_cast<std::size_t>(i)] = d;
      else e.changes[i][j] = lambda * static_cast<long double>(S[i][j]) * d;
    }
  }
  return e;
}

// The program's expectations against a reference, each to `tolerance`
// relative to the branch's length (times) or to the largest change.
void expect_agree(const StateMatrix& Q, int n, double t, const StateVector& g, const StateVector& u,
                  const Expectations& reference, double tolerance, const std::string& what) {
  StateVector time{};
  StateMatrix changes{};
  ASSERT_TRUE(branch_expectations(Q, n, t, g, u, time, changes)) << what;
  double sum = 0.0, largest = 0.0;
  for (int i = 0; i < n; i++) {
    sum += time[i];
    for (int j = 0; j < n; j++) largest = std::max(largest, static_cast<double>(reference.changes[i][j]));
  }
  EXPECT_NEAR(sum, t, 1e-13 * t) << what;
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(time[i], static_cast<double>(reference.time[static_cast<std::size_t>(i)]), tolerance * t)
        << what << ", time in " << i;
    for (int j = 0; j < n; j++)
      if (i != j) {
        EXPECT_NEAR(changes[i][j], static_cast<double>(reference.changes[i][j]), tolerance * std::max(largest, 1.0))
            << what << ", changes " << i << " to " << j;
      }
  }
}

StateMatrix rate_matrix(const std::vector<double>& x, int n) {
  StateMatrix Q;
  build_rate_matrix(x.data(), n, Q);
  return Q;
}

TEST(BranchExpectations, TwoStatesAtAnyRateMatchTheClosedForm) {
  const StateVector ends[][2] = {{{1.0, 0.0}, {1.0, 0.0}}, {{1.0, 0.0}, {0.0, 1.0}}, {{0.3, 1.0}, {1.0, 0.6}}};
  for (const double rate : {1e-3, 1.0, 1e3, 1e6, 1e9, 1e12, 1e15, 1e20, 1e30, 1e100, 1e300})
    for (const double t : {1e-9, 0.3, 5.0, 1e6})
      for (const auto& end : ends) {
        const double a = rate, b = 0.4 * rate;
        StateMatrix Q = rate_matrix(test_support::params({a, b}), 2);
        const std::string what = "rate " + std::to_string(rate) + ", t " + std::to_string(t);
        const Expectations reference = two_states(a, b, t, end[0], end[1]);
        if (!std::isfinite(static_cast<double>(reference.changes[0][1]))) continue;  // beyond a double
        expect_agree(Q, 2, t, end[0], end[1], reference, 1e-12, what);
      }
}

TEST(BranchExpectations, ModerateRatesMatchTheUniformisationSeries) {
  for (int n = 3; n <= 4; n++)
    for (const double scale : {0.01, 1.0, 20.0, 150.0}) {
      std::mt19937_64 rng(900 + static_cast<unsigned>(n));
      std::vector<double> x = test_support::random_rates(n, rng, 0.1, 1.0);
      x[1] = 0.0;  // a rate at 0: a change that only a path of two makes
      for (std::size_t k = 0; k + 1 < x.size(); k++) x[k] *= scale;
      const StateMatrix Q = rate_matrix(x, n);
      StateVector g{}, u{};
      std::uniform_real_distribution<double> weight(0.0, 1.0);
      for (int i = 0; i < n; i++) {
        g[i] = weight(rng);
        u[i] = i == 1 ? 1.0 : 0.0;
      }
      for (const double t : {0.05, 1.0}) {
        const std::string what = std::to_string(n) + " states, rates × " + std::to_string(scale) + ", t " + std::to_string(t);
        expect_agree(Q, n, t, g, u, series_integral(Q, n, t, g, u), 1e-11, what);
      }
    }
}

TEST(BranchExpectations, SaturatedBranchesMatchTheStationaryChain) {
  for (int n = 2; n <= MAX_STATES; n++)
    for (const double lambda : {1e6, 1e9, 1e12, 1e15, 1e20, 1e40, 1e200}) {
      std::mt19937_64 rng(300 + static_cast<unsigned>(n));
      const StateMatrix S = rate_matrix(test_support::random_rates(n, rng, 0.2, 1.5), n);
      StateMatrix Q{};
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) Q[i][j] = S[i][j] * lambda;
      StateVector g{}, u{};
      g[0] = 1.0;  // from state 0 ...
      u[n - 1] = 1.0;  // ... to the last, and from a spread of states to a set
      StateVector g2{}, u2{};
      for (int i = 0; i < n; i++) {
        g2[i] = 0.1 + 0.2 * i;
        u2[i] = i % 2 == 0 ? 1.0 : 0.0;
      }
      for (const double t : {1e-3, 0.5, 40.0}) {
        const std::string what = std::to_string(n) + " states, λ " + std::to_string(lambda) + ", t " + std::to_string(t);
        expect_agree(Q, n, t, g, u, saturated(S, lambda, n, t, g, u), 1e-12, what);
        expect_agree(Q, n, t, g2, u2, saturated(S, lambda, n, t, g2, u2), 1e-12, what + ", spread");
      }
    }
}

TEST(BranchExpectations, NoneWhereNoPathJoinsTheEnds) {
  // q10 = 0: from state 1 the chain never leaves, at any rate.
  const StateMatrix Q = rate_matrix(test_support::params({1e15, 0.0}), 2);
  StateVector time{};
  StateMatrix changes{};
  EXPECT_FALSE(branch_expectations(Q, 2, 0.5, {0.0, 1.0}, {1.0, 0.0}, time, changes));
  EXPECT_TRUE(branch_expectations(Q, 2, 0.5, {1.0, 0.0}, {0.0, 1.0}, time, changes));
  EXPECT_NEAR(changes[0][1], 1.0, 1e-12);  // one change, at once
  EXPECT_NEAR(time[1], 0.5, 1e-12);
}

// On a tree, both rates fixed from 1e-3 to 1e20 (and one branch near 0,
// the case of near-identical tips): every branch's times add up to its
// length, nothing is not a number, and the changes of a saturated tree
// are those of its stationary chain.
TEST(ExpectedChanges, TimesAddUpToEveryBranchAtAnyRate) {
  std::mt19937_64 rng(5);
  Tree tree;
  test_support::load_shape(tree, fixture::random_tree(6, 2, rng));
  tree.nodes[1].length = 1e-12;
  for (const double rate : {1e-3, 1.0, 1e3, 1e5, 1e7, 1e10, 1e12, 1e15, 1e17, 1e20}) {
    const std::vector<double> x = test_support::params({rate, 2 * rate});
    TransitionWorkspace w;
    const ExpectedChanges e = expected_changes(tree, model_shape(2), x.data(), w);
    ASSERT_TRUE(e.found) << rate;
    for (int k = 0; k < tree.size(); k++) {
      const BranchChanges& b = e.branch[static_cast<std::size_t>(k)];
      const std::string what = "rate " + std::to_string(rate) + ", branch " + std::to_string(k);
      EXPECT_NEAR(b.time[0] + b.time[1], b.length, 1e-10 * b.length) << what;
      for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(std::isfinite(b.time[i])) << what;
        EXPECT_TRUE(std::isfinite(b.changes[i][1 - i])) << what;
      }
      // Saturated: two thirds of the time in state 0 (π_0 = q10/(q01 +
      // q10)), and q01 times that, to within the boundary layers.
      if (rate * b.length > 1e3) {
        EXPECT_NEAR(b.time[0], 2 * b.length / 3, 1.0 / rate + 1e-14 * b.length) << what;
        EXPECT_NEAR(b.changes[0][1], 2 * rate * b.length / 3, 2.0 + 1e-12 * rate * b.length) << what;
      }
    }
  }
}

// Rates of two scales, fast between states 0 and 1, slow to and from the
// others, so that the fast pair saturates while the rest does not: over
// the tree, q_ij·∂lnL/∂q_ij = E[N_ij] - q_ij·E[T_i] (the derivative by
// central differences of the likelihood, which shares nothing with the
// expectations), and every branch's times add up to its length.
TEST(ExpectedChanges, AgreeWithTheLikelihoodsDerivativesAtTwoScales) {
  for (int n = 3; n <= 4; n++)
    for (const double fast : {1e4, 1e6, 1e8}) {
      std::mt19937_64 rng(4400 + static_cast<unsigned>(n));
      Tree tree;
      test_support::load_shape(tree, fixture::random_tree(12, n, rng));
      const ModelShape shape = model_shape(n);
      std::vector<double> x = test_support::random_rates(n, rng, 0.2, 1.5);
      x[static_cast<std::size_t>(test_support::rate_index(n, 0, 1))] *= fast;
      x[static_cast<std::size_t>(test_support::rate_index(n, 1, 0))] *= fast;
      const std::string what = std::to_string(n) + " states, fast " + std::to_string(fast);
      TransitionWorkspace w;
      const ExpectedChanges e = expected_changes(tree, shape, x.data(), w);
      ASSERT_TRUE(e.found) << what;
      for (int k = 0; k < tree.size(); k++) {
        const BranchChanges& b = e.branch[static_cast<std::size_t>(k)];
        double time = 0.0;
        for (int i = 0; i < n; i++) time += b.time[i];
        EXPECT_NEAR(time, b.length, 1e-10 * b.length) << what << ", branch " << k;
      }
      int p = 0;
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          if (i == j) continue;
          const double q = x[static_cast<std::size_t>(p)];
          const double h = 1e-5 * q;
          std::vector<double> up = x, down = x;
          up[static_cast<std::size_t>(p)] += h;
          down[static_cast<std::size_t>(p)] -= h;
          LikelihoodWorkspace lw;
          const double derivative =
              (Calc_Like12(tree, shape, down.data(), lw) - Calc_Like12(tree, shape, up.data(), lw)) / (2 * h);
          const double expected = e.total_changes[i][j] - q * e.total_time[i];
          EXPECT_NEAR(q * derivative, expected, 1e-5 * std::max(1.0, std::sqrt(e.total_changes[i][j])))
              << what << ", q" << i << j;
          p++;
        }
    }
}

}  // namespace
}  // namespace varnic
